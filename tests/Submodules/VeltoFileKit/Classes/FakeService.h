/*
 * Lets file-kit tests run listings and transfers without a network. Listings are read from a
 * static map of folders, and transfers take their outcomes from a static list of results. That
 * state is shared by all instances, so a test calls reset() to start afresh. registerFakeService()
 * makes the classes available by name through VFKCompanions.
 */
#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QMap>
#include <QMutex>
#include <QSemaphore>

#include <atomic>

// A service whose folders are a map of path to entries, and whose transfers report what the test asks.
class VFKFakeService : public VFKService
{
public:
    struct Entry
    {
        QString name;
        bool directory = false;
    };
    QString serviceName() const override { return QStringLiteral("Fake"); }
    bool isAuthorized() const override { return authorized; }
    // Counts the call but leaves `authorized` as it is; a test that wants a sign-in to succeed
    // sets the flag itself.
    void promptAuthorization() override { ++prompts; }
    bool supportsFolderSelecting() const override { return folderSelecting; }
    bool requiresAuthorization() const override { return needsSignIn; }
    void serviceLogout() override
    {
        ++logouts;
        authorized = false;
    }

    bool authorized = true;
    bool needsSignIn = true;
    bool folderSelecting = true;
    int prompts = 0;
    int logouts = 0;

    // Shared by every fake data source and operation.
    static inline QMap<QString, QList<Entry>> folders;
    static inline bool serializeFolders = false;
    // Guards `transfers` and `results`, which transfer operations change as they run.
    static inline QMutex transfersMutex;
    // Remote paths of the transfers so far, in order.
    static inline QStringList transfers;
    // The results the next transfers report, first first; empty reports success.
    static inline QList<bool> results;
    // When set, each transfer waits for one release before it reports.
    static inline QSemaphore *gate = nullptr;
    static void reset()
    {
        // Forgets the semaphore without releasing it, so a transfer already waiting on it stays
        // blocked.
        gate = nullptr;
        folders.clear();
        serializeFolders = false;
        QMutexLocker lock(&transfersMutex);
        transfers.clear();
        results.clear();
    }
};

class VFKFakeDataSource : public VFKDataSource
{
public:
    QVariant serializedDataObject() const override
    {
        return VFKFakeService::serializeFolders ? QVariant(remoteFileObject()->remotePath()) : QVariant();
    }
    void refreshDataSourceIsExpectedToBeRoot(bool) override
    {
        clearDirectoryItems();
        const QString path
            = remoteFileObject()->remotePath().isEmpty() ? QStringLiteral("/") : remoteFileObject()->remotePath();
        // A path absent from the map fails, while a path mapped to an empty list refreshes with no
        // items.
        if (!VFKFakeService::folders.contains(path)) {
            reportFailedUpdate();
            return;
        }
        for (const auto &entry : VFKFakeService::folders.value(path))
            addDirectoryItem(
                VFKFileObject::initWithRemotePath(VFKAppendingPathComponent(path, entry.name), entry.directory));
        sortDirectoryItems();
        reportDidRefresh();
    }
};

class VFKFakeTransferOperation : public VFKServiceOperation
{
protected:
    void main() override
    {
        runTransfer([this] {
            bool success = true;
            {
                // The lock ends with this block, before the wait on the gate; otherwise one held
                // transfer would block the others and reset().
                QMutexLocker lock(&VFKFakeService::transfersMutex);
                VFKFakeService::transfers.append(fileObject()->remotePath());
                // With results {false, true}, the first transfer fails, the second succeeds, and a
                // third succeeds because the list is empty.
                if (!VFKFakeService::results.isEmpty())
                    success = VFKFakeService::results.takeFirst();
            }
            // The path is recorded by now, so a test can see that a transfer has begun while it is
            // held here.
            if (VFKFakeService::gate)
                VFKFakeService::gate->acquire();
            reportProgress(0.5);
            reportCompletion(success);
        });
    }
};

inline void registerFakeService()
{
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKFakeDataSource"), [] { return std::make_shared<VFKFakeDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKFakeImportOperation"), [] { return std::make_shared<VFKFakeTransferOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKFakeExportOperation"), [] { return std::make_shared<VFKFakeTransferOperation>(); });
}
