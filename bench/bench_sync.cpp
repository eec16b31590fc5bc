// A periodic check of a Dropbox package against the Dropbox stand-in on 127.0.0.1: unchanged (one request, the
// listing's cursor) and with one new group file from another device, at 100 and 1,000 package files. The counter
// `requests` is the stand-in's count of requests per check.

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Hands nothing on: the check's cost is the transfers.
class Mirror : public VLQSSettingsDropboxPackageManager
{
public:
    void downloaded(const QStringList &, const QStringList &) override { }
};

// Both benchmarks share one of these. start() must have succeeded before anything else is called,
// and since the controller is a single shared one, preparePackage() repoints it: each benchmark
// prepares its own package before it checks.
struct Sync
{
    qstest::ServiceStandin standin;
    QTemporaryDir dir;
    std::shared_ptr<platform::DropboxSession> session;
    std::shared_ptr<Mirror> mirror = std::make_shared<Mirror>();
    std::shared_ptr<VLQSDropboxController> controller;
    // Never reset, because the library may call a benchmark function several times for one size
    // while it settles the iteration count, and the files put earlier are still in the package; a
    // repeated name would replace a file instead of adding one.
    int nextGroup = 0;

    bool start()
    {
        platform::Keychain::setSharedForTesting(std::make_shared<platform::InMemoryKeychain>());
        if (!standin.start(QStringLiteral("dropbox_standin.py")))
            return false;
        standin.command({{"op", "app"}, {"key", "appkey"}, {"secret", "appsecret"}});
        // The account id and both tokens have to match those stored in the session below, and the
        // id the one in the client factory.
        standin.command({{"op", "token"}, {"uid", "dbid:1"}, {"access", "A1"}, {"refresh", "R1"}});
        session = std::make_shared<platform::DropboxSession>(
            QStringLiteral("appkey"), QStringLiteral("appsecret"), QStringLiteral("dropbox"));
        if (!session->setEndpointBase(QUrl(standin.base()))
            || !session->storeCredentials({QStringLiteral("dbid:1"), QStringLiteral("A1"), QStringLiteral("R1"), {}}))
            return false;
        // The lambda holds its own reference to the session, not to this object; main() lets it go
        // by setting a null factory.
        VLQSDropboxController::setClientFactoryForTesting(
            [s = session] { return std::make_shared<platform::DropboxRestClient>(s, QStringLiteral("dbid:1")); });
        platform::UserDefaults::standardUserDefaults().setObject(
            QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
        controller = VLQSDropboxController::sharedDropboxController();
        controller->setDelegate(mirror);
        return true;
    }

    // A running total, so callers take the difference of two calls.
    int requestCount() { return int(standin.command({{"op", "requests"}}).value("requests").toArray().size()); }

    void put(const QString &path, const QByteArray &data)
    {
        // Commands are JSON, which cannot carry raw bytes, so the contents travel as base64.
        standin.command({{"op", "put"}, {"path", path}, {"data", QString::fromLatin1(data.toBase64())}});
    }

    // A package of `files` files of its own, synced once.
    QString preparePackage(int files)
    {
        const QString remote = QStringLiteral("/Bench %1/Settings.quillspinnersettings").arg(files);
        put(remote + QStringLiteral("/index_0A_1.xml"), QByteArray(2000, 'i'));
        // Starts at 1 because the index counts as one of the files: 100 means the index and 99
        // groups. The number is written as eight upper-case hex digits, so 26 gives
        // group_0000001A_1.xml.
        for (int i = 1; i < files; ++i)
            put(remote + QStringLiteral("/group_%1_1.xml").arg(QString::number(i, 16).toUpper().rightJustified(8, '0')),
                QByteArray(1500, 'g'));
        mirror->overrideLocalCopyLocationOrNil(
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("Mirror %1.quillspinnersettings").arg(files))));
        controller->setSettingsPath(remote);
        controller->setMetadata(std::nullopt);
        check();
        return remote;
    }

    void check()
    {
        controller->downloadSettingsIfNotSuspended();
        // Runs the main queue instead of blocking, so that work posted to it can go on while the
        // operations finish; an empty operation queue ends the wait.
        platform::MainQueue::runUntil([this] { return controller->opQueue().operationCount() == 0; }, 600000);
    }
};

Sync *bench = nullptr;

void BM_PackageCheckUnchanged(benchmark::State &state)
{
    bench->preparePackage(int(state.range(0)));
    // Read after the preparation, whose uploads and first sync would otherwise count.
    const int before = bench->requestCount();
    for (auto _ : state)
        bench->check();
    state.counters["requests"] = double(bench->requestCount() - before) / double(state.iterations());
}

void BM_PackageCheckOneNewGroup(benchmark::State &state)
{
    const QString remote = bench->preparePackage(int(state.range(0)));
    int requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The first name is group_FF000001_2.xml; the FF prefix keeps it clear of the prepared
        // groups, whose numbers end at 000003E7 for 1,000 files.
        bench->put(remote + QStringLiteral("/group_FF%1_2.xml").arg(++bench->nextGroup, 6, 10, QLatin1Char('0')),
            QByteArray(1500, 'n'));
        // Taken after the upload and before the clock resumes, so neither the upload nor the
        // counting shows in the results.
        const int before = bench->requestCount();
        state.ResumeTiming();
        bench->check();
        state.PauseTiming();
        requests += bench->requestCount() - before;
        state.ResumeTiming();
    }
    state.counters["requests"] = double(requests) / double(state.iterations());
}

BENCHMARK(BM_PackageCheckUnchanged)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageCheckOneNewGroup)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("QUILLSPINNER_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    Sync state;
    if (!state.start()) {
        std::fprintf(stderr, "The Dropbox stand-in did not start\n");
        return 1;
    }
    bench = &state;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    state.controller->cancelOperations();
    VLQSDropboxController::resetActivitiesForTesting();
    VLQSDropboxController::setClientFactoryForTesting(nullptr);
    bench = nullptr;
    return 0;
}
