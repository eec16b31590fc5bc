// Loading, the single-file Dropbox merge and added groups: forwarded to the store's loader.

#include "Common/Library/VLQSSnippetsController.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsLoading.h"

void VLQSSnippetsController::loadSettingsThen(const Completion &then)
{
    m_loader->loadSettingsThen(then);
}

// Nothing is checked or copied on the way: the loader gets the caller's own wrappers, date and
// completion.
void VLQSSnippetsController::loadFromWrappers(
    const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then)
{
    m_loader->loadFromWrappers(wrappers, indexModDate, then);
}

// lockHeld is the caller's statement about the lock and goes on unchanged. No lock is taken here,
// so a wrong value reaches the loader as it is.
void VLQSSnippetsController::partialLoadFromWrappers(
    const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then, bool lockHeld)
{
    m_loader->partialLoadFromWrappers(wrappers, indexModDate, then, lockHeld);
}

void VLQSSnippetsController::tasksAfterReadingSettings()
{
    m_loader->tasksAfterReadingSettings();
}

// The error is kept by the loader, not in a member of the store, so it must be read and written
// through this pair.
platform::Error VLQSSnippetsController::loadError() const
{
    return m_loader->loadError();
}

// A default-constructed error clears the last one; the test reset does this to bring the store
// back to its starting state.
void VLQSSnippetsController::setLoadError(const platform::Error &error)
{
    m_loader->setLoadError(error);
}

bool VLQSSnippetsController::updatingFromDropboxDownload() const
{
    return m_loader->updatingFromDropboxDownload();
}

// The flag lives in the loader and stays as last set, so whoever raises it has to lower it again.
void VLQSSnippetsController::setUpdatingFromDropboxDownload(bool updating)
{
    m_loader->setUpdatingFromDropboxDownload(updating);
}

std::shared_ptr<VLQSDropboxController> VLQSSnippetsController::dropboxController() const
{
    return m_loader->dropboxController();
}

// Null is a valid argument and detaches the current controller, as the test reset does.
void VLQSSnippetsController::setDropboxController(const std::shared_ptr<VLQSDropboxController> &controller)
{
    m_loader->setDropboxController(controller);
}

void VLQSSnippetsController::notifyDropboxNewSettings(const QDateTime &modificationDate, bool wasMergeSave)
{
    m_loader->notifyDropboxNewSettings(modificationDate, wasMergeSave);
}

// The completion arrives by value and is moved on, which saves a copy; it must not be used here
// after the call.
void VLQSSnippetsController::dropboxSettingsNeedMerge(bool needsMerge, MergeCompletion then)
{
    m_loader->dropboxSettingsNeedMerge(needsMerge, std::move(then));
}

bool VLQSSnippetsController::merge(const QVariantMap &device)
{
    return m_loader->merge(device);
}

// The one operation here that bypasses the loader: it hands the failure to the application
// services under a fixed key, with a localized title. The text is passed as given, so a caller
// wanting it localized does that first.
void VLQSSnippetsController::displayDropboxSyncError(const QString &text)
{
    VLQSApplicationServices::reportFailure(
        QStringLiteral("Dropbox_sync_error"), VLQSLocalizedString(QStringLiteral("Dropbox Sync Error")), text);
}

// Unlike the data variant below, this one and addGroupFromFile take a group to replace, and the
// loader decides what becomes of it.
VLQSSnippetsController::GroupPtr VLQSSnippetsController::addGroupFromDownload(
    const QUrl &source, const QString &path, const GroupPtr &replace)
{
    return m_loader->addGroupFromDownload(source, path, replace);
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::addGroupFromFile(
    const QString &path, bool localCopy, const GroupPtr &replace, const QString &name)
{
    return m_loader->addGroupFromFile(path, localCopy, replace, name);
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::addGroupFromDownloadData(
    const QByteArray &data, const QUrl &url, const QString &name, bool localCopy)
{
    return m_loader->addGroupFromDownloadData(data, url, name, localCopy);
}

// Gives back a string where the other add operations give back the group itself, so a caller
// cannot use the result as a group pointer.
QString VLQSSnippetsController::addGroupFromPlist(const QVariantMap &plist)
{
    return m_loader->addGroupFromPlist(plist);
}
