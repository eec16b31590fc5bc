#pragma once

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/UI/Testing/Session.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QStringList>

#include <memory>

namespace vfktest {

// Records what a data source reports.
class RefreshRecorder : public VFKDataSourceDelegate
{
public:
    void dataSourceDidRefresh(VFKDataSource &) override { ++refreshed; }
    void dataSourceFailedUpdateWithError(VFKDataSource &, const platform::Error &) override { ++failed; }
    int refreshed = 0;
    int failed = 0;
};

// Lists a folder with a data source of the service and waits for its report: the titles, or none when it failed.
inline std::optional<QStringList> listFolder(
    const std::shared_ptr<VFKService> &service, const std::shared_ptr<VFKDataSource> &source, const QString &path)
{
    auto recorder = std::make_shared<RefreshRecorder>();
    source->initWithRemoteFileObject(VFKFileObject::initWithRemotePath(path, true), {}, service);
    source->setDelegate(recorder);
    source->refreshDataSourceIsExpectedToBeRoot(path == QLatin1String("/"));
    platform::MainQueue::runUntil([&] { return recorder->refreshed + recorder->failed > 0; }, 30000);
    if (recorder->refreshed != 1)
        return std::nullopt;
    QStringList titles;
    for (int i = 0; i < source->numberOfDirectoryItems(); ++i)
        titles << source->itemTitleAtIndex(i) + (source->itemIsFolderAtIndex(i) ? QStringLiteral("/") : QString());
    return titles;
}

// Runs one transfer operation of the service to its end: its reported result.
inline bool runTransfer(const std::shared_ptr<VFKService> &service, bool import, std::shared_ptr<VFKFileObject> file)
{
    std::atomic<int> result {-1};
    const auto completion = [&result](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; };
    if (import) {
        service->importFile(std::move(file), completion, {});
    } else {
        service->exportFile(std::move(file), completion, {});
    }
    service->transferQueue().waitUntilAllOperationsAreFinished();
    return result.load() == 1;
}

// An in-memory keychain for the test's life.
class ScopedKeychain
{
public:
    ScopedKeychain()
        : keychain(std::make_shared<platform::InMemoryKeychain>())
    {
        platform::Keychain::setSharedForTesting(keychain);
    }
    ~ScopedKeychain() { platform::Keychain::setSharedForTesting(nullptr); }
    std::shared_ptr<platform::InMemoryKeychain> keychain;
};

} // namespace vfktest
