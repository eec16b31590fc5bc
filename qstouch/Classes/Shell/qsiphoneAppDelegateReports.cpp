/*
 * Shows the shell's own alerts and carries out the user's answers. showOwnAlert creates an alert
 * with the delegate as its listener, the caller stores it in a member, and clickedButton finds the
 * matching member by comparing addresses. Answers that change the settings run on the snippet
 * store's queue, while alerts and the delegate's pending group are handled on the main queue.
 * After most questions the next waiting failure report is brought up.
 */
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/presentation/PopoverView.h"

const QString qsiphoneAppDelegate::kOutstandingUserNotificationsKey = QStringLiteral("OutstandingUserNotifications");

namespace {

using Manager = VLPopoverAndSheetManager;

const QString kReinstalledAlert = QStringLiteral("reinstalledAlert");
const QString kGroupExistsAlert = QStringLiteral("groupExistsAlert");
const QString kGroupAddAlert = QStringLiteral("groupAddAlert");
const QString kGroupRequestAlert = QStringLiteral("groupRequestAlert");
const QString kFetchNotSharedAlert = QStringLiteral("fetchNotSharedAlert");
const QString kOldVersionInstalledAlert = QStringLiteral("oldVersionInstalledAlert");

const QString kTransitionPagePath = QStringLiteral("/Quillspinner/touch/transition_2_to_3.html");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

} // namespace

// Matches by identifier text, and two of these texts are also spelled out elsewhere or inline, so
// renaming one means changing each place. The tragedy, old version and sharing alerts do not count
// as questions.
bool qsiphoneAppDelegate::isQuestionAlert(const QString &identifier)
{
    return identifier == VLQSFailureReports::kNotifyAlert || identifier == kReinstalledAlert
        || identifier == kGroupExistsAlert || identifier == kGroupAddAlert || identifier == kGroupRequestAlert
        || identifier == QLatin1String("outsideRequestAlert");
}

QString qsiphoneAppDelegate::localizedFormat(const QString &key, const QStringList &values)
{
    // The key is looked up with its slots still empty and filled afterwards; filling it first
    // would produce a text that no translation matches.
    return VLQSFillFormatSlots(VLQSLocalizedString(key), values);
}

// Button names are passed as untranslated keys and localized here, but title and message must
// arrive already localized. The caller has to store the returned alert, or clickedButton cannot
// recognise the answer.
std::shared_ptr<ui::AlertView> qsiphoneAppDelegate::showOwnAlert(const QString &identifier, const QString &title,
    const QString &message, const QString &cancelButton, const QStringList &otherButtons)
{
    QStringList others;
    for (const QString &button : otherButtons)
        others.append(VLQSLocalizedString(button));
    auto alert = ui::AlertView::make(title, message, weak_from_this(),
        cancelButton.isEmpty() ? QString() : VLQSLocalizedString(cancelButton), others);
    Manager::showAlertView(alert, identifier);
    return alert;
}

// The shell's alerts.

void qsiphoneAppDelegate::possiblyReinstalledAlert()
{
    m_reinstalledAlert = showOwnAlert(kReinstalledAlert, VLQSLocalizedString(QStringLiteral("Discovered Settings")),
        VLQSLocalizedString(
            QStringLiteral("Loaded settings from a previous version or previous installation of Quillspinner.\nChoose "
                           "\"Found\" to use them, or \"Defaults\" to reset to default settings.")),
        QString(), {QStringLiteral("Found"), QStringLiteral("Defaults")});
}

bool qsiphoneAppDelegate::isOldVersion() const
{
    // Another application is detected by whether the system can open its URL scheme; nothing is
    // opened.
    return platform::UrlOpener::canOpenURL(QUrl(QStringLiteral("quillspinner2-migrate://")));
}

void qsiphoneAppDelegate::displayOldVersionInstalledAlert()
{
    m_oldVersionInstalledAlert = showOwnAlert(kOldVersionInstalledAlert,
        VLQSLocalizedString(QStringLiteral("Quillspinner 2 Installed")),
        VLQSLocalizedString(QStringLiteral("You have both Quillspinner touch 2 and 3 installed. Check that version 3 "
                                           "has your snippets, then remove version 2.")),
        QStringLiteral("Continue"), {QStringLiteral("Learn More")});
}

void qsiphoneAppDelegate::clickedButton(ui::AlertView &alertView, int index)
{
    const int firstOther = alertView.firstOtherButtonIndex();
    // The lower bound keeps an index of -1 from matching when an alert has no other buttons and
    // reports -1 as the first one.
    const bool isFirstOther = index >= 0 && index == firstOther;
    bool nextReport = false;
    // Clears the stored reference and tells the manager the item is gone.
    const auto closes = [&](std::shared_ptr<ui::AlertView> &stored, const QString &identifier) {
        // No match means no side effect, which lets the chain below try one stored alert after
        // another.
        if (stored.get() != &alertView)
            return false;
        stored.reset();
        Manager::itemWithIdentifierWasDismissed(identifier);
        return true;
    };

    if (m_groupRequests.answerGroupRequestQuestion(alertView, isFirstOther)
        || answerOutsideRequestQuestion(alertView, isFirstOther)) {
        nextReport = true;
    } else if (closes(m_groupAddAlert, kGroupAddAlert)) {
        if (isFirstOther && m_groupToAddPlist) {
            // Works on a copy, since another group may arrive while the settings load or the user
            // is still deciding.
            const QVariantMap plist = *m_groupToAddPlist;
            const QString uuid = plist.value(QStringLiteral("uuidString")).toString();
            ensureSettingsLoadedBefore(
                [weak = weak_from_this(), plist, uuid](const platform::Error &error) {
                    if (!error.isNull())
                        return;
                    const auto store = VLQSSnippetsController::snippetsController();
                    store->exclusiveAsync([weak, plist, uuid, store] {
                        const auto self = weak.lock();
                        if (!self)
                            return;
                        // An unknown UUID is added straight away, on the store's queue. A known
                        // one needs a second question, which has to be shown from the main queue.
                        if (!store->groupByUUID(uuid)) {
                            self->addReceivedGroup(plist, false);
                            return;
                        }
                        platform::DispatchQueue::main().async([weak] {
                            if (const auto self = weak.lock())
                                self->m_groupExistsAlert = self->showOwnAlert(kGroupExistsAlert, QString(),
                                    VLQSLocalizedString(QStringLiteral(
                                        "A group with this name already exists. Do you want to replace it?\n"
                                        "Replacing it will overwrite the current snippet group contents.")),
                                    QStringLiteral("Cancel"), {QStringLiteral("Replace")});
                        });
                    });
                },
                false);
        } else {
            // Only declining moves on to the next report here. After Add, the question about
            // replacing may still follow, and a report should not get in its way.
            nextReport = true;
        }
    } else if (closes(m_groupExistsAlert, kGroupExistsAlert)) {
        if (m_groupToAddPlist) {
            const QVariantMap plist = *m_groupToAddPlist;
            if (isFirstOther) {
                VLQSSnippetsController::snippetsController()->exclusiveAsync([weak = weak_from_this(), plist] {
                    if (const auto self = weak.lock())
                        self->addReceivedGroup(plist, true);
                });
            } else {
                forgetReceivedGroup(plist);
            }
        }
        nextReport = true;
    } else if (closes(m_reinstalledAlert, kReinstalledAlert)) {
        // The alert has no cancel button, so "Found" is the first other button and "Defaults" the
        // one after it. Defaults clears the settings, writes them out and loads again; a failed
        // load ends in tragicError.
        if (index == firstOther + 1) {
            const auto store = VLQSSnippetsController::snippetsController();
            store->exclusiveAsync([store, weak = weak_from_this()] {
                // Held as a transaction level, so that the load's own transactions on this queue nest inside it
                // instead of releasing it; the unlock below releases it whole.
                store->beginSettingsTransaction();
                store->clearSettings();
                store->writeSettingsToPasteboard(QString(), std::nullopt);
                store->loadSettingsThen([store, weak](const platform::Error &error) {
                    // The lock belongs to the access queue, which took it; the load ends on a queue of its own.
                    store->exclusiveAsync([store] { store->unlockSettingsNotifying(kSettingsChangeAll); });
                    if (error.isNull())
                        return;
                    platform::DispatchQueue::main().async([store, weak] {
                        if (const auto self = weak.lock())
                            self->tragicError(store->loadError());
                    });
                });
            });
        } else if (isFirstOther) {
            defaults().setBool(true, VLQSUserDefaults::key(VLQSUserDefault::ShareSnippetsEnabled));
        }
        nextReport = true;
    } else if (closes(m_fetchNotSharedAlert, kFetchNotSharedAlert)) {
        answerFetchNotShared(isFirstOther);
    } else if (m_tragedyAlert.get() == &alertView) {
        tragedyAlertClicked(index);
    } else if (m_failureReports.answerNotifyAlert(alertView, isFirstOther)) {
        // Its link, if any, is opened by the reports.
    } else if (closes(m_oldVersionInstalledAlert, kOldVersionInstalledAlert)) {
        const QString host = platform::Deployment::webHost();
        if (isFirstOther && !host.isEmpty()) {
            const QUrl page(QStringLiteral("http://%1%2").arg(host, kTransitionPagePath), QUrl::StrictMode);
            // A host with a path of its own would move the page.
            if (page.isValid() && !page.host().isEmpty() && page.path() == kTransitionPagePath)
                platform::DispatchQueue::main().async([page] { platform::UrlOpener::openURL(page); });
        }
    }

    if (nextReport)
        m_failureReports.showNextReportSoon();
}

// Both callers run this on the store's queue. Removing the old group and adding the new one share
// a single transaction, and an empty result from adding means that nothing was added, so the
// transaction ends without a save.
void qsiphoneAppDelegate::addReceivedGroup(const QVariantMap &plist, bool replace)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->beginSettingsTransaction();
    if (replace)
        store->removeGroupWithUUID(plist.value(QStringLiteral("uuidString")).toString());
    const QString added = store->addGroupFromPlist(plist);
    if (added.isEmpty())
        store->completeTransactionNoSave();
    else
        store->completeSnippetTransactionSaveWithNote({{kSnipNoteAddedGroup, added}});
    // The pending group is read and changed on the main queue, so forgetting it goes there too.
    platform::DispatchQueue::main().async([weak = weak_from_this(), plist] {
        if (const auto self = weak.lock())
            self->forgetReceivedGroup(plist);
    });
}

void qsiphoneAppDelegate::forgetReceivedGroup(const QVariantMap &plist)
{
    // A group received meanwhile is the next question's, not this one's.
    if (m_groupToAddPlist && *m_groupToAddPlist == plist)
        m_groupToAddPlist.reset();
}

void qsiphoneAppDelegate::answerFetchNotShared(bool share)
{
    // Both callbacks are taken out of the members first, so they cannot be answered twice, and a
    // later tragicError does not mistake this request for one still waiting.
    const ShareSuccess success = std::exchange(m_shareSuccess, {});
    const ShareFailure failure = std::exchange(m_shareFailure, {});
    if (!share) {
        // Declining is reported through the success callback, with no settings and the flag set to
        // true; the failure callback is not used.
        if (success)
            success(std::nullopt, true);
        return;
    }
    // This request only: the sharing switch stays as the user set it.
    VLQSSnippetsController::snippetsController()->readAsync([weak = weak_from_this(), success, failure] {
        if (const auto self = weak.lock())
            self->fetchSettingsOnSuccess(success, failure);
    });
}
