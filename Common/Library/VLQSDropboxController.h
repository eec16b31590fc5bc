#pragma once

#include <memory>

// What the Dropbox sync controller calls back: the store for the single settings file, the package mirror for a
// synced package. Sync brings the operations.
class VLQSDropboxControllerDelegate
{
public:
    virtual ~VLQSDropboxControllerDelegate();
};

// The Dropbox sync controller as the library calls it. Until sync is built the shared controller does nothing;
// tests install one that records the calls.
class VLQSDropboxController
{
public:
    virtual ~VLQSDropboxController();

    // Made on first use.
    static std::shared_ptr<VLQSDropboxController> sharedDropboxController();
    // Replaces the shared controller; null goes back to one that does nothing.
    static void setShared(std::shared_ptr<VLQSDropboxController> controller);

    // Not owned.
    virtual void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &delegate);
    // The next download of the single settings file merges when set.
    virtual void setNeedsMerge(bool needsMerge);
    virtual void downloadSettingsIfNotSuspended();
};
