// The settings package in memory: reading an index and 100 group files (100,000 snippets) into the store, and
// turning the store back into blobs, whole or for one changed group; and the store's load of the same package from
// disk. Also prints plistlib's parse time of the same files beside our whole read.
//
//   BM_ReadPackage/100000             parse, build the records, install them in the store (which builds its indexes)
//   BM_LoadPackageFromDisk/100000     the store's load of that package written to a folder: the coordinated read of
//                                     the files, then the same (settings cleared between loads, untimed)
//   BM_WritePackageFull/100000        every blob of the package
//   BM_WritePackageOneGroup/<snippets>  a save after one group of 1,000 snippets changed, in a library of that size
//   BM_ReadSingleFileDuplicateUIDs/<n>  a single settings file of n snippet records that share one UID, all listed
//   BM_SavePackageOneGroup/<snippets>   a live save to a package on disk after one group of 1,000 snippets changed,
//                                        fsyncs included
//   BM_ReadGroupsProxy/<groups>          reading the group-list proxy of that many groups
//   BM_SaveBeforeExiting/<snippets>      the exit sequence with no change pending (the group-list proxy and the
//                                        keyboard file); its counter bytes_written is what one quit writes

#include "BenchLibrary.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <random>

namespace {

using namespace benchlibrary;

constexpr qint64 kCleanTransaction = 42;

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Generated once per process, by size.
const GroupList &library(int snippetCount)
{
    static std::map<int, GroupList> libraries;
    auto found = libraries.find(snippetCount);
    if (found == libraries.end())
        found = libraries.emplace(snippetCount, makeLibrary(snippetCount)).first;
    return found->second;
}

void install(const GroupList &groups, const QVariantMap &settings)
{
    const auto controller = store();
    controller->exclusive([&] {
        controller->setSnippetGroups(groups);
        controller->setSettings(settings);
    });
}

void installLibrary(const GroupList &groups)
{
    install(
        groups, QVariantMap {{QStringLiteral("PlaySound"), true}, {QStringLiteral("groupsQS5"), listingOf(groups)}});
}

QVariantMap blobs(std::optional<QVariantMap> *partialWriteInfo)
{
    QVariantMap result;
    platform::Error error;
    const auto controller = store();
    controller->exclusive(
        [&] { result = VLQSSettingsPackageFormat::dataBlobsForSettings(*controller, &error, partialWriteInfo); });
    if (!error.isNull())
        std::fprintf(stderr, "dataBlobsForSettings failed\n");
    return result;
}

// The package's contents as the reader gets them: group files carry their transaction number in the name.
const QVariantMap &packageWrappers()
{
    static const QVariantMap wrappers = [] {
        installLibrary(library(100000));
        const QVariantMap written = blobs(nullptr);
        QVariantMap result;
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            result.insert(it.key().startsWith(QStringLiteral("group_")) ? it.key() + QStringLiteral("_42") : it.key(),
                it.value());
        return result;
    }();
    return wrappers;
}

// One whole read: parse, build the records, install them in the store. False when the reader failed.
bool readPackage(const QVariantMap &wrappers)
{
    std::optional<GroupList> groups;
    std::optional<QVariantMap> settings;
    platform::Error error;
    VLQSSettingsReader().processFileWrappers(wrappers, [&](const auto &g, const auto &s, const auto &, const auto &e) {
        groups = g;
        settings = s;
        error = e;
    });
    if (!error.isNull() || !groups || !settings)
        return false;
    install(*groups, *settings);
    return true;
}

void BM_ReadPackage(benchmark::State &state)
{
    const QVariantMap &wrappers = packageWrappers();
    qint64 bytes = 0;
    for (const QVariant &value : wrappers)
        bytes += value.toByteArray().size();
    for (auto _ : state) {
        if (!readPackage(wrappers)) {
            state.SkipWithError("the reader failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The package of packageWrappers() in the settings folder, the store's manager pointing at it.
bool writePackageToDisk()
{
    static const bool written = [] {
        VLQSSettingsFileManager::initContainerURLWithAppGroupID(kVLQSDefaultAppGroupID);
        platform::Error error;
        const auto manager = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
        if (!manager)
            return false;
        installLibrary(library(100000));
        bool ok = false;
        manager->writeData(
            blobs(nullptr), std::nullopt, [&ok](const QDateTime &) { ok = true; },
            [](const platform::Error &failure) {
                std::fprintf(stderr, "writing the package failed: %s\n", qPrintable(failure.description()));
            });
        store()->setFileMgr(manager);
        return ok;
    }();
    return written;
}

void unload()
{
    const auto controller = store();
    if (const auto manager = controller->fileMgr())
        manager->stopPresentingSettings();
    controller->exclusive([&] { controller->clearSettings(); });
}

void BM_LoadPackageFromDisk(benchmark::State &state)
{
    if (!writePackageToDisk()) {
        state.SkipWithError("writing the package failed");
        return;
    }
    unload();
    for (auto _ : state) {
        std::promise<platform::Error> loaded;
        store()->loadSettingsThen([&loaded](const platform::Error &error) { loaded.set_value(error); });
        if (!loaded.get_future().get().isNull()) {
            state.SkipWithError("the load failed");
            break;
        }
        state.PauseTiming();
        if (store()->snippetGroups().size() != 100) {
            state.SkipWithError("the load did not install every group");
            break;
        }
        unload();
        state.ResumeTiming();
    }
}

void BM_WritePackageFull(benchmark::State &state)
{
    installLibrary(library(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(blobs(nullptr));
}

void BM_WritePackageOneGroup(benchmark::State &state)
{
    const GroupList &groups = library(int(state.range(0)));
    installLibrary(groups);
    const auto controller = store();
    controller->exclusive([&] {
        // As after a save that wrote every file: all clean.
        for (const auto &group : groups)
            group->setCleanFromTrans(kCleanTransaction);
        VLQSSnippetsControllerTesting::setIndexCleanFrom(*controller, kCleanTransaction);
        VLQSSnippetsControllerTesting::setStatisticsClean(*controller, 1);
    });
    std::optional<QVariantMap> info;
    for (auto _ : state) {
        controller->exclusive([&] {
            groups.first()->setCleanFromTrans(0);
            benchmark::DoNotOptimize(VLQSSettingsPackageFormat::dataBlobsForSettings(*controller, nullptr, &info));
        });
    }
    controller->exclusive([&] {
        for (const auto &group : groups)
            group->setCleanFromTrans(0);
        VLQSSnippetsControllerTesting::setIndexCleanFrom(*controller, 0);
        VLQSSnippetsControllerTesting::setStatisticsClean(*controller, 0);
    });
}

// A live save as the save timer runs it; false when it failed.
bool liveSave()
{
    const auto controller = store();
    bool ok = false;
    controller->fileQ().sync(
        [&] { controller->saveToOptionalFilePath({}, nullptr, [&](const QDateTime &) { ok = true; }, {}); });
    // The clean marks are committed on the access queue.
    controller->waitForQueuedWork();
    return ok;
}

void BM_SavePackageOneGroup(benchmark::State &state)
{
    QTemporaryDir folder;
    const GroupList &groups = library(int(state.range(0)));
    installLibrary(groups);
    const auto controller = store();
    const auto manager = std::make_shared<VLQSSettingsPackageManager>();
    manager->setTheFileURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Settings.quillspinnersettings"))));
    // Transaction numbers name the files by the second: each save a second after the last, as saves are.
    platform::Clock::setNowForTesting(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    controller->exclusive([&] {
        for (const auto &group : groups)
            group->setCleanFromTrans(0);
        VLQSSnippetsControllerTesting::setIndexCleanFrom(*controller, 0);
        controller->setFileMgr(manager);
        controller->setHaveSettingsLoaded(true);
        controller->setLastTransactionTime(platform::Clock::now());
    });
    if (!liveSave()) {
        state.SkipWithError("the first save failed");
    } else {
        for (auto _ : state) {
            platform::Clock::advanceForTesting(1000);
            controller->exclusive([&] { groups.first()->setCleanFromTrans(0); });
            if (!liveSave() || groups.first()->cleanFromTrans() <= 0) {
                state.SkipWithError("a save failed");
                break;
            }
        }
    }
    controller->exclusive([&] {
        controller->setFileMgr(nullptr);
        controller->setHaveSettingsLoaded(false);
        for (const auto &group : groups)
            group->setCleanFromTrans(0);
        VLQSSnippetsControllerTesting::setIndexCleanFrom(*controller, 0);
        VLQSSnippetsControllerTesting::setStatisticsClean(*controller, 0);
    });
    platform::Clock::setNowForTesting({});
}

void BM_SaveBeforeExiting(benchmark::State &state)
{
    installLibrary(library(int(state.range(0))));
    const auto controller = store();
    controller->setHaveSettingsLoaded(true);
    platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    qint64 bytes = 0;
    for (auto _ : state) {
        const qint64 before = fileSystem.bytesWritten();
        platform::BackgroundTasks::Identifier task = platform::BackgroundTasks::invalidIdentifier;
        controller->saveBeforeExiting(&task);
        // The task ends when the keyboard file is written.
        while (platform::BackgroundTasks::runningTaskCount() > 0)
            QThread::msleep(1);
        bytes = fileSystem.bytesWritten() - before;
    }
    state.counters["bytes_written"] = double(bytes);
    controller->setHaveSettingsLoaded(false);
}

void BM_ReadGroupsProxy(benchmark::State &state)
{
    GroupList groups;
    for (int i = 0; i < int(state.range(0)); ++i) {
        auto group = VLQSSnippetGroup::create();
        group->setName(QStringLiteral("Gruppe %1").arg(i));
        groups.append(group);
    }
    install(groups, QVariantMap());
    const auto controller = store();
    if (!controller->saveGroupsProxy()) {
        state.SkipWithError("the proxy could not be written");
        return;
    }
    for (auto _ : state) {
        QStringList uids;
        const std::optional<QStringList> names = controller->groupsProxyAndUIDs(&uids);
        if (!names || names->size() != state.range(0) || uids.size() != state.range(0)) {
            state.SkipWithError("the proxy read back wrong");
            break;
        }
    }
    install({}, QVariantMap());
}

void BM_ReadSingleFileDuplicateUIDs(benchmark::State &state)
{
    const QString uid = QStringLiteral("5A000000-0000-0000-0000-000000000001");
    QVariantList records;
    QVariantList listed;
    for (int i = 0; i < int(state.range(0)); ++i) {
        records.append(QVariantMap {{QStringLiteral("uuidString"), uid},
            {QStringLiteral("abbreviation"), QStringLiteral("d%1").arg(i)},
            {QStringLiteral("plainText"), QStringLiteral("x")}});
        listed.append(uid);
    }
    const QVariantMap group {{QStringLiteral("name"), QStringLiteral("All")},
        {QStringLiteral("uuidString"), QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000A")},
        {QStringLiteral("snippetUUIDs"), listed}};
    const QVariantMap wrappers {{kVLQSV4BlobName,
        platform::PropertyList::writeXml(
            QVariantMap {{QStringLiteral("Snippets Imported"), QDateTime::currentDateTimeUtc()},
                {QStringLiteral("groupsQS2"), QVariantList {group}}, {QStringLiteral("snippetsQS2"), records}})}};
    for (auto _ : state) {
        qsizetype built = 0;
        VLQSSettingsReader().processFileWrappers(
            wrappers, [&](const auto &groups, const auto &, const auto &, const auto &) {
                built = groups && !groups->isEmpty() ? groups->first()->snippets().size() : 0;
            });
        if (built != state.range(0)) {
            state.SkipWithError("the reader did not build every snippet");
            break;
        }
    }
}

// plistlib's best of three `loads` over every file of the package, in seconds; negative on failure.
double plistlibSeconds(const QVariantMap &wrappers)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return -1;
    for (auto it = wrappers.cbegin(); it != wrappers.cend(); ++it) {
        QFile file(QDir(folder.path()).filePath(it.key() + QStringLiteral(".xml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value().toByteArray()) < 0)
            return -1;
    }
    QProcess python;
    python.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import os, plistlib, sys, time\n"
                           "folder = sys.argv[1]\n"
                           "files = [open(os.path.join(folder, n), 'rb').read() for n in sorted(os.listdir(folder))]\n"
                           "best = float('inf')\n"
                           "for _ in range(3):\n"
                           "    start = time.perf_counter()\n"
                           "    for data in files:\n"
                           "        plistlib.loads(data)\n"
                           "    best = min(best, time.perf_counter() - start)\n"
                           "print(best)\n"),
            folder.path()});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return -1;
    bool ok = false;
    const double seconds = python.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

void printComparison()
{
    const QVariantMap &wrappers = packageWrappers();
    double ours = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!readPackage(wrappers)) {
            std::printf("our read of the package failed\n");
            return;
        }
        ours = std::min(ours, double(timer.nsecsElapsed()) / 1e9);
    }
    const double theirs = plistlibSeconds(wrappers);
    if (theirs < 0)
        std::printf("plistlib parse of the package: unavailable; our read: %.1f ms\n", ours * 1e3);
    else
        std::printf("plistlib parse of the package: %.1f ms; our read: %.1f ms; ratio %.1f\n", theirs * 1e3, ours * 1e3,
            theirs / ours);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The load and the proxy use the settings folder: a home of the bench's own, never the user's.
    QTemporaryDir home;
    qputenv("QUILLSPINNER_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // A fixed device: the statistics part of a save asks for it, and the bench must not make one in the home folder.
    VLQSStatsController::setDeviceIdentifierSourceForTesting(
        [] { return QStringLiteral("11111111-2222-3333-4444-555555555555"); });
    printComparison();
    benchmark::RegisterBenchmark("BM_ReadPackage", BM_ReadPackage)->Arg(100000)->Unit(benchmark::kMillisecond);
    // The load runs on the store's queues: wall time is what it costs.
    benchmark::RegisterBenchmark("BM_LoadPackageFromDisk", BM_LoadPackageFromDisk)
        ->Arg(100000)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WritePackageFull", BM_WritePackageFull)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WritePackageOneGroup", BM_WritePackageOneGroup)
        ->Arg(1000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SavePackageOneGroup", BM_SavePackageOneGroup)
        ->Arg(1000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveBeforeExiting", BM_SaveBeforeExiting)
        ->Arg(100000)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ReadGroupsProxy", BM_ReadGroupsProxy)->Arg(1000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ReadSingleFileDuplicateUIDs", BM_ReadSingleFileDuplicateUIDs)
        ->Arg(1000)
        ->Arg(8000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unload();
    store()->setFileMgr(nullptr);
    install({}, QVariantMap());
    return 0;
}
