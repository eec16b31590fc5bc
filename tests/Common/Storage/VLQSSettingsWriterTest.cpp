// The settings writer against other processes, crashes and links: numbers that order saves whatever the clocks, a
// package a killed write set aside, and a package replaced by a link while the application runs.

#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace qstest::store_tests;

const QString kPeerDevice = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
constexpr int kGroups = 3;
constexpr int kSnippets = 2;

// Reads every file of a package with plistlib; prints {group UID: [first snippet's text of each of its files]} and
// "indexes": the number of index files.
const QString kReadPackage = QStringLiteral(R"(
import json, os, plistlib, sys
out = {'indexes': 0}
for name in sorted(os.listdir(sys.argv[1])):
    with open(os.path.join(sys.argv[1], name), 'rb') as f:
        root = plistlib.load(f)
    if name.startswith('index_'):
        out['indexes'] += 1
    elif name.startswith('group_'):
        out.setdefault(root['uuidString'], []).append(root['snippetPlists'][0]['plainText'])
print(json.dumps(out))
)");

QJsonObject readPackage(const QString &path)
{
    const qstest::ProcessResult run = qstest::runPython(kReadPackage, {}, {path});
    EXPECT_TRUE(run.ok()) << run.err.toStdString();
    return QJsonDocument::fromJson(run.out).object();
}

void drainMain()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::DispatchQueue::main().async([done] { *done = true; });
    EXPECT_TRUE(waitUntil([&] { return done->load(); }));
}

class VLQSSettingsWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        VLQSSettingsFileManager::resetContainerURLForTesting();
        m_folder = VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        qstest::resetStore();
    }
    void TearDown() override
    {
        drainMain();
        qstest::resetStore();
        platform::Clock::setNowForTesting({});
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        VLQSSettingsFileManager::resetContainerURLForTesting();
    }

    QString packagePath() const { return m_folder + QStringLiteral("/Settings.quillspinnersettings"); }

    static Error load()
    {
        std::atomic<int> calls {0};
        Error error;
        store().loadSettingsThen([&](const Error &loaded) {
            error = loaded;
            ++calls;
        });
        EXPECT_TRUE(waitUntil([&] { return calls.load() > 0; }));
        drainMain();
        return error;
    }

    // As the snippet editor does, then saved at once.
    static Error editAndSave(int group, const QString &text)
    {
        store().exclusive([&] {
            store().beginSettingsTransaction();
            const auto snippet = store().groupByUUID(qspeer::groupUID(group))->snippets().first();
            snippet->setPlainText(text);
            store().completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, snippet->UIDString()}});
        });
        store().fileQ().sync([] {});
        std::atomic<bool> done {false};
        Error error;
        store().saveNowIfTimedSaveOutstandingThen([&](const Error &saved) {
            error = saved;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        store().waitForQueuedWork();
        return error;
    }

    static std::optional<QString> firstText(int group)
    {
        return store().read([&]() -> std::optional<QString> {
            const auto found = store().groupByUUID(qspeer::groupUID(group));
            return found ? found->snippets().first()->plainText() : std::nullopt;
        });
    }

    // settings_peer write-loop: the peer's versions 1, 2, ... change the first snippet of group (version % 3).
    void peerWrites(int count) const
    {
        const qstest::ProcessResult run = qstest::runProgram(qstest::programPath(QStringLiteral("settings_peer")),
            {QStringLiteral("--device"), kPeerDevice, QStringLiteral("write-loop"), packagePath(),
                QString::number(kGroups), QString::number(kSnippets), QString::number(count)});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    }

    QString m_folder;
};

// Another process saves right after this one, with a clock behind this one's (as in the same second with smaller
// random bits): its files are still named after ours, this process reloads them, and its next save keeps them.
TEST_F(VLQSSettingsWriterTest, AnotherProcessesLaterSaveWinsWhateverTheClocks)
{
    peerWrites(1);
    platform::Clock::setNowForTesting(QDateTime::currentDateTimeUtc().addSecs(3600));
    ASSERT_TRUE(load().isNull());
    store().beginMonitoringSettingsFile();
    ASSERT_TRUE(editAndSave(0, QStringLiteral("ours")).isNull());

    peerWrites(2); // version 2 changes group 2, version 3 group 0
    EXPECT_TRUE(waitUntil([] { return firstText(0) == QStringLiteral("version 3"); }))
        << firstText(0).value_or(QString()).toStdString();
    EXPECT_EQ(firstText(2), QStringLiteral("version 2"));

    ASSERT_TRUE(editAndSave(1, QStringLiteral("ours again")).isNull());
    const QJsonObject files = readPackage(packagePath());
    EXPECT_EQ(files.value(QStringLiteral("indexes")).toInt(), 1);
    const QStringList expected {QStringLiteral("version 3"), QStringLiteral("ours again"), QStringLiteral("version 2")};
    for (int g = 0; g < kGroups; ++g)
        EXPECT_EQ(files.value(qspeer::groupUID(g)).toVariant().toStringList(), QStringList {expected.at(g)})
            << "group " << g;
    store().stopMonitoringSettingsFile();
    store().fileMgr()->waitUntilIdle(5000);
}

// A reload takes a group file another process wrote even when its number is below the one the group came from (a
// device whose clock is behind); the files this process wrote itself are no news.
TEST_F(VLQSSettingsWriterTest, AReloadTakesAnotherProcessesGroupFileWhateverItsNumber)
{
    peerWrites(1);
    ASSERT_TRUE(load().isNull());
    ASSERT_TRUE(editAndSave(1, QStringLiteral("ours")).isNull());
    const auto fileOf = [&](int group) {
        const QStringList names
            = QDir(packagePath()).entryList({QStringLiteral("group_%1_*").arg(qspeer::groupUID(group))}, QDir::Files);
        return names.value(0);
    };
    // Another device's save of group 0, numbered below the file the group came from.
    const QString old = fileOf(0);
    const qint64 number = VLQSSettingsPackageFormat::transnoFromGroupFileName(old);
    QVariantMap plist = platform::PropertyList::read(readFile(packagePath() + QLatin1Char('/') + old)).toMap();
    QVariantList snippets = plist.value(QStringLiteral("snippetPlists")).toList();
    QVariantMap first = snippets.first().toMap();
    first.insert(QStringLiteral("plainText"), QStringLiteral("from a device behind"));
    snippets[0] = first;
    plist.insert(QStringLiteral("snippetPlists"), snippets);
    writeFile(packagePath() + QStringLiteral("/group_%1_%2.xml").arg(qspeer::groupUID(0)).arg(number - 3),
        platform::PropertyList::writeXml(plist));
    ASSERT_TRUE(QFile::remove(packagePath() + QLatin1Char('/') + old));

    std::optional<QVariantMap> wrappers;
    QDateTime date;
    store().fileMgr()->readDataThen([&](const auto &read, const QDateTime &modified, const Error &error) {
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        wrappers = read;
        date = modified;
    });
    ASSERT_TRUE(wrappers);
    Error reloaded;
    store().partialLoadFromWrappers(*wrappers, date, [&](const Error &error) { reloaded = error; });
    drainMain();
    EXPECT_TRUE(reloaded.isNull()) << reloaded.description().toStdString();
    EXPECT_EQ(firstText(0), QStringLiteral("from a device behind"));
    EXPECT_EQ(firstText(1), QStringLiteral("ours"));
}

// A write killed between its two renames (where the file system refuses to exchange) leaves the package aside under
// a hidden name and nothing under its own. The next start puts it back and loads it; it never takes the first
// start's path and writes the starter library over it.
TEST_F(VLQSSettingsWriterTest, APackageAKilledWriteSetAsideIsLoadedAtTheNextStart)
{
    peerWrites(2);
    const QString aside = m_folder + QStringLiteral("/.Settings.quillspinnersettings.old-7fffffff0123abcd");
    ASSERT_TRUE(QDir().rename(packagePath(), aside));
    ASSERT_TRUE(load().isNull());
    EXPECT_FALSE(store().isDefaultSettings());
    EXPECT_EQ(names(store().snippetGroups()),
        (QStringList {QStringLiteral("Group 0"), QStringLiteral("Group 1"), QStringLiteral("Group 2")}));
    EXPECT_EQ(firstText(2), QStringLiteral("version 2"));
    EXPECT_FALSE(QFileInfo::exists(aside));

    ASSERT_TRUE(editAndSave(0, QStringLiteral("after the crash")).isNull());
    const QJsonObject files = readPackage(packagePath());
    EXPECT_EQ(files.value(qspeer::groupUID(0)).toVariant().toStringList(), QStringList {"after the crash"});
    EXPECT_EQ(files.value(qspeer::groupUID(2)).toVariant().toStringList(), QStringList {"version 2"});
}

// The package moved into a synced folder and linked back while the application runs: saves follow the link, as
// reads do, and land in the package it leads to.
TEST_F(VLQSSettingsWriterTest, SavesFollowALinkSwappedInWhileRunning)
{
    peerWrites(1);
    ASSERT_TRUE(load().isNull());
    QTemporaryDir synced;
    ASSERT_TRUE(synced.isValid());
    const QString moved = synced.filePath(QStringLiteral("Settings.quillspinnersettings"));
    ASSERT_TRUE(QDir().rename(packagePath(), moved));
    ASSERT_TRUE(QFile::link(moved, packagePath()));

    for (const QString &text : {QStringLiteral("through the link"), QStringLiteral("and again")}) {
        const Error saved = editAndSave(1, text);
        ASSERT_TRUE(saved.isNull()) << saved.description().toStdString();
        EXPECT_TRUE(QFileInfo(packagePath()).isSymLink());
        EXPECT_EQ(readPackage(moved).value(qspeer::groupUID(1)).toVariant().toStringList(), QStringList {text});
    }
    // Nothing beside the link but its lock.
    const QStringList beside = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : beside)
        EXPECT_TRUE(!name.startsWith(QStringLiteral(".Settings.quillspinnersettings."))
            || name == QStringLiteral(".Settings.quillspinnersettings.lock"))
            << name.toStdString();
}

} // namespace
