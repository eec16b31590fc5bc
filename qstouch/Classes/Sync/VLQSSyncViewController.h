#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/Foundation/System/Error.h"
#include "Platform/Services/Dropbox/DropboxMetadata.h"
#include "Platform/UI/presentation/DocumentPicker.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Operation;
struct Notification;
} // namespace platform

namespace ui {
class ProgressOverlay;
} // namespace ui

class VLQSDropboxController;

// The Synchronization screen: where the settings live and the rows that change it. Its class operations are the
// one place the rest of the application reads the sync method from.
class VLQSSyncViewController : public KRUStaticTableViewController, public ui::DocumentPickerDelegate
{
    Q_OBJECT

public:
    using StopCompletion = std::function<void(const platform::Error &error)>;

    VLQSSyncViewController();
    ~VLQSSyncViewController() override;

    // "none", "iCloud", "linked", "Dropbox", "legacy", in that order.
    static QStringList syncMethodNames();
    // The stored sync method: "none", "iCloud", "linked", "Dropbox" or "legacy" (any other stored text as it is).
    static QString syncValue();
    // The method's display name (unlocalised): "Not Syncing", "iCloud Drive", "Cloud Service", "Dropbox",
    // "Compatibility", or "(unknown)" for a stored value that is none of the methods.
    static QString syncStatus();
    // Either Dropbox method; *remotePath receives "DropboxRemotePath" for package sync, else is cleared.
    static bool isDropboxSync(QString *remotePath = nullptr);
    static bool isLegacyDropboxSync();
    // The sync screen while it is on screen, else null.
    static std::shared_ptr<VLQSSyncViewController> visibleSyncViewController();
    // Ends the current method and brings the settings back to the settings folder. Options (by presence):
    // "viewForPresentingAlerts" (a QVariant holding a std::shared_ptr<ui::ViewController>), "retain_Dropbox_link",
    // "present_no_error". `then` runs once, with the error or a null one; for "none" or an unknown method at once
    // with a null error, since there is nothing to stop.
    static void stopSyncing(const QVariantMap &options, StopCompletion then);
    // After the Dropbox account link came back: a sync screen's pending Dropbox step runs once; otherwise the
    // Compatibility set-up asks whether settings exist on Dropbox and waits for the answer from `presenter`.
    static void afterDropboxLogin(const std::shared_ptr<ui::ViewController> &presenter);
    // The wait for that answer, polled every 0.1 s until `deadline`, with its overlay once one is needed; then
    // the set-up's choice. It asks the Dropbox controller it began with, and ends quietly once sync has been
    // stopped and that controller dropped.
    static void checkIfDBCtrlrFinishedSettingsExistBefore(const QDateTime &deadline,
        const QPointer<ui::ProgressOverlay> &overlay, std::shared_ptr<ui::ViewController> controller,
        std::weak_ptr<VLQSDropboxController> asked = {});
    // Whether packages in any folder may be linked; a stored NO holds, absent reads YES.
    static bool allowAnyFileProvider();
    // An overlay over the key window that shows only once its task has run 1.5 s; returned not yet shown (null
    // without a window). It removes itself once hidden.
    static ui::ProgressOverlay *setupProgressWheel(const QString &label);
    // Shows such an overlay and answers an operation that hides it when it runs (or goes without running), for the
    // Dropbox controller to queue behind the transfers it starts.
    static std::shared_ptr<platform::Operation> progressWheelHandler(const QString &label);

    // The status row's line: the display name, localised, with the linked package or Dropbox folder when known.
    QString syncStatusLine() const;
    QString stateDisplayed() const { return m_stateDisplayed; }
    QUrl stashedSettingsURL() const { return m_stashedSettingsURL; }
    // The Dropbox step to run again once the account link has come back.
    std::function<void()> dropboxSyncSetupState() const { return m_dropboxSyncSetupState; }
    void setDropboxSyncSetupState(std::function<void()> step) { m_dropboxSyncSetupState = std::move(step); }

    // Row actions.
    void stopSyncing();
    void linkToSnippets();
    void goLinkTo();
    void saveSnippetsAs();
    void dropboxLink();
    void dropboxSave();
    void legacyDropboxSync();

    // Saving the settings to a Dropbox folder: the folder choice, the look for a package there, the question
    // before replacing one, the staging and upload. The pause dropboxSave takes is given back once, by whichever
    // step ends the flow, or by the screen's end.
    void saveToDropbox();
    void trySavingToDropboxLocation(const QString &folder);
    void confirmReplaceDropboxPackageIn(const QString &folder, const platform::DropboxMetadata &metadata);
    void saveToDropboxLocation(const QString &folder, const std::optional<platform::DropboxMetadata> &metadata);
    // Linking to a package on Dropbox: the pick, then the download and switch.
    void chooseFromDropbox();
    void loadFromDropboxPath(const QString &path);
    // Whether the screen holds a pause of the Dropbox controller for a save to Dropbox.
    bool holdsDropboxPause() const { return m_holdsDropboxPause; }

    // Who presents this screen's alerts and pickers: on tablets the modal navigation that holds it (the top
    // navigation when there is none), on phones the screen itself.
    std::shared_ptr<ui::ViewController> viewForPresentingAlerts();

    // Document picker.
    void didPick(ui::DocumentPicker &picker, const QUrl &url) override;
    void wasCancelled(ui::DocumentPicker &picker) override;
    // What a picked package's checks found: the sync method to switch to, or the alert to show.
    struct PickCheck
    {
        QString newSyncValue;
        QString title, message, identifier;
    };
    // Any thread: provider, same file, security-scoped access (left open for a switch), test bookmark.
    static PickCheck checkPickedDocument(const QUrl &url);
    // Main queue: the switch, or the alert and the pause given back.
    void pickedDocument(const QUrl &url, const PickCheck &check);
    static bool isiCloudItem(const QUrl &url);
    static bool bookmarkResolutionSucceedsFor(const QUrl &url);
    void moveToSettingsFile(const QUrl &url, const QString &newSyncValue);

    void rebuildTable();
    void buildTable();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void settingsUpdated(const platform::Notification &notification);
    void presentPicker(ui::DocumentPicker::Mode mode, const QUrl &file);
    // Writes a pending timed save first; when that fails, offers to go on with the settings in memory or not.
    void saveFirstThen(const QString &failureFormat, const QString &identifier, void (VLQSSyncViewController::*next)(),
        void (VLQSSyncViewController::*cancelled)());
    // The pause taken for the picker, given back once.
    void releasePickerPause();
    // One pause of the controller that exists now (none without one), given back once, and only to that
    // controller: a stop drops a controller with its count.
    void takeDropboxPause();
    void releaseDropboxPause();
    // Clears the pending Dropbox step; a save that waited on it gives its pause back.
    void abandonDropboxStep();
    // The choice when Compatibility settings exist on Dropbox: link to them, replace them, or cancel.
    static void showDropboxExistsSheet(
        const std::shared_ptr<ui::ViewController> &controller, const std::shared_ptr<ui::ViewController> &presenter);

    QString m_stateDisplayed;
    QUrl m_stashedSettingsURL;
    std::function<void()> m_dropboxSyncSetupState;
    std::unique_ptr<ui::DocumentPicker> m_picker;
    bool m_holdsPickerPause = false;
    bool m_holdsDropboxPause = false;
    std::weak_ptr<VLQSDropboxController> m_pausedDropbox;
    quint64 m_contentSizeObserver = 0;
    quint64 m_settingsObserver = 0;
};
