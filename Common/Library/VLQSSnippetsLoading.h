#pragma once

#include "Common/Library/VLQSSnippetsController.h"

#include <memory>

// What the store asks of its loader (VLQSSnippetsLoader, beside the formats in Common/Storage). The store forwards
// its loading operations here: the load, the reloads after another process or device changed the settings, the
// single settings file synced through Dropbox and its merge, and adding groups from files. This library cannot
// include the storage code, so it knows the loader by this interface and the factory below only. The operations are
// the store's: see VLQSSnippetsController.h.
class VLQSSnippetsLoading
{
public:
    using Completion = VLQSSnippetsController::Completion;
    using MergeCompletion = VLQSDropboxControllerDelegate::MergeCompletion;
    using GroupPtr = VLQSSnippetsController::GroupPtr;

    virtual ~VLQSSnippetsLoading() = default;

    virtual void loadSettingsThen(const Completion &then) = 0;
    virtual void loadFromWrappers(const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then)
        = 0;
    virtual void partialLoadFromWrappers(
        const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then, bool lockHeld)
        = 0;
    virtual void tasksAfterReadingSettings() = 0;
    virtual platform::Error loadError() const = 0;
    virtual void setLoadError(const platform::Error &error) = 0;
    virtual bool updatingFromDropboxDownload() const = 0;
    virtual void setUpdatingFromDropboxDownload(bool updating) = 0;
    virtual std::shared_ptr<VLQSDropboxController> dropboxController() const = 0;
    virtual void setDropboxController(const std::shared_ptr<VLQSDropboxController> &controller) = 0;

    virtual void notifyDropboxNewSettings(const QDateTime &modificationDate, bool wasMergeSave) = 0;
    virtual void dropboxSettingsNeedMerge(bool needsMerge, MergeCompletion then) = 0;
    virtual bool merge(const QVariantMap &device) = 0;

    virtual GroupPtr addGroupFromDownload(const QUrl &source, const QString &path, const GroupPtr &replace) = 0;
    virtual GroupPtr addGroupFromFile(const QString &path, bool localCopy, const GroupPtr &replace, const QString &name)
        = 0;
    virtual GroupPtr addGroupFromDownloadData(
        const QByteArray &data, const QUrl &url, const QString &name, bool localCopy)
        = 0;
    virtual QString addGroupFromPlist(const QVariantMap &plist) = 0;
};

// The loader of `store`; defined in Common/Storage/VLQSSnippetsLoader.cpp. Made in the store's constructor: it keeps
// the store and must not call it before the store is made.
std::unique_ptr<VLQSSnippetsLoading> VLQSMakeSnippetsLoader(VLQSSnippetsController &store);
