/*
 * Switches where the snippets settings live, on this device, in a linked folder or on Dropbox, and
 * builds the table whose buttons start each switch. The stored "SyncMethod" string is the state
 * the flows share: stopping sets it to "none", a set-up writes its new value once its move, load,
 * upload or download has succeeded, and a notification then makes the visible screen rebuild. Work
 * runs through callbacks on other queues that come back to the main queue and hold the screen by
 * QPointer, since it may be gone by then. Some flows pause Dropbox activity while the user
 * chooses, and each must give that pause back wherever it ends. A Dropbox step that may need a
 * sign-in is parked in m_dropboxSyncSetupState, and afterDropboxLogin runs it again.
 */
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsErrorCodes.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSURLExtensions.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/ContentSize.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileObject.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableSection.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

// Used both as the key in the user defaults and as the object of the change notification, where
// settingsUpdated compares against it. The two uses must stay equal or the table stops following
// changes.
const QString kSyncMethodKey = QStringLiteral("SyncMethod");
// Written without a dot, as the picker and the Dropbox service are given it; saveSnippetsAs
// supplies the dot itself by joining "Settings." to it.
const QString kPackageExtension = QStringLiteral("quillspinnersettings");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// The screen while it is on screen.
std::shared_ptr<VLQSSyncViewController> &visibleSyncScreen()
{
    // A strong reference, set in viewWillAppear and reset in viewWillDisappear, so it keeps the
    // screen alive between the two.
    static std::shared_ptr<VLQSSyncViewController> screen;
    return screen;
}

// Stores the value and posts nothing. Callers post when the switch is complete, so a flow can
// write a temporary "none" and later put the old value back without announcing either.
void setSyncMethod(const QString &value)
{
    defaults().setObject(value, kSyncMethodKey);
}

// May be called from any thread. The post is queued on the main queue, so observers that rebuild
// views run there, and a caller already on that queue finishes its own block first.
void postSyncMethodChanged()
{
    platform::DispatchQueue::main().async([] {
        platform::NotificationCenter::defaultCenter().postNotification(
            VLQSDefaultSettingsChangedNotification, kSyncMethodKey);
    });
}

// Unlinks the account, stops Dropbox activity and forgets what single-file sync remembered of it.
void unlinkFromDropbox()
{
    VLQSDropboxController::unlinkFromDropbox();
}

// A new controller, with the delegate the store's current location needs.
void restartDropbox()
{
    VLQSSnippetsController::snippetsController()->setAppropriateDelegateFor(
        VLQSDropboxController::sharedDropboxController());
}

// Prefers the iPad's modal navigation controller over the main one when there is one. The result
// can be null, when the application delegate or its navigation controller does not exist, so
// callers must cope with that; showOKAlert writes to the log instead.
std::shared_ptr<ui::ViewController> defaultPresenter()
{
    const auto delegate = qsiphoneAppDelegate::shared();
    if (!delegate || !delegate->navigationController())
        return nullptr;
    if (const auto modal = delegate->navigationController()->iPadModalNavCtrlr())
        return modal;
    return delegate->navigationController();
}

// The option carries a plain QObject pointer, which must still be alive when this runs. It is
// turned into a shared pointer so that the callbacks that show alerts later keep their presenter.
// A missing value, or an object that is not a view controller, falls back to the default
// presenter.
std::shared_ptr<ui::ViewController> presenterFrom(const QVariantMap &options)
{
    const QVariant given = options.value(QStringLiteral("viewForPresentingAlerts"));
    if (auto *object = given.value<QObject *>()) {
        if (auto *controller = dynamic_cast<ui::ViewController *>(object))
            return controller->shared_from_this();
    }
    return defaultPresenter();
}

// The title is a lookup key that gets localised here, while the message must arrive already
// localised, because it is often an error description or a format that has been filled in.
void showOKAlert(const QString &title, const QString &message, const QString &identifier,
    const std::shared_ptr<ui::ViewController> &presenter)
{
    if (!presenter) {
        platform::SystemLog::write(QStringLiteral("%1: %2").arg(title, message));
        return;
    }
    VLPopoverAndSheetManager::showAlertTitled(VLQSLocalizedString(title), message, nullptr, identifier, presenter);
}

// Looks the format up before filling it, so the key stays a constant text such as "Failed to move
// file onto Dropbox: %@" and the changing value takes no part in the lookup.
QString localized(const QString &format, const QString &value)
{
    return VLQSFillFormatSlots(VLQSLocalizedString(format), {value});
}

// A progress overlay shown now and hidden once: by its flow's answer, or, should the answer never come (work dropped
// unanswered), when the last holder of the answer goes, so that an overlay that takes the clicks never stays.
class ShownWheel
{
public:
    // Creates the overlay at once, so it belongs on the main thread. Without a key window there is
    // no overlay, and showing and hiding then do nothing.
    explicit ShownWheel(const QString &label)
        : m_overlay(VLQSSyncViewController::setupProgressWheel(label))
    {
        if (m_overlay)
            m_overlay->show(true);
    }
    // Runs on whichever thread drops the last shared_ptr, which may be that of a transfer
    // callback. After an explicit hide() it has no effect.
    ~ShownWheel() { hide(false); }
    ShownWheel(const ShownWheel &) = delete;
    ShownWheel &operator=(const ShownWheel &) = delete;

    // From any thread.
    void hide(bool animated)
    {
        // The first call wins. If an upload ends with hide(true), the destructor's later
        // hide(false) finds the flag set and returns, so the animated hide is not cut short. The
        // flag is atomic because the two calls can come from different threads.
        if (m_hidden.exchange(true))
            return;
        // Copies the pointer instead of capturing this: the destructor calls hide(), and the
        // object no longer exists when the block runs. The QPointer reads null if the overlay has
        // been deleted in the meantime.
        platform::DispatchQueue::main().async([overlay = m_overlay, animated] {
            if (overlay)
                overlay->hide(animated);
        });
    }

private:
    QPointer<ui::ProgressOverlay> m_overlay;
    std::atomic<bool> m_hidden {false};
};

// The offer to go on when the settings could not be saved first: Continue or Cancel.
void showSaveFailedAlert(const QString &format, const QString &identifier, const platform::Error &error,
    const std::shared_ptr<ui::ViewController> &presenter, std::function<void()> onContinue,
    std::function<void()> onCancel)
{
    auto alert = ui::AlertController::make(
        VLQSLocalizedString(QStringLiteral("Failed to Save")), localized(format, error.description()));
    alert->addAction({VLQSLocalizedString(QStringLiteral("Continue")), ui::AlertController::ActionStyle::Default,
        [identifier, onContinue](const auto &) {
            // Reported to the manager before onContinue runs, because the continuation may go on
            // to present a picker or another alert.
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(identifier);
            if (onContinue)
                onContinue();
        }});
    alert->addAction({VLQSLocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Cancel,
        [identifier, onCancel](const auto &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(identifier);
            if (onCancel)
                onCancel();
        }});
    VLPopoverAndSheetManager::showAlertController(alert, identifier, presenter);
}

// The kit's Dropbox service needs the account object, which an application key makes.
bool dropboxSessionConfigured()
{
    if (platform::DropboxSession::sharedSession())
        return true;
    platform::SystemLog::write(QStringLiteral("Dropbox needs an application key"));
    return false;
}

// Concurrent, so a check that waits on a slow folder provider does not hold up the check of a
// later pick.
platform::DispatchQueue pickQueue()
{
    static const platform::DispatchQueue queue
        = platform::DispatchQueue::concurrent(QStringLiteral("com.quillspinner.syncPick"));
    return queue;
}

} // namespace

VLQSSyncViewController::VLQSSyncViewController()
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
{
    if (!DeviceIsPad())
        setTitle(VLQSLocalizedString(QStringLiteral("Synchronization")));
    // Row heights are computed from the font size when the table is built, so a change of text
    // size needs a full rebuild. The observer captures a raw this and lasts as long as the screen,
    // unlike m_settingsObserver, which viewWillDisappear removes.
    m_contentSizeObserver = platform::NotificationCenter::defaultCenter().addObserver(
        ui::ContentSize::kContentSizeCategoryDidChange, [this](const platform::Notification &) { rebuildTable(); });
}

VLQSSyncViewController::~VLQSSyncViewController()
{
    // The observers hold a raw this, so they must be gone before the object is.
    platform::NotificationCenter::defaultCenter().removeObserver(m_contentSizeObserver);
    if (m_settingsObserver)
        platform::NotificationCenter::defaultCenter().removeObserver(m_settingsObserver);
    // Does nothing unless a pick was still open. Flows whose callbacks find the screen gone simply
    // return, and rely on the pauses being given back here.
    releasePickerPause();
    // A sign-in that never came back leaves the save's pause with the screen.
    releaseDropboxPause();
}

// The method.

QStringList VLQSSyncViewController::syncMethodNames()
{
    // These are the stored values, not the texts shown to the user. A new one needs an entry in
    // syncStatus and, if it has something to undo, a branch in stopSyncing, which otherwise
    // reports success without changing the method.
    return {QStringLiteral("none"), QStringLiteral("iCloud"), QStringLiteral("linked"), QStringLiteral("Dropbox"),
        QStringLiteral("legacy")};
}

QString VLQSSyncViewController::syncValue()
{
    return VLQSSyncMethod::syncValue();
}

QString VLQSSyncViewController::syncStatus()
{
    // Display names, which those who show them localise.
    static const QHash<QString, QString> names {{QStringLiteral("none"), QStringLiteral("Not Syncing")},
        {QStringLiteral("iCloud"), QStringLiteral("iCloud Drive")},
        {QStringLiteral("linked"), QStringLiteral("Cloud Service")},
        {QStringLiteral("Dropbox"), QStringLiteral("Dropbox")},
        {QStringLiteral("legacy"), QStringLiteral("Compatibility")}};
    // A stored value outside the table gives "(unknown)" rather than an empty status row.
    return names.value(syncValue(), QStringLiteral("(unknown)"));
}

bool VLQSSyncViewController::isDropboxSync(QString *remotePath)
{
    return VLQSSyncMethod::isDropboxSync(remotePath);
}

bool VLQSSyncViewController::isLegacyDropboxSync()
{
    return VLQSSyncMethod::isLegacyDropboxSync();
}

std::shared_ptr<VLQSSyncViewController> VLQSSyncViewController::visibleSyncViewController()
{
    return visibleSyncScreen();
}

bool VLQSSyncViewController::allowAnyFileProvider()
{
    // Every folder is a provider other than iCloud Drive here, so linking is allowed unless turned off.
    return VLQSUserDefaults::boolValue(VLQSUserDefault::AllowAnyFileProvider, defaults());
}

// Returns the overlay without showing it, or null when there is no key window. Callers show it
// themselves and keep it in a QPointer.
ui::ProgressOverlay *VLQSSyncViewController::setupProgressWheel(const QString &label)
{
    ui::Window *window = ui::Application::shared().keyWindow();
    if (!window)
        return nullptr;
    auto *overlay = new ui::ProgressOverlay(*window);
    overlay->setLabel(label);
    // A quick transfer never flashes it.
    overlay->setGraceTime(1.5);
    return overlay;
}

std::shared_ptr<platform::Operation> VLQSSyncViewController::progressWheelHandler(const QString &label)
{
    // The wheel is started here, before any transfer has ended, and the completion block's copy of
    // the pointer keeps it alive. If the operation is dropped without completing, the wheel's
    // destructor hides it.
    const auto wheel = std::make_shared<ShownWheel>(label);
    // The operation has no work of its own: its block marks it finished as soon as it starts. When
    // it ends therefore depends on what the receiver makes it wait for.
    auto operation = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
        [](const std::shared_ptr<VLQSAsyncBlockOperationWithID> &self) { self->markFinished(); },
        QStringLiteral("Dropbox_prog_wheel"));
    // Runs once the transfers it was made to wait for have ended (or it was cancelled with them).
    operation->setCompletionBlock([wheel] { wheel->hide(false); });
    return operation;
}

QString VLQSSyncViewController::syncStatusLine() const
{
    const QString status = syncStatus();
    // Compares the display names before localisation, so a name reworded in syncStatus must be
    // reworded here too. When no file name is known, the code drops through to the plain status.
    if (status == QLatin1String("iCloud Drive") || status == QLatin1String("Cloud Service")) {
        const QString name
            = QFileInfo(VLQSSnippetsController::snippetsController()->settingsPath().toLocalFile()).completeBaseName();
        if (!name.isEmpty())
            return QStringLiteral("%1 - %2").arg(VLQSLocalizedString(status), name);
    } else if (status == QLatin1String("Dropbox")) {
        const QString remote = defaults().stringForKey(QStringLiteral("DropboxRemotePath"));
        if (!remote.isEmpty()) {
            // For "/Apps/Work/My.v2.quillspinnersettings" the folder is "Work" and the base name
            // "My.v2", since completeBaseName cuts at the last dot, which gives "Dropbox -
            // Work/My.v2". For a package at the root, "/My.quillspinnersettings", the folder is
            // empty and the line reads "Dropbox - /My".
            const QFileInfo package(remote);
            const QString folder = QFileInfo(package.path()).fileName();
            const QString path = QStringLiteral("%1/%2").arg(folder, package.completeBaseName());
            return VLQSFillFormatSlots(
                VLQSLocalizedString(QStringLiteral("%@ - %@")), {VLQSLocalizedString(status), path});
        }
    } else if (status == QLatin1String("Compatibility")) {
        return VLQSLocalizedString(QStringLiteral("Dropbox (Older version compatible)"));
    }
    return VLQSLocalizedString(status);
}

// Stopping.

void VLQSSyncViewController::stopSyncing(const QVariantMap &options, StopCompletion then)
{
    // Read once, before any branch changes it: it selects the branch, and the legacy branch writes
    // it back if the save fails.
    const QString method = syncValue();
    const std::shared_ptr<ui::ViewController> presenter = presenterFrom(options);
    // Options count by their presence, not their value: a key stored with false still switches its
    // behaviour on.
    const bool showErrors = !options.contains(QStringLiteral("present_no_error"));
    const bool retainLink = options.contains(QStringLiteral("retain_Dropbox_link"));
    // Each branch ends in this call, with a null error for success. It does not move to the main
    // queue by itself, so a completion that touches views must do so, and `then` may be empty.
    const auto finish = [then](const platform::Error &error) {
        if (then)
            then(error);
    };
    const auto store = VLQSSnippetsController::snippetsController();

    if ((method == QLatin1String("iCloud") || method == QLatin1String("linked")) && !store->fileMgr()) {
        // Nothing loaded (the reset after a failed load has dropped the location): nothing to bring back.
        setSyncMethod(QStringLiteral("none"));
        postSyncMethodChanged();
        finish({});
        return;
    }
    if (method == QLatin1String("iCloud") || method == QLatin1String("linked")) {
        // The method keeps its old value until both the save and the move have succeeded, so a
        // failure in either leaves the stored method as it was.
        store->saveNowIfTimedSaveOutstandingThen([=](const platform::Error &saveError) {
            if (saveError.isNull()) {
                // The last flag is false here because the settings stay a package; the Dropbox
                // set-up passes true to turn them into the single file.
                store->move(false, QUrl(), false, [=](const platform::Error &moveError) {
                    // Runs straight away in the move's callback, before the block queued below
                    // writes "none". A completion that reads the sync method at this point can
                    // still see the old one.
                    finish(moveError);
                    platform::DispatchQueue::main().async([=] {
                        if (!moveError.isNull()) {
                            if (showErrors)
                                showOKAlert(QStringLiteral("Error Copying File"), moveError.description(),
                                    QStringLiteral("sync_moveFail"), presenter);
                            return;
                        }
                        setSyncMethod(QStringLiteral("none"));
                        postSyncMethodChanged();
                    });
                });
                return;
            }
            if (!options.contains(QStringLiteral("tried_saving_remote"))) {
                // The remote copy cannot be written: keep a copy here and try again from it.
                store->move(true, QUrl(), false, [=](const platform::Error &copyError) {
                    if (!copyError.isNull()) {
                        if (showErrors)
                            platform::DispatchQueue::main().async([=] {
                                showOKAlert(QStringLiteral("Error Moving File"), copyError.description(),
                                    QStringLiteral("sync_moveFail"), presenter);
                            });
                        finish(copyError);
                        return;
                    }
                    store->implicitTransactionSave();
                    QVariantMap retry = options;
                    // Marks the second attempt. If its save fails too, the flow ends with an error
                    // below instead of copying and retrying without end. The other options are
                    // carried over, so the presenter and the silence about errors stay as the
                    // caller asked.
                    retry.insert(QStringLiteral("tried_saving_remote"), true);
                    platform::DispatchQueue::main().async([retry, then] { stopSyncing(retry, then); });
                });
                return;
            }
            if (showErrors)
                VLQSApplicationServices::reportFailure(QStringLiteral("sync_saveSettingsBeforeUnlinkError"),
                    VLQSLocalizedString(QStringLiteral("Failed to Save")), saveError.description());
            finish(saveError);
        });
        return;
    }

    if (method == QLatin1String("Dropbox")) {
        // Stopped before the file manager is replaced below, so that transfers do not go on while
        // the store changes its location.
        VLQSDropboxController::stopDropboxActivities();
        platform::Error error;
        const auto manager = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
        if (!manager) {
            // A missing manager must not be passed on with a null error, because finish would then
            // report success to the caller while nothing had changed.
            if (error.isNull())
                error = platform::Error(QStringLiteral("VLQSSCErrorDomain"), VLQSSCErrorNoSnippetsOrGroups,
                    QStringLiteral("No settings manager."));
            if (showErrors) {
                platform::DispatchQueue::main().async([error] {
                    VLQSApplicationServices::reportFailure(QStringLiteral("sync_defaultMgrCreationError"),
                        VLQSLocalizedString(QStringLiteral("Failed to Change Sync")), error.description());
                    restartDropbox();
                });
            }
            finish(error);
            return;
        }
        // With nothing loaded the next load finds the default location by itself.
        if (store->fileMgr())
            store->replaceFileManager(manager);
        if (!retainLink)
            unlinkFromDropbox();
        setSyncMethod(QStringLiteral("none"));
        postSyncMethodChanged();
        finish({});
        return;
    }

    if (method == QLatin1String("legacy")) {
        VLQSDropboxController::stopDropboxActivities();
        // Written before the save, unlike in the linked branch, so the save and the move run with
        // the method already off. The failure path below puts the old value back and starts
        // Dropbox again.
        setSyncMethod(QStringLiteral("none"));
        store->saveNowIfTimedSaveOutstandingThen([=](const platform::Error &saveError) {
            if (!saveError.isNull()) {
                platform::DispatchQueue::main().async([=] {
                    if (showErrors)
                        VLQSApplicationServices::reportFailure(
                            QStringLiteral("sync_saveSettingsBeforeStopDropboxError"),
                            VLQSLocalizedString(QStringLiteral("Failed to Save")), saveError.description());
                    setSyncMethod(method);
                    restartDropbox();
                    finish(saveError);
                });
                return;
            }
            if (!retainLink)
                platform::DispatchQueue::main().async([] { unlinkFromDropbox(); });
            // A move is needed when the settings are still the single file or lie outside the
            // default location. A package already in the default location needs no change but the
            // method. The file manager is tested first, so the other two questions are put to a
            // store that has something loaded.
            if (store->fileMgr() && (store->settingsAreLegacyFormat() || !store->settingsAreInDefaultLocation())) {
                store->move(false, QUrl(), false, [=](const platform::Error &moveError) {
                    platform::DispatchQueue::main().async([=] {
                        if (!moveError.isNull()) {
                            if (showErrors)
                                showOKAlert(QStringLiteral("Error Copying File"), moveError.description(),
                                    QStringLiteral("sync_unDropboxFail"), presenter);
                        } else {
                            postSyncMethodChanged();
                        }
                        finish(moveError);
                    });
                });
                return;
            }
            platform::DispatchQueue::main().async([=] {
                setSyncMethod(QStringLiteral("none"));
                postSyncMethodChanged();
                finish({});
            });
        });
        return;
    }

    // Nothing to stop; those who wait (the reset after a failed load) go on.
    finish({});
}

void VLQSSyncViewController::stopSyncing()
{
    // Dropped first, so that a sign-in coming back later does not resume a set-up the user has
    // just turned off.
    abandonDropboxStep();
    QVariantMap options;
    if (const auto presenter = viewForPresentingAlerts())
        options.insert(QStringLiteral("viewForPresentingAlerts"), QVariant::fromValue<QObject *>(presenter.get()));
    stopSyncing(options, nullptr);
}

// The Dropbox set-up.

void VLQSSyncViewController::abandonDropboxStep()
{
    // A save that waited for a sign-in ends here, with the pause it held.
    m_dropboxSyncSetupState = nullptr;
    releaseDropboxPause();
}

// Continues after a sign-in, or at once when the account is already linked. A step parked on the
// screen goes first, since the package flow was waiting for this sign-in. Without one this is the
// compatibility set-up: it asks whether the single file exists on Dropbox and polls for the
// answer.
void VLQSSyncViewController::afterDropboxLogin(const std::shared_ptr<ui::ViewController> &presenter)
{
    if (const auto screen = std::dynamic_pointer_cast<VLQSSyncViewController>(presenter);
        screen && screen->m_dropboxSyncSetupState) {
        // The step is taken out before it runs, because saveToDropbox and chooseFromDropbox park
        // themselves again as they start; clearing the member afterwards would lose that. The
        // local copy also keeps the function alive while the member it came from is overwritten.
        const std::function<void()> step = std::exchange(screen->m_dropboxSyncSetupState, nullptr);
        step();
        return;
    }
    const auto store = VLQSSnippetsController::snippetsController();
    const auto controller = VLQSDropboxController::sharedDropboxController();
    controller->setDelegate(std::weak_ptr<VLQSDropboxControllerDelegate>(store));
    controller->checkIfSettingsFileExists();
    // On a phone the back button is hidden while the answer is outstanding. The poll shows it
    // again both when the controller has gone and when it has handled the answer, so a new way out
    // of the poll must do the same.
    if (!controller->settingsExistsDone() && !DeviceIsPad()
        && std::dynamic_pointer_cast<ui::NavigationController>(presenter))
        presenter->navigationItem().setHidesBackButton(true, true);
    // Allows three minutes for the answer. The null overlay tells the poll to create one if it has
    // to wait.
    checkIfDBCtrlrFinishedSettingsExistBefore(platform::Clock::now().addSecs(180), nullptr, presenter);
}

// Looks for the answer about every 100 ms, at most some 1800 times for a 180 second deadline. It
// belongs to no screen, so what it needs travels in its arguments from poll to poll: the deadline,
// the overlay, the controller waited on and the Dropbox controller asked.
void VLQSSyncViewController::checkIfDBCtrlrFinishedSettingsExistBefore(const QDateTime &deadline,
    const QPointer<ui::ProgressOverlay> &overlay, std::shared_ptr<ui::ViewController> controller,
    std::weak_ptr<VLQSDropboxController> asked)
{
    // An empty `asked` (never set, not one that has gone) is the first poll: the controller that was asked.
    const bool firstPoll = !asked.owner_before(std::weak_ptr<VLQSDropboxController>())
        && !std::weak_ptr<VLQSDropboxController>().owner_before(asked);
    // An empty weak_ptr and one whose object has gone both lock to null, which is why ownership is
    // compared above. Later polls stay with the controller that was asked: after a stop, the
    // shared one could be a new controller to which the question was never put.
    std::shared_ptr<VLQSDropboxController> dropbox
        = firstPoll ? VLQSDropboxController::sharedDropboxController() : asked.lock();
    if (!dropbox) {
        // Sync was stopped meanwhile: nobody waits for this answer any more.
        if (overlay)
            overlay->hide(true);
        if (!DeviceIsPad() && std::dynamic_pointer_cast<ui::NavigationController>(controller))
            controller->navigationItem().setHidesBackButton(false, true);
        return;
    }
    const bool done = dropbox->settingsExistsDone();
    // The answer is tested before the clock, so one that arrives just after the deadline is still
    // used.
    if (!done && platform::Clock::now() <= deadline) {
        QPointer<ui::ProgressOverlay> shown = overlay;
        // Created on the first poll that has to wait and handed on from there. If there was no key
        // window then, the pointer is still null and the next poll tries again.
        if (!shown) {
            if (ui::Window *window = ui::Application::shared().keyWindow()) {
                shown = new ui::ProgressOverlay(*window);
                shown->setLabel(VLQSLocalizedString(QStringLiteral("Contacting Dropbox")));
                shown->show(true);
            }
        }
        // Held weakly on purpose: a strong copy would keep a dropped controller alive, the lock
        // above would succeed, and the poll would not notice that sync was stopped.
        const std::weak_ptr<VLQSDropboxController> waitingOn = dropbox;
        platform::DispatchQueue::main().after(std::chrono::milliseconds(100), [deadline, shown, controller, waitingOn] {
            checkIfDBCtrlrFinishedSettingsExistBefore(deadline, shown, controller, waitingOn);
        });
        return;
    }

    // Remembers whose back button was hidden, because `controller` may be replaced by the visible
    // sync screen just below.
    const std::shared_ptr<ui::ViewController> waitedOn = controller;
    std::shared_ptr<ui::ViewController> presenter = controller;
    const bool isScreen = std::dynamic_pointer_cast<VLQSSyncViewController>(controller) != nullptr;
    // The controller that was waited on may not be the best one to present from by now. On an iPad
    // the sync screen gives way to the modal or main navigation controller; on a phone any other
    // controller gives way to the sync screen if that is now visible.
    if (DeviceIsPad() && isScreen) {
        if (const auto modal = defaultPresenter())
            presenter = modal;
    } else if (!DeviceIsPad() && !isScreen && visibleSyncScreen()) {
        controller = visibleSyncScreen();
        presenter = controller;
    }

    const platform::Error checkError = done ? dropbox->settingsExistsError() : platform::Error();
    if (!done) {
        showOKAlert(QStringLiteral("Error Contacting Dropbox"),
            VLQSLocalizedString(QStringLiteral("Timed out waiting for Dropbox")), QStringLiteral("sync_DropboxTimeout"),
            presenter);
        unlinkFromDropbox();
    } else if (!checkError.isNull()) {
        // Dropbox could not say whether settings are there: nothing is set up over a copy that may be.
        showOKAlert(QStringLiteral("Error Contacting Dropbox"), checkError.description(),
            QStringLiteral("sync_DropboxCheckFailed"), presenter);
        // Ends the same way as a timeout: the account is unlinked, so a new attempt begins with
        // the sign-in again.
        unlinkFromDropbox();
    } else if (dropbox->settingsFileExists()) {
        showDropboxExistsSheet(controller, presenter);
    } else {
        // Nothing on Dropbox: the device's settings become the single file and its first copy there.
        VLQSSnippetsController::snippetsController()->move(
            false, QUrl(), true, [controller, dropbox](const platform::Error &error) {
                // Holds the controller strongly, so the first upload goes to the one that answered
                // the check, however long the move takes.
                platform::DispatchQueue::main().async([controller, dropbox, error] {
                    if (!error.isNull()) {
                        showOKAlert(QStringLiteral("Error Moving Settings"),
                            localized(QStringLiteral("Failed to move file onto Dropbox: %@"), error.description()),
                            QStringLiteral("sync_DropboxMoveFailed"), controller);
                        unlinkFromDropbox();
                    } else {
                        // Written after the move has succeeded and before the upload starts, so
                        // the first transfer already runs under the new method.
                        setSyncMethod(QStringLiteral("legacy"));
                        dropbox->firstUpload();
                    }
                    // Posted after a failure too, so that an open screen redraws from whatever
                    // value is stored.
                    postSyncMethodChanged();
                });
            });
    }
    if (overlay)
        overlay->hide(true);
    if (!DeviceIsPad() && std::dynamic_pointer_cast<ui::NavigationController>(waitedOn))
        waitedOn->navigationItem().setHidesBackButton(false, true);
}

// The two controllers have different jobs: `controller` puts up the sheet and supplies the view it
// is anchored to, while `presenter` shows a conversion error that can come long after the sheet
// has closed. They differ on an iPad when the sync screen itself was waited on.
void VLQSSyncViewController::showDropboxExistsSheet(
    const std::shared_ptr<ui::ViewController> &controller, const std::shared_ptr<ui::ViewController> &presenter)
{
    const QString identifier = QStringLiteral("sync_DropboxExists");
    const auto store = VLQSSnippetsController::snippetsController();
    // Each way converts the settings into the single file, then hands over to the Dropbox controller.
    const auto convert = [store, presenter](bool keep, const QString &title, const QString &format,
                             std::function<void(const std::shared_ptr<VLQSDropboxController> &)> then) {
        // The shared part of both choices. A failed move shows the caller's title and format and
        // unlinks the account; a successful one records "legacy", makes the store the controller's
        // delegate and only then lets `then` start its transfer.
        store->move(keep, QUrl(), true, [store, presenter, title, format, then](const platform::Error &error) {
            platform::DispatchQueue::main().async([store, presenter, title, format, then, error] {
                if (!error.isNull()) {
                    showOKAlert(title, localized(format, error.description()), QStringLiteral("sync_DropboxConversion"),
                        presenter);
                    unlinkFromDropbox();
                } else {
                    setSyncMethod(QStringLiteral("legacy"));
                    const auto dropbox = VLQSDropboxController::sharedDropboxController();
                    dropbox->setDelegate(std::weak_ptr<VLQSDropboxControllerDelegate>(store));
                    then(dropbox);
                }
                postSyncMethodChanged();
            });
        });
    };
    auto sheet = ui::AlertController::make(VLQSLocalizedString(QStringLiteral("Snippets Exist on Dropbox")),
        VLQSLocalizedString(QStringLiteral("Link to existing settings, or replace them with the ones on this device.")),
        ui::AlertController::Style::ActionSheet);
    sheet->addAction({VLQSLocalizedString(QStringLiteral("Link to Dropbox")), ui::AlertController::ActionStyle::Default,
        [identifier, store, convert](const auto &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(identifier);
            // Worked out before the conversion, which changes where the settings are. The URL
            // stays empty when the package is outside the default location, so a package the user
            // keeps elsewhere is not deleted below.
            const QUrl leftBehind = store->settingsAreInDefaultLocation() ? store->settingsPath() : QUrl();
            convert(false, QStringLiteral("Error Preparing Settings"),
                QStringLiteral("Failed to convert file for Dropbox: %@"),
                [leftBehind](const std::shared_ptr<VLQSDropboxController> &dropbox) {
                    // The old package is removed here, after the conversion has succeeded, and a
                    // failure to remove it is just logged, because the download no longer depends
                    // on it.
                    dropbox->firstDownload(progressWheelHandler(VLQSLocalizedString(QStringLiteral("Downloading"))));
                    platform::Error error;
                    if (!leftBehind.isEmpty() && QFileInfo::exists(leftBehind.toLocalFile())
                        && !platform::FileSystem::current().removeItem(leftBehind.toLocalFile(), &error))
                        platform::SystemLog::write(
                            QStringLiteral("Failed to remove settings package: %1").arg(error.description()));
                });
        }});
    sheet->addAction({VLQSLocalizedString(QStringLiteral("Replace Dropbox Data")),
        ui::AlertController::ActionStyle::Destructive, [identifier, store, convert](const auto &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(identifier);
            // Clears away a single file from an earlier set-up before the conversion. The result
            // is ignored, since there may be no such file.
            platform::FileSystem::current().removeItem(store->dropboxURL().toLocalFile(), nullptr);
            // A package in the settings folder stays; one elsewhere is the user's and moves.
            convert(store->settingsAreInDefaultLocation(), QStringLiteral("Error Moving Settings"),
                QStringLiteral("Failed to move file onto Dropbox: %@"),
                [](const std::shared_ptr<VLQSDropboxController> &dropbox) {
                    dropbox->replaceSettings(progressWheelHandler(VLQSLocalizedString(QStringLiteral("Replacing"))));
                });
        }});
    sheet->addAction({VLQSLocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Cancel,
        [identifier](const auto &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(identifier);
            unlinkFromDropbox();
        }});
    if (!controller)
        return;
    if (DeviceIsPad()) {
        // Points down at a strip along the foot of the screen that asked.
        const QRect bounds = controller->view()->rect();
        // With a view 600 high starting at 0, the strip begins at 564 and is 36 high. A view
        // shorter than 36 puts the strip at 0 instead of at a negative position.
        const int bottom = bounds.y() + bounds.height();
        sheet->setPopoverAnchor(QRect(bounds.x(), bottom >= 36 ? bottom - 36 : 0, bounds.width(), 36),
            controller->view(), ui::PopoverArrowDirection::Down);
    }
    VLPopoverAndSheetManager::showAlertController(sheet, identifier, controller);
}

// Moving the settings to a Dropbox folder, or linking to a package there.

void VLQSSyncViewController::takeDropboxPause()
{
    // A flow started again (a sign-in that never came back) keeps the one pause it has.
    if (m_holdsDropboxPause)
        return;
    VLQSDropboxController::suspendDropboxActivities(true);
    // With a pause counted a controller exists, so asking for it makes none.
    if (VLQSDropboxController::suspensionCount() > 0) {
        // Noted only when the count shows that a pause took hold; with a count of zero there would
        // be nothing to give back. The controller is remembered weakly, so that
        // releaseDropboxPause can tell whether the pause still belongs to the current one.
        m_holdsDropboxPause = true;
        m_pausedDropbox = VLQSDropboxController::sharedDropboxController();
    }
}

void VLQSSyncViewController::releaseDropboxPause()
{
    // Clears the flag before anything else, so the many ends of a flow can each call this and a
    // pause is given back once at most.
    if (!std::exchange(m_holdsDropboxPause, false))
        return;
    // The order of the checks below matters: sharedDropboxController is asked last, when a running
    // controller with a positive count is known to exist, because the call could otherwise create
    // one.
    const std::shared_ptr<VLQSDropboxController> paused = std::exchange(m_pausedDropbox, {}).lock();
    // A stop dropped that controller and its count with it; the next one owes this screen nothing.
    if (!paused || VLQSDropboxController::dropboxActivitiesStopped() || VLQSDropboxController::suspensionCount() <= 0
        || VLQSDropboxController::sharedDropboxController() != paused)
        return;
    VLQSDropboxController::suspendDropboxActivities(false);
}

void VLQSSyncViewController::dropboxSave()
{
    // Taken before the save and held through the folder choice, the check and any question about
    // replacing. Each way out gives it back: a cancel, an error, the start of the upload or the
    // destructor.
    takeDropboxPause();
    saveFirstThen(QStringLiteral("Couldn't save existing settings before moving to Dropbox: %@"),
        QStringLiteral("sync_saveSettingsBeforeDBLinkError"), &VLQSSyncViewController::saveToDropbox,
        &VLQSSyncViewController::releaseDropboxPause);
}

// Saves outstanding edits, then runs `next` on the main queue. If the save fails the user decides:
// Continue runs `next` all the same, Cancel runs `cancelled`, which is where a flow gives back its
// pause. Pass null for `cancelled` when nothing is held.
void VLQSSyncViewController::saveFirstThen(const QString &failureFormat, const QString &identifier,
    void (VLQSSyncViewController::*next)(), void (VLQSSyncViewController::*cancelled)())
{
    const QPointer<VLQSSyncViewController> guard(this);
    // Wraps a member function so that it runs if the screen still exists and does nothing
    // otherwise; a null member gives a call that does nothing.
    const auto call = [guard](void (VLQSSyncViewController::*member)()) {
        return [guard, member] {
            if (guard && member)
                (guard.data()->*member)();
        };
    };
    VLQSSnippetsController::snippetsController()->saveNowIfTimedSaveOutstandingThen(
        [guard, failureFormat, identifier, next, cancelled, call](const platform::Error &error) {
            platform::DispatchQueue::main().async([=] {
                if (!guard)
                    return;
                if (error.isNull())
                    call(next)();
                else
                    showSaveFailedAlert(failureFormat, identifier, error, guard->viewForPresentingAlerts(), call(next),
                        call(cancelled));
            });
        });
}

void VLQSSyncViewController::saveToDropbox()
{
    // The flow ends here without a session, so the pause taken by dropboxSave has to be given
    // back.
    if (!dropboxSessionConfigured()) {
        releaseDropboxPause();
        return;
    }
    const QPointer<VLQSSyncViewController> guard(this);
    // Run again by afterDropboxLogin when the service has to sign in first.
    m_dropboxSyncSetupState = [guard] {
        if (guard)
            guard->saveToDropbox();
    };
    const auto service = VFKService::initWithDefaultStorageKey<VFKDropboxService>();
    service->setPackageExtensionsArray({kPackageExtension});
    service->setFolderSelectionBlock([guard](bool selected, const std::shared_ptr<VFKService> &chosen) {
        if (!guard)
            return;
        // Cleared after a cancel as well as after a choice. A step left behind would be run by the
        // next sign-in, in place of what the user asked for then.
        guard->m_dropboxSyncSetupState = nullptr;
        if (!selected || !chosen) {
            guard->releaseDropboxPause();
            return;
        }
        guard->trySavingToDropboxLocation(chosen->generateStoredData().value(VFKService::kRemotePath).toString());
    });
    service->setHostController(viewForPresentingAlerts());
    service->beginFolderSelection();
}

void VLQSSyncViewController::trySavingToDropboxLocation(const QString &folder)
{
    const auto wheel = std::make_shared<ShownWheel>(VLQSLocalizedString(QStringLiteral("Checking")));
    const QPointer<VLQSSyncViewController> guard(this);
    VLQSDropboxController::sharedDropboxController()->checkIfSettingsPackageExistsIn(
        folder, [guard, wheel, folder](const platform::Error &error, const platform::DropboxMetadata &metadata) {
            wheel->hide(false);
            platform::DispatchQueue::main().async([guard, folder, error, metadata] {
                // The screen's end gave its pause back and ended the flow.
                if (!guard)
                    return;
                // A 404 means that there is no package in the folder, so it is an answer and not a
                // failure. The four outcomes are: any other error ends the flow and its pause; a
                // 404 uploads without metadata; a deleted package uploads with its metadata; an
                // existing one asks the user first.
                if (!error.isNull() && error.code() != 404) {
                    showOKAlert(QStringLiteral("Cannot Check Folder"),
                        VLQSFillFormatSlots(
                            VLQSLocalizedString(QStringLiteral("Failed examining Dropbox folder \"%@\": %@")),
                            {QFileInfo(folder).fileName(), error.description()}),
                        QStringLiteral("sync_loadDropboxFail"), guard->viewForPresentingAlerts());
                    guard->releaseDropboxPause();
                } else if (!error.isNull()) {
                    guard->saveToDropboxLocation(folder, std::nullopt);
                } else if (metadata.isDeleted) {
                    guard->saveToDropboxLocation(folder, metadata);
                } else {
                    guard->confirmReplaceDropboxPackageIn(folder, metadata);
                }
            });
        });
}

void VLQSSyncViewController::confirmReplaceDropboxPackageIn(
    const QString &folder, const platform::DropboxMetadata &metadata)
{
    const QString identifier = QStringLiteral("sync_overwriteDropbox");
    const QPointer<VLQSSyncViewController> guard(this);
    auto sheet = ui::AlertController::make(VLQSLocalizedString(QStringLiteral("Replace Snippets on Dropbox?")),
        VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("\"%@\" already exists on Dropbox at \"%@\".")),
            {VLQSDropboxController::kPackageName, folder}),
        ui::AlertController::Style::ActionSheet);
    sheet->addAction({VLQSLocalizedString(QStringLiteral("Replace")), ui::AlertController::ActionStyle::Destructive,
        [guard, identifier, folder, metadata](const auto &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(identifier);
            // The metadata found by the check goes on to the upload along with the consent, so the
            // upload knows which existing package is being replaced.
            if (guard)
                guard->saveToDropboxLocation(folder, metadata);
        }});
    sheet->addAction({VLQSLocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Cancel,
        [guard, identifier](const auto &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(identifier);
            if (guard)
                guard->releaseDropboxPause();
        }});
    const std::shared_ptr<ui::ViewController> presenter = viewForPresentingAlerts();
    if (DeviceIsPad() && presenter) {
        // Points down at the foot of the screen's first sections, right of the master pane.
        double height = 0;
        const auto &sections = sectionsArray();
        for (int i = 0; i < std::min<int>(3, int(sections.size())); ++i)
            height += sections[i]->sectionHeight();
        height = height < 44 ? 44 : std::floor(height);
        const QRect bounds = view()->rect();
        // With sections of 120, 180.5 and 150 the height is 450.5, floored to 450. In a view at
        // least that high the strip starts at 450 - 44 = 406, which is the last 44 points of those
        // sections; in a shorter view it starts at 0.
        const int y = bounds.height() >= height ? int(bounds.y() + height - 44) : 0;
        sheet->setPopoverAnchor(QRect(320, y, bounds.width(), 44), presenter->view(), ui::PopoverArrowDirection::Down);
    }
    VLPopoverAndSheetManager::showAlertController(sheet, identifier, presenter);
}

void VLQSSyncViewController::saveToDropboxLocation(
    const QString &folder, const std::optional<platform::DropboxMetadata> &metadata)
{
    // The same manager supplies the staging path and goes to the upload, so what is written below
    // is what gets uploaded.
    const auto manager = VLQSDropboxController::fileMgrForDropboxUpload();
    const QString staging = manager->localCopyURL().toLocalFile();
    const auto store = VLQSSnippetsController::snippetsController();
    const QPointer<VLQSSyncViewController> guard(this);
    // Runs on the main queue once the staging copy is written. It goes on even if the screen has
    // closed: the destructor has then given back the pause, and the result is reported through the
    // application, not the screen.
    const auto upload = [guard, folder, metadata, manager] {
        const auto wheel = std::make_shared<ShownWheel>(VLQSLocalizedString(QStringLiteral("Uploading")));
        // The upload takes a pause of its own for as long as it runs.
        if (guard)
            guard->releaseDropboxPause();
        VLQSDropboxController::sharedDropboxController()->initialUploadPackageTo(
            folder, metadata, manager, [wheel](const platform::Error &error) {
                // Fades out after a success but goes at once after an error, when an alert is
                // about to follow.
                wheel->hide(error.isNull());
                platform::DispatchQueue::main().async([error] {
                    if (!error.isNull()) {
                        VLQSApplicationServices::reportFailure(QStringLiteral("sync_uploadPkgDBError"),
                            VLQSLocalizedString(QStringLiteral("Failed to Upload")), error.description());
                        return;
                    }
                    // Recorded after the upload has succeeded, so a failed one leaves the previous
                    // method in force.
                    setSyncMethod(QStringLiteral("Dropbox"));
                    postSyncMethodChanged();
                });
            });
    };
    // Reached from the file queue or from the backup's callback, so it moves to the main queue
    // before it shows an alert or touches the screen.
    const auto failed = [guard](const platform::Error &failure) {
        platform::DispatchQueue::main().async([guard, failure] {
            VLQSApplicationServices::reportFailure(QStringLiteral("sync_saveSettingsBeforeUploadError"),
                VLQSLocalizedString(QStringLiteral("Failed to Save Settings")), failure.description());
            if (guard)
                guard->releaseDropboxPause();
        });
    };
    // Creating the folder and writing the copy run on the store's file queue, away from the main
    // thread. The `folder` inside this block is the local directory of the staging package, not
    // the Dropbox folder passed to the method.
    store->fileQ().async([store, staging, upload, failed] {
        // The staging package sits beside the mirror, whose folder a new home does not have yet.
        const QString folder = QFileInfo(staging).absolutePath();
        platform::Error error;
        if (!QFileInfo(folder).isDir() && !platform::FileSystem::current().createDirectory(folder, true, &error)) {
            failed(error);
            return;
        }
        store->backupToPath(
            staging, [upload](const QDateTime &) { platform::DispatchQueue::main().async(upload); }, failed);
    });
}

void VLQSSyncViewController::dropboxLink()
{
    // No pause is taken for this flow, so there is nothing to undo on Cancel and the last argument
    // is null.
    saveFirstThen(QStringLiteral("Couldn't save existing settings before choosing new ones: %@"),
        QStringLiteral("sync_saveSettingsBeforeDBLinkError"), &VLQSSyncViewController::chooseFromDropbox, nullptr);
}

void VLQSSyncViewController::chooseFromDropbox()
{
    if (!dropboxSessionConfigured())
        return;
    const QPointer<VLQSSyncViewController> guard(this);
    m_dropboxSyncSetupState = [guard] {
        if (guard)
            guard->chooseFromDropbox();
    };
    const auto service = VFKService::initWithDefaultStorageKey<VFKDropboxService>();
    service->setUtiArray(QStringList {QStringLiteral("com.veltoworks.quillspinner.settings")});
    service->setPackageExtensionsArray({kPackageExtension});
    service->setHostController(viewForPresentingAlerts());
    // Only a picked file comes here: a cancelled pick leaves the step pending until a link or a set-up clears it.
    service->setSelectFileCompletionBlock([guard](bool, const std::shared_ptr<VFKFileObject> &file) {
        if (!guard || !file)
            return;
        guard->m_dropboxSyncSetupState = nullptr;
        guard->loadFromDropboxPath(file->remotePath());
    });
    service->beginImport();
}

void VLQSSyncViewController::loadFromDropboxPath(const QString &path)
{
    const auto wheel = std::make_shared<ShownWheel>(VLQSLocalizedString(QStringLiteral("Downloading")));
    const QPointer<VLQSSyncViewController> guard(this);
    VLQSDropboxController::sharedDropboxController()->downloadPackageSettingsAndSyncFrom(
        path, [guard, wheel](const platform::Error &error) {
            wheel->hide(false);
            // A success is recorded whether or not the screen still exists, because the store is
            // syncing with the package by then. An error falls back to the default presenter when
            // the screen has gone.
            platform::DispatchQueue::main().async([guard, error] {
                if (error.isNull()) {
                    setSyncMethod(QStringLiteral("Dropbox"));
                    postSyncMethodChanged();
                    return;
                }
                showOKAlert(QStringLiteral("Cannot Load File"),
                    localized(
                        QStringLiteral("Could not sync with the selected snippets file: %@"), error.description()),
                    QStringLiteral("sync_loadDropboxFail"),
                    guard ? guard->viewForPresentingAlerts() : defaultPresenter());
            });
        });
}

void VLQSSyncViewController::legacyDropboxSync()
{
    // A step left by a cancelled Dropbox pick must not run in place of this set-up.
    abandonDropboxStep();
    const auto session = platform::DropboxSession::sharedSession();
    if (!session) {
        platform::SystemLog::write(QStringLiteral("Compatibility Sync needs a Dropbox application key"));
        return;
    }
    // An account that is already linked needs no sign-in, so the set-up goes straight to the step
    // that would follow one.
    if (session->isLinked()) {
        afterDropboxLogin(viewForPresentingAlerts());
        return;
    }
    // The link's callback comes back as a URL, whose handler calls afterDropboxLogin.
    session->link([](const QUrl &callback, const QString &error) {
        if (!error.isEmpty()) {
            platform::SystemLog::write(QStringLiteral("Dropbox sign-in failed: %1").arg(error));
            return;
        }
        ui::Application::shared().receiveURL(callback);
    });
}

// The screen.

std::shared_ptr<ui::ViewController> VLQSSyncViewController::viewForPresentingAlerts()
{
    // The result is not null: a phone presents from the screen itself, and an iPad falls back to
    // it when no navigation controller is found. shared_from_this needs the screen to be owned by
    // a shared_ptr, so this cannot be called from the constructor or destructor.
    if (!DeviceIsPad())
        return shared_from_this();
    const std::shared_ptr<ui::ViewController> presenter = defaultPresenter();
    return presenter ? presenter : shared_from_this();
}

void VLQSSyncViewController::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    buildTable();
}

void VLQSSyncViewController::viewWillAppear(bool animated)
{
    visibleSyncScreen() = std::static_pointer_cast<VLQSSyncViewController>(shared_from_this());
    // Changes are not observed while the screen is hidden, so the method shown is compared with
    // the stored one here and the table rebuilt if they differ.
    if (m_stateDisplayed.isNull() || m_stateDisplayed != syncValue())
        rebuildTable();
    KRUStaticTableViewController::viewWillAppear(animated);
    // The test prevents a second registration if the screen appears twice without disappearing in
    // between; the first would then lose its handle and could not be removed.
    if (!m_settingsObserver)
        m_settingsObserver
            = platform::NotificationCenter::defaultCenter().addObserver(VLQSDefaultSettingsChangedNotification,
                [this](const platform::Notification &notification) { settingsUpdated(notification); });
}

void VLQSSyncViewController::viewWillDisappear(bool animated)
{
    if (m_settingsObserver) {
        platform::NotificationCenter::defaultCenter().removeObserver(m_settingsObserver);
        m_settingsObserver = 0;
    }
    // Another sync screen may have appeared before this one is told that it disappears; its entry
    // must stay.
    if (visibleSyncScreen().get() == this)
        visibleSyncScreen().reset();
    KRUStaticTableViewController::viewWillDisappear(animated);
}

void VLQSSyncViewController::settingsUpdated(const platform::Notification &notification)
{
    // Changes to other settings are announced under the same notification, so the object is
    // checked before the whole table is rebuilt.
    if (notification.object.toString() == kSyncMethodKey)
        rebuildTable();
}

void VLQSSyncViewController::rebuildTable()
{
    // buildTable adds to whatever sections exist, so without this the table would show each
    // section twice.
    sectionsArray().clear();
    buildTable();
    // A change of text size can arrive before the view is loaded, as its observer is registered in
    // the constructor. There is no table to reload at that point.
    if (isViewLoaded()) {
        tableView()->reloadData();
        tableView()->updateGeometry();
    }
}

void VLQSSyncViewController::buildTable()
{
    const QString method = syncValue();
    // Noted for viewWillAppear, which uses it to tell whether the table is out of date.
    m_stateDisplayed = method;
    const QPointer<VLQSSyncViewController> guard(this);
    // The rows keep these closures, so they hold the screen by QPointer: a strong reference would
    // make screen and rows keep each other alive.
    const auto action = [guard](void (VLQSSyncViewController::*member)()) {
        return [guard, member] {
            if (guard)
                (guard.data()->*member)();
        };
    };
    const auto information = [this](const QString &text) {
        auto row = std::make_shared<KRUTableRow>(QString(), ui::TableViewCell::Style::Subtitle, nullptr);
        row->cell()->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
        row->cell()->detailTextLabel()->setText(VLQSLocalizedString(text));
        QLabel *detail = row->cell()->detailTextLabel();
        detail->setWordWrap(true);
        // At least the scaled standard height, and room for the note's lines, four at most.
        const int width = std::max(160, (isViewLoaded() && view()->width() > 0 ? view()->width() : 320) - 40);
        const QFontMetrics metrics(detail->font());
        // In a view 390 wide the text wraps at 350; before the view has a width 320 is assumed,
        // giving 280, and 160 is the least. The font's line spacing then limits the measured
        // height: with a spacing of 16, a note of six lines counts as 64.
        const int textHeight
            = std::min(metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, detail->text()).height(),
                4 * metrics.lineSpacing());
        // The extra 16 is vertical padding. A note measuring 48 gives 64, which wins over an
        // unscaled 44, while a large text setting can make the scaled standard height the greater
        // one.
        row->setHeight(std::max(qsiphoneAppDelegate::sizeAdjustedForCurrentFont(44), double(textHeight + 16)));
        addRow(row);
    };

    addSectionWithTitle(VLQSLocalizedString(QStringLiteral("Synchronization Status")));
    auto status = std::make_shared<KRUTableRow>(syncStatusLine(), ui::TableViewCell::Style::Value1, nullptr);
    status->setTag(QStringLiteral("Status"));
    status->cell()->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    addRow(status);
    // Offered when there is something to stop. qOverload selects the version without arguments,
    // since the bare name would be ambiguous between the two.
    if (method != QLatin1String("none"))
        addButtonRowWithTitle(VLQSLocalizedString(QStringLiteral("Don't Sync")),
            action(qOverload<>(&VLQSSyncViewController::stopSyncing)));

    addSectionWithTitle(VLQSLocalizedString(QStringLiteral("iCloud Drive")));
    information(QStringLiteral("Link to a preexisting snippets file or save your snippets to an iCloud Drive folder."));
    addButtonRowWithTitle(
        VLQSLocalizedString(QStringLiteral("Link to Snippets…")), action(&VLQSSyncViewController::linkToSnippets));
    addButtonRowWithTitle(
        VLQSLocalizedString(QStringLiteral("Save Snippets As…")), action(&VLQSSyncViewController::saveSnippetsAs));

    addSectionWithTitle(VLQSLocalizedString(QStringLiteral("Dropbox")));
    information(QStringLiteral("Link to a preexisting snippets file or save your snippets to a Dropbox folder."));
    addButtonRowWithTitle(
        VLQSLocalizedString(QStringLiteral("Link to Dropbox Snippets…")), action(&VLQSSyncViewController::dropboxLink));
    addButtonRowWithTitle(VLQSLocalizedString(QStringLiteral("Save Snippets to Dropbox Folder…")),
        action(&VLQSSyncViewController::dropboxSave));

    // Left out while either form of Dropbox sync is active, so a change to compatibility sync goes
    // through "Don't Sync" first.
    if (method != QLatin1String("legacy") && method != QLatin1String("Dropbox")) {
        addSectionWithTitle(VLQSLocalizedString(QStringLiteral("Compatibility Sync")));
        information(QStringLiteral("Sync with Quillspinner 4 or Quillspinner touch 3.2.4 (Dropbox only)."));
        addButtonRowWithTitle(VLQSLocalizedString(QStringLiteral("Compatibility Sync…")),
            action(&VLQSSyncViewController::legacyDropboxSync));
    }
}

// Linking a package in a folder, or saving a copy into one.

void VLQSSyncViewController::releasePickerPause()
{
    // Each end of a pick may call this, as it does nothing when no pause is held. It works on its
    // own flag, apart from m_holdsDropboxPause, so each flag answers for one pause.
    if (!m_holdsPickerPause)
        return;
    m_holdsPickerPause = false;
    VLQSDropboxController::suspendDropboxActivities(false);
}

void VLQSSyncViewController::linkToSnippets()
{
    // Pressing the button again while a pick is open must not add a second pause, since
    // releasePickerPause gives back just one.
    if (!m_holdsPickerPause) {
        m_holdsPickerPause = true;
        VLQSDropboxController::suspendDropboxActivities(true);
    }
    saveFirstThen(QStringLiteral("Couldn't save existing settings before choosing new ones: %@"),
        QStringLiteral("sync_saveSettingsBeforeLinkError"), &VLQSSyncViewController::goLinkTo,
        &VLQSSyncViewController::releasePickerPause);
}

void VLQSSyncViewController::goLinkTo()
{
    // A link has no staged copy, so the URL is emptied; otherwise wasCancelled would try to delete
    // a file that an earlier move had noted.
    m_stashedSettingsURL.clear();
    presentPicker(ui::DocumentPicker::Mode::Open, QUrl());
}

void VLQSSyncViewController::presentPicker(ui::DocumentPicker::Mode mode, const QUrl &file)
{
    m_picker = std::make_unique<ui::DocumentPicker>(mode, file);
    m_picker->setPackageExtension(kPackageExtension);
    // The pointer shares ownership with the screen but points at its delegate base. With several
    // base classes that address can differ from the object's own, which is why the cast is spelled
    // out.
    m_picker->setDelegate(std::shared_ptr<ui::DocumentPickerDelegate>(
        shared_from_this(), static_cast<ui::DocumentPickerDelegate *>(this)));
    const auto presenter = viewForPresentingAlerts();
    m_picker->present(presenter ? presenter->view() : view());
}

void VLQSSyncViewController::saveSnippetsAs()
{
    const QString folder = platform::HomeDirectory::filePath(QStringLiteral("Documents/Move"));
    platform::Error error;
    // Checked before the pause is taken, so this early return has nothing to give back.
    if (!QFileInfo(folder).isDir() && !platform::FileSystem::current().createDirectory(folder, true, &error)) {
        VLQSApplicationServices::reportFailure(QStringLiteral("sync_noMoveDirectory"),
            VLQSLocalizedString(QStringLiteral("Create Directory Failed")), error.description());
        return;
    }
    // The picker's end gives a pause back, so the move takes one as the link does.
    if (!m_holdsPickerPause) {
        m_holdsPickerPause = true;
        VLQSDropboxController::suspendDropboxActivities(true);
    }
    const QString staged = QDir(folder).filePath(QStringLiteral("Settings.") + kPackageExtension);
    // A copy left by an earlier move that was never picked up.
    if (QFileInfo::exists(staged))
        platform::FileSystem::current().removeItem(staged, &error);
    // Noted before the copy is made, so that wasCancelled can delete it. didPick clears the note
    // once the picker has moved the file to its new place.
    m_stashedSettingsURL = QUrl::fromLocalFile(staged);
    const QPointer<VLQSSyncViewController> guard(this);
    VLQSSnippetsController::snippetsController()->backupToPath(
        staged,
        [guard, staged](const QDateTime &) {
            platform::DispatchQueue::main().async([guard, staged] {
                if (guard)
                    guard->presentPicker(ui::DocumentPicker::Mode::Move, QUrl::fromLocalFile(staged));
            });
        },
        [guard](const platform::Error &failure) {
            platform::DispatchQueue::main().async([guard, failure] {
                VLQSApplicationServices::reportFailure(QStringLiteral("sync_saveSettingsBeforeMoveError"),
                    VLQSLocalizedString(QStringLiteral("Failed to Copy Settings")), failure.description());
                // The picker is not shown after a failed copy, so neither of its callbacks will
                // come to give the pause back.
                if (guard)
                    guard->releasePickerPause();
            });
        });
}

void VLQSSyncViewController::didPick(ui::DocumentPicker &picker, const QUrl &url)
{
    // Other picker modes carry no settings package to adopt and are ignored.
    if (picker.mode() != ui::DocumentPicker::Mode::Open && picker.mode() != ui::DocumentPicker::Mode::Move)
        return;
    // The move has put the staged copy in its place.
    if (picker.mode() == ui::DocumentPicker::Mode::Move)
        m_stashedSettingsURL.clear();
    // The checks may wait on the folder's provider; the screen is only touched back on the main queue.
    const QPointer<VLQSSyncViewController> guard(this);
    pickQueue().async([guard, url] {
        const PickCheck check = checkPickedDocument(url);
        platform::DispatchQueue::main().async([guard, url, check] {
            // The screen closed during the check. A value in newSyncValue means that the check
            // left access to the file open, and with nobody to take the file over, that access is
            // ended here. The destructor has already given back the pause.
            if (!guard) {
                if (!check.newSyncValue.isEmpty())
                    platform::SecurityScopedAccess::stop(url.toLocalFile());
                return;
            }
            guard->pickedDocument(url, check);
        });
    });
}

// Runs on the pick queue and touches no views. A filled newSyncValue means success, with
// security-scoped access still open for the caller to use or end. An empty one comes with a title,
// message and identifier for the alert, and access is then closed. The texts are lookup keys that
// get localised when the alert is shown.
VLQSSyncViewController::PickCheck VLQSSyncViewController::checkPickedDocument(const QUrl &url)
{
    const bool iCloud = isiCloudItem(url);
    const QString path = url.toLocalFile();
    if (!iCloud && !allowAnyFileProvider())
        return {{}, QStringLiteral("Unsupported File Provider"),
            QStringLiteral("Quillspinner touch supports iCloud Drive."), QStringLiteral("sync_not_iCloud")};
    // Tested before access is started, so this return, like the one above it, has nothing to
    // close.
    if (VLQSURLExtensions::vlqs_IsEqualToFileURL(url, VLQSSnippetsController::snippetsController()->settingsPath()))
        return {{}, QStringLiteral("Same File"), QStringLiteral("This is the current location of your snippets."),
            QStringLiteral("sync_samefile")};
    if (!platform::SecurityScopedAccess::start(path))
        return {{}, QStringLiteral("Cannot Access File"),
            QStringLiteral("Not granted security-scoped access to the selected item."),
            QStringLiteral("sync_startSecureScopeFail")};
    // Done while access is open, as reading the picked item may need it. A failure has to end the
    // access again before returning.
    if (!bookmarkResolutionSucceedsFor(url)) {
        platform::SecurityScopedAccess::stop(path);
        return {{}, QStringLiteral("Unresolvable File"), QStringLiteral("Provided file cannot be bookmarked."),
            QStringLiteral("sync_bookmarkFailure")};
    }
    return {iCloud ? QStringLiteral("iCloud") : QStringLiteral("linked"), {}, {}, {}};
}

void VLQSSyncViewController::pickedDocument(const QUrl &url, const PickCheck &check)
{
    if (!check.newSyncValue.isEmpty()) {
        // On success the pause passes to moveToSettingsFile, which gives it back at a point of its
        // own choosing; after a refused file it is given back here.
        moveToSettingsFile(url, check.newSyncValue);
        return;
    }
    showOKAlert(check.title, VLQSLocalizedString(check.message), check.identifier, viewForPresentingAlerts());
    releasePickerPause();
}

void VLQSSyncViewController::wasCancelled(ui::DocumentPicker &)
{
    // Set when a copy was staged for a move; that copy is of no use once the move is cancelled.
    // After a cancelled link the URL is empty and no file is touched.
    if (!m_stashedSettingsURL.isEmpty()) {
        platform::Error error;
        if (!platform::FileSystem::current().removeItem(m_stashedSettingsURL.toLocalFile(), &error))
            platform::SystemLog::write(QStringLiteral("Failed to remove copy for moving: %1").arg(error.description()));
        m_stashedSettingsURL.clear();
    }
    releasePickerPause();
}

// Because of this answer, checkPickedDocument gives "linked" for the files it accepts and lets
// none through when other providers are turned off.
bool VLQSSyncViewController::isiCloudItem(const QUrl &)
{
    // No folder here is iCloud Drive.
    return false;
}

bool VLQSSyncViewController::bookmarkResolutionSucceedsFor(const QUrl &url)
{
    // Makes a bookmark and resolves it at once, to learn before the switch whether the location
    // can be found again from one. An exception counts as a failure, so the caller still reaches
    // the line that ends its access to the file.
    try {
        platform::Error error;
        const std::optional<QByteArray> data
            = platform::Bookmark::create(url.toLocalFile(), VLQSSettingsFileManager::bookmarkResourceKeys(), &error);
        if (!data || !error.isNull())
            return false;
        const std::optional<platform::Bookmark::Resolved> resolved = platform::Bookmark::resolve(*data, &error);
        const QUrl resolvedURL = resolved ? QUrl::fromLocalFile(resolved->path) : QUrl();
        // All of these must hold: no error, a result, the same file as was picked, and a bookmark
        // that is not stale. A stale one with the right path ends up in the second log message,
        // where both paths look alike.
        if (error.isNull() && resolved && VLQSURLExtensions::vlqs_IsEqualToFileURL(url, resolvedURL)
            && !resolved->stale)
            return true;
        if (!error.isNull())
            VLQSLog(QStringLiteral("Bookmark error: %1").arg(error.description()));
        else
            VLQSLog(QStringLiteral("Provided file: %1, but bookmark resolved to: %2")
                        .arg(url.toString(), resolvedURL.toString()));
        return false;
    } catch (const std::exception &exception) {
        VLQSLog(QStringLiteral("Quillspinner encountered exception creating test bookmark: %1")
                    .arg(QString::fromUtf8(exception.what())));
        return false;
    }
}

void VLQSSyncViewController::moveToSettingsFile(const QUrl &url, const QString &newSyncValue)
{
    // Read before the method is reset below; the error path needs it to put things back.
    const QString old = syncValue();
    const bool wasDropbox = old == QLatin1String("legacy") || old == QLatin1String("Dropbox");
    // Given back before Dropbox stops, which drops the controller and its count.
    releasePickerPause();
    // The method is "none" while the new file loads, so nothing treats the settings as synced in
    // the old way during the change. No notification is posted, and the screen keeps its rows
    // until the outcome is known.
    setSyncMethod(QStringLiteral("none"));
    if (wasDropbox)
        VLQSDropboxController::stopDropboxActivities();
    const auto store = VLQSSnippetsController::snippetsController();
    const QPointer<VLQSSyncViewController> guard(this);
    store->exclusiveAsync([=] {
        // The lock spans the whole load. Both outcomes in the callback unlock, and a new way out
        // of it must do so as well or the settings stay locked.
        store->lockSettings();
        store->loadFromBackupOrSettingsAt(url, true, [=](const platform::Error &error) {
            if (!error.isNull()) {
                // Ends the access that checkPickedDocument opened. After a success it stays open,
                // because the settings now live in that file.
                platform::SecurityScopedAccess::stop(url.toLocalFile());
                store->unlockSettingsNotifying(kSettingsChangeNothing);
            } else {
                store->unlockSettingsNotifying(kSettingsChangeReload | kSettingsChangeSnippets | kSettingsChangeSettings
                    | kSettingsChangeOther4 | kSettingsChangeOther8 | kSettingsChangeAux);
            }
            platform::DispatchQueue::main().async([=] {
                if (!error.isNull()) {
                    // The old method is put back before Dropbox is started again, so the new
                    // controller starts under the method it serves. An old value of "none" needs
                    // no write, as that is what is stored.
                    if (old != QLatin1String("none"))
                        setSyncMethod(old);
                    if (wasDropbox)
                        restartDropbox();
                    if (guard)
                        showOKAlert(QStringLiteral("Cannot Load File"),
                            localized(
                                QStringLiteral("Could not read the selected snippets file: %@"), error.description()),
                            QStringLiteral("sync_openSettingsFail"), guard->viewForPresentingAlerts());
                    return;
                }
                setSyncMethod(newSyncValue);
                // Unlinked only now that the new file is loaded: until then a failure could still
                // go back to Dropbox without another sign-in.
                if (wasDropbox)
                    unlinkFromDropbox();
                // Already on the main queue and after the final method has been written, so the
                // post is made directly instead of being queued through postSyncMethodChanged.
                platform::NotificationCenter::defaultCenter().postNotification(
                    VLQSDefaultSettingsChangedNotification, kSyncMethodKey);
            });
        });
    });
}
