// The store's live saves into a package, their clean marks and retries, and the files written on leaving.

#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Tests index groups 0 to 2 directly, and the proxy test spells out three names, so changing this
// count means editing those too. The counts also fix the totals checked later: kGroups + 1 files
// in a package and kGroups * kSnippets snippets in the keyboard file.
constexpr int kGroups = 3;
constexpr int kSnippets = 4;

// A package manager that lets a test act while a write is under way.
class HookedPackageManager : public VLQSSettingsPackageManager
{
public:
    // Empty means no hook. A test's callback may capture that test's locals by reference, so
    // TearDown clears it before flushing any save that is still due.
    std::function<void()> duringWrite;

    platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url, VLQSSettingsFileManager *manager,
        const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const override
    {
        // Runs before the base class writes, when the blobs are already fixed. An edit made here
        // cannot get into the write under way and must be left for the next save.
        if (duringWrite)
            duringWrite();
        return VLQSSettingsPackageManager::actuallyWriteData(blobs, url, manager, partialWriteInfo, dates);
    }
};

// Reads every file of the package with plistlib; prints {file name: text of the first snippet or "index"}.
const QString kReadPackage = QStringLiteral(R"(
import json, os, plistlib, sys
out = {}
for name in sorted(os.listdir(sys.argv[1])):
    with open(os.path.join(sys.argv[1], name), 'rb') as f:
        root = plistlib.load(f)
    out[name] = root['snippetPlists'][0]['plainText'] if 'snippetPlists' in root else 'index'
print(json.dumps(out))
)");

// Prints the whole plist as JSON. The default=str argument turns values JSON has no form for, such
// as dates and binary data, into strings instead of raising an error.
const QString kReadPlist = QStringLiteral(R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
print(json.dumps(root, default=str))
)");

// Runs a script with the path as sys.argv[1] and parses what it prints. A failed script is
// recorded without stopping the test; output that does not parse gives an empty object, so the
// caller's own checks then see nothing.
QJsonObject runJson(const QString &script, const QString &path)
{
    const qstest::ProcessResult run = qstest::runPython(script, {}, {path});
    EXPECT_TRUE(run.ok()) << run.err.toStdString();
    return QJsonDocument::fromJson(run.out).object();
}

// The store under test is a process-wide singleton, so SetUp must put its whole state in place and
// TearDown must empty it again, or one test's groups and settings would reach the next.
class VLQSSnippetsSaverTest : public ::testing::Test
{
protected:
    VLQSSnippetsController &store() { return *VLQSSnippetsController::snippetsController(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // With the clock pinned, timers come due when a test moves it, and the numbers drawn from
        // the time for file names can be worked out beforehand.
        platform::Clock::setNowForTesting(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        m_manager = std::make_shared<HookedPackageManager>();
        m_manager->setTheFileURL(QUrl::fromLocalFile(packagePath()));
        qspeer::installLibrary(store(), kGroups, kSnippets);
        store().exclusive([&] {
            store().setFileMgr(m_manager);
            store().setHaveSettingsLoaded(true);
            store().setLastTransactionTime(platform::Clock::now());
        });
        platform::Error error;
        // This first save puts a complete package on disk and leaves the groups clean, so a test
        // can compare file names before and after its own change.
        ASSERT_TRUE(liveSave(&error)) << error.description().toStdString();
        // The proxy and keyboard files are located by the store and the file manager, not by
        // m_folder, so a copy left by an earlier test could otherwise pass for one written by this
        // test.
        QFile::remove(proxyPath());
        QFile::remove(keyboardPath());
    }

    void TearDown() override
    {
        m_manager->duringWrite = {};
        // The flush has to come before the file manager is detached below, since an outstanding
        // save still needs it to write the package.
        store().saveNowIfTimedSaveOutstandingThen({});
        settle();
        store().exclusive([&] {
            store().setFileMgr(nullptr);
            store().setHaveSettingsLoaded(false);
            store().setSnippetGroups({});
            store().setSettings(QVariantMap());
        });
        platform::Clock::setNowForTesting({});
    }

    QString packagePath() const { return m_folder.filePath(QStringLiteral("Settings.quillspinnersettings")); }
    QString proxyPath() { return store().groupsProxyURL().toLocalFile(); }
    QString keyboardPath()
    {
        return VLQSSettingsFileManager::containerURL(nullptr).toLocalFile() + QStringLiteral("/Keyboard.quillspinner");
    }
    // Names are enough to see what a save did: a rewritten file gets a new name, so set
    // differences between two calls give the files added and removed.
    QSet<QString> packageFiles() const
    {
        const QStringList names = QDir(packagePath()).entryList(QDir::Files);
        return QSet<QString>(names.cbegin(), names.cend());
    }

    // A live save on the file queue, as the timer runs it; true when it succeeded.
    bool liveSave(platform::Error *error = nullptr)
    {
        // Stays false when the save is refused or fails, because the success callback is what sets
        // it.
        bool ok = false;
        store().fileQ().sync([&] {
            store().saveToOptionalFilePath(
                {}, nullptr, [&](const QDateTime &) { ok = true; },
                [&](const platform::Error &failure) { platform::Error::set(error, failure); });
        });
        // The callbacks capture this function's locals by reference and may arrive after the sync
        // returns, so they must have run before ok is read and the frame ends.
        settle();
        return ok;
    }

    // Lets queued saves and clean-mark commits finish.
    void settle()
    {
        // Two passes, because a block that ran before the first may have queued another on the
        // same queue; the second waits for that one. Never call this from the file queue, where a
        // sync would wait for itself.
        store().fileQ().sync([] {});
        store().fileQ().sync([] {});
        store().waitForQueuedWork();
    }

    // Moves the clock once and then finishes what came due. A timer armed by that work, such as a
    // retry after a failure, counts from the new time and needs a further call.
    void advance(std::chrono::milliseconds by)
    {
        // A timer armed on the file queue after the clock moved would wait for the next move.
        store().fileQ().sync([] {});
        platform::Clock::advanceForTesting(by);
        settle();
    }

    // The index follows the current list order, not the UID, so after groups are swapped the same
    // index gives a different group.
    std::shared_ptr<VLQSSnippetGroup> group(int index) { return store().snippetGroups().at(index); }

    // As the snippet editor does; `wait` lets the save step arm its timer (never from the file queue).
    void editFirstSnippet(int groupIndex, const QString &text, bool wait = true)
    {
        // The change and its transaction share one exclusive block, so a save cannot build its
        // blobs between the two. The note carries the snippet's UID to say what was edited.
        store().exclusive([&] {
            store().beginSettingsTransaction();
            const auto snippet = group(groupIndex)->snippets().first();
            snippet->setPlainText(text);
            store().completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, snippet->UIDString()}});
        });
        // Callers inside duringWrite pass false: the write holds the file queue, and settling
        // there would deadlock.
        if (wait)
            settle();
    }

    // Gives one entry per file, in file name order: "index" for the index and the first snippet's
    // text for a group. Edits in these tests go to the first snippet so that they show up here.
    QStringList textsOnDisk()
    {
        QStringList texts;
        const QJsonObject read = runJson(kReadPackage, packagePath());
        for (auto it = read.begin(); it != read.end(); ++it)
            texts.append(it.value().toString());
        return texts;
    }

    // Declared before the manager and so destroyed after it: the package folder outlasts the
    // fixture's own hold on the manager.
    QTemporaryDir m_folder;
    std::shared_ptr<HookedPackageManager> m_manager;
};

// Names of group files by UID prefix, and index files.
QString kindOf(const QString &name)
{
    // The rest of a group file's name is a number that changes with each rewrite, so the UID
    // prefix decides. A name of neither kind is returned as it is, which makes an unexpected file
    // stand out in a failed comparison.
    for (int g = 0; g < kGroups; ++g) {
        if (name.startsWith(QStringLiteral("group_") + qspeer::groupUID(g)))
            return QStringLiteral("group %1").arg(g);
    }
    return name.startsWith(QStringLiteral("index_")) ? QStringLiteral("index") : name;
}

QSet<QString> kindsOf(const QSet<QString> &names)
{
    QSet<QString> kinds;
    for (const QString &name : names)
        kinds.insert(kindOf(name));
    return kinds;
}

TEST_F(VLQSSnippetsSaverTest, TimedSaveWritesOnlyWhatChanged)
{
    struct Case
    {
        const char *name;
        std::function<void(VLQSSnippetsController &)> change;
        // The kinds of file the save must replace. The same set is checked against the new names
        // and the vanished ones.
        QSet<QString> rewritten;
    };
    // A snippet's text lives in its group's file alone, a group's name is also held in the index,
    // and settings and group order touch just the index. The swap comes last, so the indexes used
    // by the cases above it still match the UID order.
    const QList<Case> cases {
        {"a snippet's text",
            [](VLQSSnippetsController &store) {
                const auto snippet = store.snippetGroups().at(1)->snippets().first();
                snippet->setPlainText(QStringLiteral("edited text"));
                store.completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, snippet->UIDString()}});
            },
            {QStringLiteral("group 1")}},
        {"a group's name",
            [](VLQSSnippetsController &store) {
                const auto group = store.snippetGroups().at(2);
                group->setName(QStringLiteral("Renamed"));
                store.completeSnippetTransactionSaveWithNote({{kSnipNoteEditedGroup, group->UIDString()}});
            },
            {QStringLiteral("group 2"), QStringLiteral("index")}},
        {"a setting",
            [](VLQSSnippetsController &store) {
                store.setValueForSetting(true, QStringLiteral("PlaySound"));
                store.completeTransactionSaveAndNotify(kSettingsChangeSettings);
            },
            {QStringLiteral("index")}},
        {"the group list",
            [](VLQSSnippetsController &store) {
                QList<std::shared_ptr<VLQSSnippetGroup>> groups = store.snippetGroups();
                groups.swapItemsAt(0, 1);
                store.setSnippetGroups(groups);
                store.completeTransactionSaveAndNotify(kSettingsChangeSettings);
            },
            {QStringLiteral("index")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QSet<QString> before = packageFiles();
        store().exclusive([&] {
            store().beginSettingsTransaction();
            c.change(store());
        });
        settle();
        EXPECT_TRUE(store().saveIsOutstanding());
        // 1990 ms and the later 10 ms add up to exactly the two-second delay, so a timer that
        // fires early is caught here and a late one by the checks after the second step.
        advance(1990ms);
        EXPECT_EQ(packageFiles(), before) << "saved before its two seconds";
        advance(10ms);
        EXPECT_FALSE(store().saveIsOutstanding());
        const QSet<QString> after = packageFiles();
        // A rewritten file appears under a new name and its old one is removed; the two checks
        // together also show that the other files kept their names.
        EXPECT_EQ(kindsOf(after - before), c.rewritten);
        EXPECT_EQ(kindsOf(before - after), c.rewritten);
        EXPECT_EQ(store().lastTransactionTime(), m_manager->lastKnownModDates()->value(QStringLiteral("index")));
        advance(1s); // the next save names its files in a later second
    }

    const QJsonObject read = runJson(kReadPackage, packagePath());
    // Three groups and one index make four files. Comparing kinds would fold two files of one
    // group into one, so this count is what catches a leftover.
    EXPECT_EQ(read.size(), kGroups + 1);
    QStringList texts;
    for (auto it = read.begin(); it != read.end(); ++it)
        texts.append(it.value().toString());
    EXPECT_TRUE(texts.contains(QStringLiteral("edited text"))) << texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(VLQSSnippetsSaverTest, GroupChangedDuringTheWriteStaysDirty)
{
    advance(1s);
    editFirstSnippet(0, QStringLiteral("first edit"));
    const qint64 clean = group(1)->cleanFromTrans();
    m_manager->duringWrite = [&] {
        m_manager->duringWrite = {};
        // The blobs are built and the lock let go; the write has not succeeded yet.
        editFirstSnippet(0, QStringLiteral("during the write"), false);
    };
    advance(2s);
    // A mark of 0 means the group has changes that no save has taken, a negative one that a save
    // holding them is under way, and a positive one is the number of the save that made it clean.
    // The late edit reset the mark, and the finished write must not turn it positive.
    EXPECT_EQ(group(0)->cleanFromTrans(), 0);
    EXPECT_EQ(group(1)->cleanFromTrans(), clean);
    EXPECT_TRUE(store().saveIsOutstanding());
    EXPECT_TRUE(textsOnDisk().contains(QStringLiteral("first edit")));

    // The edit made during the write armed its own save, which now puts the second text on disk.
    advance(2s);
    EXPECT_GT(group(0)->cleanFromTrans(), 0);
    EXPECT_TRUE(textsOnDisk().contains(QStringLiteral("during the write")));
}

// Another process saved group 1 in the second this save draws its number in, with larger random bits: this save's
// file is still named after it (or the other's reload would keep its copy and write it back), and the clean mark
// takes the number the file carries, so the next save keeps that file.
TEST_F(VLQSSnippetsSaverTest, ASaveIsNamedAboveEveryNumberInThePackage)
{
    const QString prefix = QStringLiteral("group_%1_").arg(qspeer::groupUID(1));
    const auto filesOfGroup1 = [&] {
        QStringList names = QDir(packagePath()).entryList({prefix + u'*'}, QDir::Files);
        names.sort();
        return names;
    };
    ASSERT_EQ(filesOfGroup1().size(), 1);
    // The save fires two seconds after the edit, hence addSecs(2). The low three bits are the
    // random part, and 7 is their highest value: for second 100 the numbers run from 800 to 807,
    // so a save drawing in that second cannot exceed 807 without stepping past it.
    const qint64 theirs
        = (VLQSSettingsPackageFormat::secondsSinceReferenceDate(platform::Clock::now().addSecs(2)) << 3) + 7;
    // Renaming on disk stands for the other process: the manager is not told, so the save has to
    // take the number from the folder itself.
    ASSERT_TRUE(QDir(packagePath()).rename(filesOfGroup1().first(), prefix + QString::number(theirs) + ".xml"));

    editFirstSnippet(1, QStringLiteral("ours, later"));
    advance(2s);
    EXPECT_FALSE(store().saveIsOutstanding());
    ASSERT_EQ(filesOfGroup1().size(), 1);
    const qint64 ours = VLQSSettingsPackageFormat::transnoFromGroupFileName(filesOfGroup1().first());
    EXPECT_GT(ours, theirs);
    EXPECT_EQ(group(1)->cleanFromTrans(), ours);
    EXPECT_TRUE(textsOnDisk().contains(QStringLiteral("ours, later")));

    editFirstSnippet(0, QStringLiteral("another group"));
    advance(2s);
    // Saving another group must leave this file alone, which holds if the clean mark equals the
    // number in the file's name.
    EXPECT_EQ(filesOfGroup1(), QStringList {prefix + QString::number(ours) + ".xml"});
    EXPECT_GT(group(0)->cleanFromTrans(), ours);
}

TEST_F(VLQSSnippetsSaverTest, BackToBackSavesWriteOneAfterTheOther)
{
    // The first write waits while another process holds the settings; the second save must wait for it.
    std::mutex lock;
    QStringList events;
    // Notes come from the writing queue, from completions and from the second thread, so the list
    // is locked, and noted() returns a copy to read without the lock.
    const auto note = [&](const QString &event) {
        std::lock_guard guard(lock);
        events.append(event);
    };
    const auto noted = [&] {
        std::lock_guard guard(lock);
        return events;
    };
    m_manager->duringWrite = [&] { note(QStringLiteral("write")); };
    advance(1s);
    m_manager->setRelinquished(true);
    store().saveToOptionalFilePath({}, nullptr, [&](const QDateTime &) { note(QStringLiteral("first done")); }, {});
    // The second save blocks its caller until the first has reported. On the test's own thread it
    // would never reach the lines that release the settings.
    std::thread second([&] {
        store().saveToOptionalFilePath(
            {}, nullptr, [&](const QDateTime &) { note(QStringLiteral("second done")); }, {});
        note(QStringLiteral("second returned"));
    });
    // Gives the second save time to start, so that a write slipping past the hold would show up as
    // an event.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(noted().isEmpty());
    m_manager->setRelinquished(false);
    m_manager->performDeferredTasks();
    second.join();
    settle();
    // The first completion comes through the main queue, so it may follow the second write.
    QStringList seen = noted();
    const qsizetype firstDone = seen.indexOf(QStringLiteral("first done"));
    // This also fails if the first completion never came, since indexOf then gives -1.
    EXPECT_GT(firstDone, seen.indexOf(QStringLiteral("write")));
    seen.removeAll(QStringLiteral("first done"));
    // A save's completion runs before the blocking call returns, so "second done" comes ahead of
    // "second returned".
    const QStringList expected {QStringLiteral("write"), QStringLiteral("write"), QStringLiteral("second done"),
        QStringLiteral("second returned")};
    EXPECT_EQ(seen.join(QLatin1Char('|')), expected.join(QLatin1Char('|')));
}

TEST_F(VLQSSnippetsSaverTest, RefusedAndReplacedSaves)
{
    // Not loaded, or a load reading: refused, the semaphore left free, nothing retried.
    for (const bool loaded : {false, true}) {
        store().setHaveSettingsLoaded(loaded);
        store().setReadingSettings(loaded);
        platform::Error error;
        EXPECT_FALSE(liveSave(&error));
        EXPECT_EQ(error.code(), 3);
        EXPECT_TRUE(error.description().contains(
            loaded ? QStringLiteral("Cannot save while reading.") : QStringLiteral("No settings to save.")));
        EXPECT_FALSE(store().saveIsOutstanding());
    }
    store().setReadingSettings(false);
    store().setHaveSettingsLoaded(true);

    // A write parked while another process holds the settings, then replaced by a newer write: the first save
    // reports nothing and keeps its marks for the second, which writes both changes.
    advance(1s);
    m_manager->setRelinquished(true);
    bool firstReported = false;
    std::atomic<bool> secondDone {false};
    editFirstSnippet(0, QStringLiteral("parked"));
    store().saveToOptionalFilePath(
        {}, nullptr, [&](const QDateTime &) { firstReported = true; },
        [&](const platform::Error &) { firstReported = true; });
    // Negative already, although nothing is written: the parked save has taken this group's
    // change.
    EXPECT_LT(group(0)->cleanFromTrans(), 0);
    std::thread second(
        [&] { store().saveToOptionalFilePath({}, nullptr, [&](const QDateTime &) { secondDone = true; }, {}); });
    // The second save waits for the first's write to report; replacing it takes a third write here.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(secondDone);
    editFirstSnippet(1, QStringLiteral("newer"));
    QVariantMap everything;
    store().exclusive([&] { everything = store().dataBlobsForSettings(nullptr, nullptr); });
    m_manager->writeData(everything, std::nullopt, {}, {}); // replaces the parked write
    // The replaced write lets the second save go ahead. The join ends while the settings are still
    // held, so that call returns with its own write parked.
    second.join();
    EXPECT_FALSE(firstReported);
    // The replaced save neither cleaned the group nor made it dirty again; the mark stays negative
    // until the second save's write succeeds below.
    EXPECT_LT(group(0)->cleanFromTrans(), 0);
    m_manager->setRelinquished(false);
    m_manager->performDeferredTasks();
    settle();
    EXPECT_TRUE(secondDone);
    EXPECT_GT(group(0)->cleanFromTrans(), 0);
    EXPECT_GT(group(1)->cleanFromTrans(), 0);
}

TEST_F(VLQSSnippetsSaverTest, SavingBeforeExiting)
{
    // None has no edit due, Saving has one that can be written, and Failing has one whose package
    // refuses the write.
    enum class Pending { None, Saving, Failing };
    for (const Pending pending : {Pending::None, Pending::Saving, Pending::Failing}) {
        SCOPED_TRACE(int(pending));
        QFile::remove(proxyPath());
        QFile::remove(keyboardPath());
        advance(1s);
        const QString text = QStringLiteral("edit %1").arg(int(pending));
        if (pending != Pending::None)
            editFirstSnippet(2, text);
        platform::TestingFileSystem fileSystem;
        // Declared after the file system, so it is destroyed first and the file system is
        // uninstalled while it still exists.
        platform::TestingFileSystem::Installer installer(fileSystem);
        if (pending == Pending::Failing)
            fileSystem.setWritable(packagePath(), false);

        const int running = platform::BackgroundTasks::runningTaskCount();
        platform::BackgroundTasks::Identifier task = platform::BackgroundTasks::invalidIdentifier;
        // Presenting is switched on here so that the check after the save can show that leaving
        // switches it off.
        store().beginMonitoringSettingsFile();
        EXPECT_TRUE(m_manager->presentingSettings());
        store().saveBeforeExiting(&task);
        settle();
        // The store ends the background task itself and resets the identifier through the pointer,
        // so the variable must live until the save has finished.
        EXPECT_EQ(task, platform::BackgroundTasks::invalidIdentifier);
        EXPECT_EQ(platform::BackgroundTasks::runningTaskCount(), running);
        platform::BackgroundTasks::expireAllForTesting(); // a late expiry finds nothing to end
        EXPECT_EQ(task, platform::BackgroundTasks::invalidIdentifier);
        EXPECT_FALSE(m_manager->presentingSettings());

        if (pending == Pending::Failing) {
            // The proxy and keyboard files follow a successful package save, so a failed one
            // leaves both unwritten.
            EXPECT_FALSE(QFile::exists(proxyPath()));
            EXPECT_FALSE(QFile::exists(keyboardPath()));
            EXPECT_LE(group(2)->cleanFromTrans(), 0);
            // The edit is still due: the retry writes it once the disk has room.
            EXPECT_TRUE(store().saveIsOutstanding());
            fileSystem.setWritable(packagePath(), true);
            advance(2s);
            EXPECT_FALSE(store().saveIsOutstanding());
        }
        // In the failing case the files are still absent after the retry has succeeded: the retry
        // writes the package and not these two.
        EXPECT_EQ(QFile::exists(proxyPath()), pending != Pending::Failing);
        EXPECT_EQ(QFile::exists(keyboardPath()), pending != Pending::Failing);
        if (pending != Pending::None) {
            EXPECT_GT(group(2)->cleanFromTrans(), 0);
            EXPECT_TRUE(textsOnDisk().contains(text));
        }
        // The checks presenting queued use this file system: they end before it does.
        m_manager->waitUntilIdle(10000);
    }
}

TEST_F(VLQSSnippetsSaverTest, FailedSavesRetryBackingOff)
{
    platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    fileSystem.setSpaceLeft(0);
    advance(1s);
    editFirstSnippet(0, QStringLiteral("retried"));
    // Each failure waits twice as long as the one before, up to a minute.
    for (const int seconds : {2, 2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(seconds);
        advance(std::chrono::seconds(seconds) - 100ms);
        EXPECT_TRUE(store().saveIsOutstanding());
        EXPECT_LE(group(0)->cleanFromTrans(), 0);
        advance(100ms);
        EXPECT_TRUE(store().saveIsOutstanding());
    }
    // A negative value lifts the limit, so the attempt due after the last 60-second wait goes
    // through.
    fileSystem.setSpaceLeft(-1);
    advance(60s);
    EXPECT_FALSE(store().saveIsOutstanding());
    EXPECT_GT(group(0)->cleanFromTrans(), 0);
    // After a success the next failure starts over at two seconds.
    fileSystem.setSpaceLeft(0);
    editFirstSnippet(1, QStringLiteral("again"));
    // The first two seconds end in a failure and the next two in a success. Had the backoff not
    // been reset, the retry would still be up to a minute away.
    advance(2s);
    EXPECT_TRUE(store().saveIsOutstanding());
    fileSystem.setSpaceLeft(-1);
    advance(2s);
    EXPECT_FALSE(store().saveIsOutstanding());
    EXPECT_GT(group(1)->cleanFromTrans(), 0);
}

TEST_F(VLQSSnippetsSaverTest, KeyboardFileHoldsTheSharedVariant)
{
    // PlaySound and SortOrder are both set, but just the first appears among the keys expected
    // below, which shows that the keyboard file takes a selection of the settings.
    store().exclusive([&] {
        QVariantMap settings = store().settings();
        settings.insert(QStringLiteral("PlaySound"), true);
        settings.insert(QStringLiteral("SortOrder"), QStringLiteral("abbreviation"));
        store().setSettings(settings);
    });
    platform::BackgroundTasks::Identifier task = platform::BackgroundTasks::invalidIdentifier;
    store().saveBeforeExiting(&task);
    settle();
    const QJsonObject keyboard = runJson(kReadPlist, keyboardPath());
    QStringList keys = keyboard.keys();
    keys.sort();
    const QStringList expected {QStringLiteral("PlaySound"), QStringLiteral("SharedDataMinVersionToAccess"),
        QStringLiteral("SharedDataVersion"), kVLQSSnippetsImportedKey, kVLQSV4GroupsKey, kVLQSV4SnippetsKey};
    EXPECT_EQ(keys, expected);
    // The snippets of the groups are gathered in one flat array: 3 groups of 4 give 12.
    EXPECT_EQ(keyboard.value(kVLQSV4SnippetsKey).toArray().size(), kGroups * kSnippets);
    // The live settings are untouched by it.
    EXPECT_FALSE(QFile::exists(
        VLQSSettingsFileManager::containerURL(nullptr).toLocalFile() + QLatin1Char('/') + kVLQSLegacyFileName));
}

TEST_F(VLQSSnippetsSaverTest, GroupsProxy)
{
    // Starts with an entry to show that the list is cleared even when there is no proxy to read;
    // SetUp removed the file.
    QStringList uids {QStringLiteral("stale")};
    EXPECT_FALSE(store().groupsProxyAndUIDs(&uids));
    EXPECT_TRUE(uids.isEmpty());

    store().exclusive([&] {
        store().beginSettingsTransaction();
        // Non-ASCII letters and XML's special characters must survive both plistlib and the
        // store's own reader.
        group(1)->setName(QStringLiteral("Ünïcode & <markup>"));
        // Completing without a save arms no timer, so the proxy written below comes from the
        // direct call.
        store().completeTransactionNoSave();
    });
    ASSERT_TRUE(store().saveGroupsProxy());
    QStringList names;
    QStringList expectedUIDs;
    store().buildGroupNamesAndUIDs(&names, &expectedUIDs);
    EXPECT_EQ(names,
        (QStringList {QStringLiteral("Group 0"), QStringLiteral("Ünïcode & <markup>"), QStringLiteral("Group 2")}));
    EXPECT_EQ(expectedUIDs, (QStringList {qspeer::groupUID(0), qspeer::groupUID(1), qspeer::groupUID(2)}));

    const QJsonObject proxy = runJson(kReadPlist, proxyPath());
    EXPECT_EQ(proxy.keys(), (QStringList {QStringLiteral("groupUIDs"), QStringLiteral("groupsList")}));
    EXPECT_EQ(proxy.value(QStringLiteral("groupsList")).toVariant().toStringList(), names);
    EXPECT_EQ(proxy.value(QStringLiteral("groupUIDs")).toVariant().toStringList(), expectedUIDs);
    EXPECT_EQ(store().groupsProxyAndUIDs(&uids), names);
    EXPECT_EQ(uids, expectedUIDs);

    // No groups: the proxy stays as it was.
    const QByteArray before = [&] {
        // Reading inside a lambda closes the file before the proxy is saved again.
        QFile file(proxyPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    store().exclusive([&] { store().setSnippetGroups({}); });
    // Having no groups counts as success even though nothing is written; the bytes are compared
    // below.
    EXPECT_TRUE(store().saveGroupsProxy());
    QFile file(proxyPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(VLQSSnippetsSaverTest, FlushAndSingleFileDates)
{
    // Nothing outstanding: the completion runs on the file queue before the call returns.
    bool called = false;
    store().saveNowIfTimedSaveOutstandingThen([&](const platform::Error &error) {
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(platform::DispatchQueue::current(), store().fileQ());
        called = true;
    });
    EXPECT_TRUE(called);

    advance(1s);
    editFirstSnippet(0, QStringLiteral("flushed"));
    ASSERT_TRUE(store().saveIsOutstanding());
    called = false;
    store().saveNowIfTimedSaveOutstandingThen([&](const platform::Error &error) {
        EXPECT_TRUE(error.isNull());
        called = true;
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(store().saveIsOutstanding());
    // The flush returns once the write is done, but the clean marks are committed by queued work,
    // so they are read after settling.
    settle();
    EXPECT_GT(group(0)->cleanFromTrans(), 0);

    // The store's single-file copy: none yet, then the written one's date.
    QFile::remove(store().settingsURL().toLocalFile());
    // Starts as a valid date so that the check below can tell that it was cleared.
    QDateTime date = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(VLQSSnippetsController::snippetsAreSharedOptionalModDate(&date));
    EXPECT_FALSE(date.isValid());
    // Without a file the date falls back to the current time, which here is the pinned clock.
    EXPECT_EQ(store().updateLastTransDateFromSettingsFile(), platform::Clock::now());
    QFile copy(store().settingsURL().toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    // The content is not valid settings and need not be, since these calls look at the file's
    // date.
    copy.write("x");
    copy.close();
    // The file system stamps real time, not the pinned clock, so the expected date is read back
    // from the file.
    const QDateTime written = QFileInfo(copy).lastModified().toUTC();
    EXPECT_TRUE(VLQSSnippetsController::snippetsAreSharedOptionalModDate(&date));
    EXPECT_EQ(date, written);
    EXPECT_EQ(store().updateLastTransDateFromSettingsFile(), written);
    EXPECT_EQ(store().lastTransactionTime(), written);
    // TearDown does not remove this file, and a copy left here would give later runs a date to
    // find.
    QFile::remove(copy.fileName());
}

} // namespace
