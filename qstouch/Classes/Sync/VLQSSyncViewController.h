#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The settings page "Sync" and the sync method's class operations. Until sync is built the page is empty and
// stopping sync only records the method "none".
class VLQSSyncViewController : public ui::ViewController
{
    Q_OBJECT

public:
    VLQSSyncViewController();
    ~VLQSSyncViewController() override;

    // The stored sync method: "none", "iCloud", "linked", "Dropbox" or "legacy".
    static QString syncValue();
    // The method's display name (unlocalised): "Not Syncing", "iCloud Drive", "Cloud Service", "Dropbox",
    // "Compatibility", or "(unknown)" for a stored value that is none of the methods.
    static QString syncStatus();
    // Either Dropbox method; *remotePath as VLQSSyncMethod::isDropboxSync gives it.
    static bool isDropboxSync(QString *remotePath = nullptr);
    // The sync page while it is on screen, else null.
    static std::shared_ptr<VLQSSyncViewController> visibleSyncViewController();
    // Stops the current method; `then` runs on the main queue when done.
    static void stopSyncing(const QVariantMap &options, std::function<void()> then);
    // After the Dropbox account link came back: continues the set-up from `presenter`.
    static void afterDropboxLogin(const std::shared_ptr<ui::ViewController> &presenter);

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
};
