#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class VLQSDropboxController;
class VLQSDropboxControllerDelegate;
class VLQSSettingsDropboxPackageManager;

// What the Dropbox sync controller asks of the settings files (VLQSDropboxStorage, in Common/Storage): the sync
// method, the package manager and its mirrors, the settings errors. This library cannot include the storage code,
// so the controller knows it by this interface and the factory below only.
class VLQSDropboxStoring
{
public:
    using PackageManagerPtr = std::shared_ptr<VLQSSettingsDropboxPackageManager>;

    virtual ~VLQSDropboxStoring() = default;

    // Whether the settings are synced through Dropbox, and where there.
    virtual bool isDropboxSync(QString *remotePath) const = 0;
    // Whether the controller's delegate is a package manager, that is whether sync is the package's.
    virtual bool delegateIsPackageManager() const = 0;
    virtual std::shared_ptr<VLQSDropboxControllerDelegate> delegateFor(const PackageManagerPtr &manager) const = 0;
    // A file that belongs in the package's folder.
    virtual bool isPackageFileName(const QString &name) const = 0;
    virtual platform::Error settingsError(qint32 code, const QString &path) const = 0;
    // Settings gone or of the wrong kind on Dropbox: sync stops at once.
    virtual bool isFatalSyncError(const platform::Error &error) const = 0;
    // The package's files in a local mirror, by name.
    virtual QStringList expectedFileNames(const QUrl &mirror) const = 0;
    // A mirror that is missing is made; `missing` tells whether it was.
    virtual platform::Error checkMirror(const QUrl &mirror, bool *missing) const = 0;
    // A package manager whose mirror is the temporary one beside the normal mirror, and that mirror made normal.
    virtual PackageManagerPtr fileMgrForDropboxUpload() const = 0;
    virtual platform::Error moveTempFileMgrToNormal(const PackageManagerPtr &manager) const = 0;
    // The store's settings now those of `manager`, as they are.
    virtual void installPackageManager(const PackageManagerPtr &manager) const = 0;
    // The store's settings now those downloaded into `manager`'s temporary mirror from `path`; `done` runs once.
    virtual void finishPackageSwitch(const PackageManagerPtr &manager, const QString &path,
        const std::function<void(const platform::Error &)> &done) const = 0;
};

// The storage of `controller`; defined in Common/Storage/VLQSDropboxStorage.cpp. With no controller, one for the
// operations that need none, which must not be asked about a delegate.
std::unique_ptr<VLQSDropboxStoring> VLQSMakeDropboxStorage(VLQSDropboxController *controller);

// The storage without a controller, for the controller's static operations and its transfers; made on first use.
const VLQSDropboxStoring &VLQSSharedDropboxStorage();
