#pragma once

#include "Common/Library/VLQSDropboxStoring.h"

// What Dropbox sync needs of the settings files: the sync method, the package manager and its mirrors, the
// settings errors. Holds no state but its controller, whose delegate it reads through the controller's public
// operations only.
class VLQSDropboxStorage final : public VLQSDropboxStoring
{
public:
    // `controller` may be null for a storage that is not asked about a delegate (see VLQSMakeDropboxStorage).
    explicit VLQSDropboxStorage(VLQSDropboxController *controller);

    bool isDropboxSync(QString *remotePath) const override;
    bool delegateIsPackageManager() const override;
    std::shared_ptr<VLQSDropboxControllerDelegate> delegateFor(const PackageManagerPtr &manager) const override;
    bool isPackageFileName(const QString &name) const override;
    platform::Error settingsError(qint32 code, const QString &path) const override;
    bool isFatalSyncError(const platform::Error &error) const override;
    QStringList expectedFileNames(const QUrl &mirror) const override;
    platform::Error checkMirror(const QUrl &mirror, bool *missing) const override;
    PackageManagerPtr fileMgrForDropboxUpload() const override;
    platform::Error moveTempFileMgrToNormal(const PackageManagerPtr &manager) const override;
    void installPackageManager(const PackageManagerPtr &manager) const override;
    void finishPackageSwitch(const PackageManagerPtr &manager, const QString &path,
        const std::function<void(const platform::Error &)> &done) const override;

private:
    VLQSDropboxController *const m_controller;
};
