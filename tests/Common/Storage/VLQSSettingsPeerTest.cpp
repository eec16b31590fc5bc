// Another process writing the same settings: settings_peer (tests/tools) writes, holds and changes them while this
// test writes, presents or kills it.

#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

namespace {

// Sets this process and settings_peer on the same settings in a temporary folder and checks what
// one does to the other. The peer is killed in the middle of write loops, holds the package while
// this process saves, changes it while a registered presenter listens, and reads what was written
// here. The outcome is judged from outside the code that wrote it, by plistlib, by the peer's
// printed output or by comparing raw bytes. On this side the library lives in the shared snippets
// controller, which has to be emptied after each test.
const QString kPeer = qstest::programPath(QStringLiteral("settings_peer"));
const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
// Differs from kDevice so that the peer acts as another device. The notification test also builds
// a statistics file's name from it.
const QString kPeerDevice = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

// Reads the settings at PATH with plistlib and checks that they are whole: every file parses, each listed group has
// exactly one file holding its UID and SNIPPETS snippets, and the group of "PeerVersion" says so. Prints JSON:
// {"version": v, "problems": [...], "beside": [names next to the settings]}.
const QString kCheckScript = QStringLiteral(R"(
import json, os, plistlib, re, sys
path, groups, snippets = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
problems = []
def load(p):
    try:
        with open(p, 'rb') as f:
            return plistlib.load(f)
    except Exception as e:
        problems.append('%s: %s' % (os.path.basename(p), e))
        return None
def uid(g):
    return '00000000-0000-4000-8000-%012d' % g
version = 0
texts = {}
if path.endswith('.quillspinner'):
    root = load(path) or {}
    version = root.get('PeerVersion', 0)
    if len(root.get('groupsQS2', [])) != groups:
        problems.append('groups: %d' % len(root.get('groupsQS2', [])))
    if len(root.get('snippetsQS2', [])) != groups * snippets:
        problems.append('snippets: %d' % len(root.get('snippetsQS2', [])))
    for s in root.get('snippetsQS2', []):
        values = [v for v in s.values() if isinstance(v, str)]
        for g in range(groups):
            if '00000000-0000-4000-9000-%012d' % g in values:
                texts[g] = [v for v in values if v.startswith('version ')] or texts.get(g, [])
else:
    names = sorted(n for n in os.listdir(path) if not n.startswith('.'))
    files = {n: load(os.path.join(path, n)) for n in names}
    indexes = [n for n in names if re.match(r'index_.*_(\d+)\.xml$', n)]
    if not indexes:
        problems.append('no index')
    else:
        index = files[max(indexes, key=lambda n: int(re.match(r'.*_(\d+)\.xml$', n).group(1)))] or {}
        version = index.get('PeerVersion', 0)
        listed = [e.get('uuidString') for e in index.get('groupsQS5', [])]
        if listed != [uid(g) for g in range(groups)]:
            problems.append('listed: %s' % listed)
        for g in range(groups):
            mine = [n for n in names if n.startswith('group_%s_' % uid(g))]
            if len(mine) != 1:
                problems.append('group %d files: %s' % (g, mine))
                continue
            group = files[mine[0]] or {}
            if group.get('uuidString') != uid(g) or len(group.get('snippetPlists', [])) != snippets:
                problems.append('group %d content' % g)
                continue
            texts[g] = [group['snippetPlists'][0].get('plainText', '')]
if version and groups and ('version %d' % version) not in texts.get(version % groups, []):
    problems.append('group %d does not say version %d: %s' % (version % groups, version, texts.get(version % groups)))
folder, own = os.path.split(path.rstrip('/'))
beside = [n for n in os.listdir(folder) if n != own and n != '.%s.lock' % own]
print(json.dumps({'version': version, 'problems': problems, 'beside': beside}))
)");

// Settings are whole when problems is empty. The version is 0 when none could be read, and beside
// leaves out the settings themselves and their lock file.
struct Check
{
    qint64 version = 0;
    QStringList problems;
    QStringList beside;
};

// The counts are those the writer was given, with snippets counted per group: 4 and 3 mean 12
// snippets in a single settings file. The version has to show in group version % groups, so with 4
// groups version 6 must be the text "version 6" in group 2. Of several index files in a package
// the highest number counts, compared as a number, so 10 comes after 9.
Check check(const QString &path, int groups, int snippets)
{
    const qstest::ProcessResult run
        = qstest::runPython(kCheckScript, {}, {path, QString::number(groups), QString::number(snippets)});
    // Damage is reported through problems with a normal exit. A script that stops early prints no
    // JSON, and the empty outcome would then look free of problems if this were not checked.
    EXPECT_TRUE(run.ok()) << run.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(run.out).object();
    Check outcome;
    outcome.version = result.value(QStringLiteral("version")).toInteger();
    for (const QJsonValue &problem : result.value(QStringLiteral("problems")).toArray())
        outcome.problems.append(problem.toString());
    for (const QJsonValue &name : result.value(QStringLiteral("beside")).toArray())
        outcome.beside.append(name.toString());
    return outcome;
}

// Puts the device option ahead of the command word and its arguments.
QStringList peerArgs(const QStringList &args)
{
    return QStringList {QStringLiteral("--device"), kPeerDevice} + args;
}

class VLQSSettingsPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the test body, so that this process works under a fixed identifier and not
        // one that depends on the machine.
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        ASSERT_TRUE(m_folder.isValid());
    }
    // The controller and the identifier source are both shared by the whole process; the library
    // is emptied and the source reset so that later tests do not inherit them.
    void TearDown() override
    {
        qspeer::clearLibrary(*VLQSSnippetsController::snippetsController());
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
    }

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // Runs write-loops and kills them at random instants; after each kill the settings must be whole, at the last
    // version the peer printed or the next one.
    void killRepeatedly(const QString &settings, int kills)
    {
        // The same counts go to the peer and to check(), which takes any other number of groups or
        // snippets for damage.
        const int groups = 4, snippets = 3;
        std::mt19937 random(std::random_device {}());
        const unsigned seed = random();
        random.seed(seed);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        qint64 version = 0;
        int midWrite = 0; // kills that left a write's temporary beside the settings
        for (int kill = 0; kill < kills; ++kill) {
            // Each round starts a new process on the settings the killed one left, so it also
            // shows that a peer can go on from there.
            qstest::Program peer;
            ASSERT_TRUE(peer.start(kPeer,
                peerArgs(
                    {QStringLiteral("write-loop"), settings, QString::number(groups), QString::number(snippets)})));
            // Waiting for the first printed version makes sure that the settings exist before the
            // kill. Without it an early kill in the first round could leave nothing to check.
            const std::optional<QByteArray> first = peer.readLine(20000);
            ASSERT_TRUE(first) << "the peer wrote nothing";
            version = first->toLongLong();
            // Microseconds, so the kill comes up to 40 ms after the first version was read.
            QThread::usleep(std::uniform_int_distribution<int>(0, 40000)(random));
            // Versions printed before the kill may still wait in the pipe, so the output is read
            // to its end afterwards. If 7 was read and 8 and 9 were waiting, the settings may hold
            // 9, and a comparison with 7 would fail for no reason.
            peer.kill();
            while (const std::optional<QByteArray> line = peer.readLine(5000)) // up to the end of its output
                version = line->toLongLong();
            const Check after = check(settings, groups, snippets);
            EXPECT_TRUE(after.problems.isEmpty())
                << "kill " << kill << ": " << after.problems.join(QStringLiteral("; ")).toStdString();
            // The kill can fall after a write was finished and before its version was printed:
            // with 9 printed last, both 9 and 10 are right. Any other version means a lost write
            // or a wrong count.
            EXPECT_TRUE(after.version == version || after.version == version + 1)
                << "kill " << kill << ": found version " << after.version << ", printed " << version;
            // An interrupted write may leave its temporary, but only under a name that starts with
            // a dot.
            for (const QString &name : after.beside)
                EXPECT_TRUE(name.startsWith(u'.')) << "beside the settings: " << name.toStdString();
            midWrite += after.beside.isEmpty() ? 0 : 1;
            // The version on disk counts from here on, not the printed one. After the last kill it
            // is the base for the final check, which expects exactly one more.
            version = after.version;
        }
        std::printf("%d kills, %d of them in the middle of a write\n", kills, midWrite);
        // A completed write leaves nothing beside the settings.
        qstest::Program last;
        // The extra argument ends the loop after one write, so this peer exits by itself. It
        // continues the version found on disk and has to leave the folder clean, whatever
        // temporaries the kills before it left there.
        ASSERT_TRUE(last.start(kPeer,
            peerArgs({QStringLiteral("write-loop"), settings, QString::number(groups), QString::number(snippets),
                QStringLiteral("1")})));
        EXPECT_EQ(last.wait(), 0);
        const Check final = check(settings, groups, snippets);
        EXPECT_TRUE(final.problems.isEmpty()) << final.problems.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(final.version, version + 1);
        EXPECT_TRUE(final.beside.isEmpty()) << final.beside.join(u' ').toStdString();
    }

    QTemporaryDir m_folder;
};

// Ten kills a round, in rounds of their own so that a loaded machine stays within a test's time.
class VLQSSettingsPeerKillTest : public VLQSSettingsPeerTest, public ::testing::WithParamInterface<const char *>
{ };

TEST_P(VLQSSettingsPeerKillTest, KilledWhileWritingLeavesTheSettingsWhole)
{
    // The extension in the parameter decides the form of the settings: .quillspinner is a single
    // file and .quillspinnersettings a package folder. The check script tells them apart in the
    // same way.
    killRepeatedly(path(QString::fromLatin1(GetParam())), 10);
}

// The names are repeated on purpose: each entry is a test with a folder and a seed of its own.
// That makes 30 kills on the package and 20 on the single file.
INSTANTIATE_TEST_SUITE_P(Rounds, VLQSSettingsPeerKillTest,
    ::testing::Values("Settings.quillspinnersettings", "Settings.quillspinnersettings", "Settings.quillspinnersettings",
        "Settings.quillspinner", "Settings.quillspinner"));

TEST_F(VLQSSettingsPeerTest, OurWriteWaitsWhileThePeerHoldsThePackage)
{
    const QString package = path(QStringLiteral("Settings.quillspinnersettings"));
    VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
    // Three groups of two snippets, the same counts the peer is given below.
    qspeer::installLibrary(store, 3, 2);
    auto manager = std::make_shared<VLQSSettingsPackageManager>();
    manager->setTheFileURL(QUrl::fromLocalFile(package));
    // One save from start to end: take the blobs and the info from the store, write them, then
    // commit the save with the same info. It counts on writeData having finished when it returns,
    // because the callback fills a local by reference and the writer thread reports the save as
    // done right after.
    const auto save = [&] {
        std::optional<QVariantMap> info;
        platform::Error error;
        const QVariantMap blobs = qspeer::blobsForSave(store, false, true, &info, &error);
        platform::Error failure;
        manager->writeData(
            blobs, info, [](const QDateTime &) {}, [&](const platform::Error &e) { failure = e; });
        EXPECT_TRUE(failure.isNull()) << failure.description().toStdString();
        qspeer::commitSave(store, info, manager.get());
    };
    // Puts all three groups on disk first, so the peer has a package to hold and the second save
    // only has the change to group 0 to bring.
    save();

    qstest::Program peer;
    ASSERT_TRUE(peer.start(kPeer,
        peerArgs({QStringLiteral("hold"), package, QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1500")})));
    // Our write must not start before the peer has the package, or it could finish first and the
    // test would show nothing.
    ASSERT_TRUE(peer.waitForLine("holding", 20000));

    // This side changes group 0 and the peer changes group 1, so the files show at the end whether
    // either write undid the other.
    store.exclusive([&] {
        const auto group = store.snippetGroups().first();
        group->snippets().first()->setPlainText(QStringLiteral("ours"));
        group->setCleanFromTrans(0);
    });
    // Atomic because the writer thread sets it while this thread reads it.
    std::atomic<bool> saved {false};
    // The save is meant to block, so it runs on its own thread and leaves this one free to see
    // that it has not finished.
    std::thread writer([&] {
        save();
        saved = true;
    });
    // Half a second is ample for a small save that does not wait. The peer has to hold the package
    // longer than this, or the check would fail for a write that did wait.
    QThread::msleep(500);
    EXPECT_FALSE(saved.load()) << "our write went ahead while the peer held the package";
    // Joined before any assertion that could leave the test: destroying a std::thread that was not
    // joined ends the whole program. That is why only an EXPECT stands between its start and this
    // line.
    writer.join();
    EXPECT_TRUE(peer.waitForLine("released", 20000));
    EXPECT_EQ(peer.wait(), 0);

    // Prints a line for each group file with the UID from its name and the text of its first
    // snippet. The UIDs have no underscore, so the second part of the split is the whole UID. They
    // end in a zero-padded number, so sorting by name gives the order of the groups.
    const QString script = QStringLiteral(R"(
import os, plistlib, sys
path = sys.argv[1]
for n in sorted(os.listdir(path)):
    if n.startswith('group_'):
        with open(os.path.join(path, n), 'rb') as f:
            print(n.split('_')[1], plistlib.load(f)['snippetPlists'][0]['plainText'])
)");
    const qstest::ProcessResult run = qstest::runPython(script, {}, {package});
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
    // Trimmed because the last line break would otherwise give an empty extra entry.
    const QStringList lines = QString::fromUtf8(run.out).trimmed().split(u'\n');
    // One group for each case: group 0 has our change, group 1 the peer's, which our later save
    // must not overwrite with the older text, and group 2 was changed by neither.
    const QStringList expected = QStringList(
        {qspeer::groupUID(0) + QStringLiteral(" ours"), qspeer::groupUID(1) + QStringLiteral(" held by peer"),
            qspeer::groupUID(2) + QStringLiteral(" ") + qspeer::snippetText(2, 0)});
    EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

// A package manager that records what the coordination tells it.
class RecordingManager : public VLQSSettingsPackageManager
{
public:
    // Returns a copy made under the lock, so a test can go through it while further notifications
    // arrive on another thread.
    QStringList calls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    // Waits until a call starting with `prefix` came, or the time is up.
    bool waitFor(const QString &prefix, int timeoutMs) const
    {
        // Looks every 20 ms, first without waiting: 5000 ms make 251 looks. The prefix must match
        // at the start, so "changed" is not satisfied by "subchanged".
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            for (const QString &call : calls())
                if (call.startsWith(prefix))
                    return true;
            QThread::msleep(20);
        }
        return false;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_calls.clear();
    }

    // None of the overrides calls the base class, so the manager only takes notes and does not act
    // on the news itself.
    void presentedItemDidChange() override { note(QStringLiteral("changed")); }
    void presentedItemDidMoveTo(const QString &path) override { note(QStringLiteral("moved ") + path); }
    // The request is noted before it is answered, so the entry is in the list by the time the
    // other side goes on.
    void accommodatePresentedItemDeletion(const Completion &completion) override
    {
        note(QStringLiteral("deleted"));
        completion({});
    }
    void presentedSubitemDidAppear(const QString &path) override { note(QStringLiteral("appeared ") + name(path)); }
    void presentedSubitemDidChange(const QString &path) override { note(QStringLiteral("subchanged ") + name(path)); }
    void accommodatePresentedSubitemDeletion(const QString &path, const Completion &completion) override
    {
        note(QStringLiteral("subdeleted ") + name(path));
        completion({});
    }
    void presentedSubitemDidMove(const QString &from, const QString &to) override
    {
        note(QStringLiteral("submoved ") + name(from) + QStringLiteral(" ") + name(to));
    }

private:
    // Keeps the last part of the path only, so a test can look for a file name whatever folder the
    // package is in.
    static QString name(const QString &path) { return path.section(u'/', -1); }
    void note(const QString &call)
    {
        QMutexLocker locker(&m_mutex);
        m_calls.append(call);
    }
    // Guards m_calls, which is written where notifications arrive and read by the test. It is
    // mutable so that the const calls() can lock it.
    mutable QMutex m_mutex;
    QStringList m_calls;
};

TEST_F(VLQSSettingsPeerTest, PresenterHearsThePeerButNotItsOwnWrites)
{
    const QString package = path(QStringLiteral("Settings.quillspinnersettings"));
    qstest::Program first;
    // The package is made before the presenter is registered, so its creation is not among the
    // recorded calls.
    ASSERT_TRUE(
        first.start(kPeer, peerArgs({QStringLiteral("replace"), package, QStringLiteral("2"), QStringLiteral("1")})));
    ASSERT_EQ(first.wait(), 0);

    auto manager = std::make_shared<RecordingManager>();
    manager->setTheFileURL(QUrl::fromLocalFile(package));
    // The URL is set before this, so the manager already has the item it presents when it is
    // registered.
    platform::FileCoordinator::addFilePresenter(manager);
    // Returns once the peer has ended. Its change is then complete, and the waits below only have
    // to cover the time the notification takes.
    const auto run = [&](const QStringList &args) {
        qstest::Program peer;
        ASSERT_TRUE(peer.start(kPeer, peerArgs(args)));
        EXPECT_EQ(peer.wait(), 0);
    };

    // A name the package does not have yet, so adding it is an appearance and not a change of an
    // existing file.
    const QString extra = QStringLiteral("statistics_") + kPeerDevice + QStringLiteral(".xml");
    run({QStringLiteral("add"), package, extra});
    EXPECT_TRUE(manager->waitFor(QStringLiteral("appeared ") + extra, 5000))
        << manager->calls().join(u',').toStdString();
    run({QStringLiteral("remove"), package, extra});
    EXPECT_TRUE(manager->waitFor(QStringLiteral("subdeleted ") + extra, 5000))
        << manager->calls().join(u',').toStdString();
    // Adding and removing the file may have recorded a "changed" too; after clearing, only the
    // replacement can satisfy the next wait.
    manager->clear();
    run({QStringLiteral("replace"), package, QStringLiteral("2"), QStringLiteral("1")});
    EXPECT_TRUE(manager->waitFor(QStringLiteral("changed"), 5000)) << manager->calls().join(u',').toStdString();
    // A package replaced by another at the same path must be told as a change. Told as deleted, it
    // would look to the presenter as if the settings were gone.
    EXPECT_FALSE(manager->calls().contains(QStringLiteral("deleted")));

    // Our own write, coordinated with the manager as presenter, is no news to it.
    VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
    qspeer::installLibrary(store, 2, 1);
    std::optional<QVariantMap> info;
    platform::Error error;
    const QVariantMap blobs = qspeer::blobsForSave(store, false, false, &info, &error);
    QThread::msleep(1500); // let the peer's last change settle first
    // Cleared after the pause, so that a late notification of the peer's replacement is not taken
    // for one of our own write.
    manager->clear();
    platform::Error failure;
    // The write goes through the very manager that is registered as presenter, which is what
    // should keep its own notifications from it.
    manager->writeData(
        blobs, std::nullopt, [](const QDateTime &) {}, [&](const platform::Error &e) { failure = e; });
    ASSERT_TRUE(failure.isNull()) << failure.description().toStdString();
    // That nothing comes can only be seen by waiting. The time is longer than the pause that let
    // the peer's change settle.
    QThread::msleep(2000);
    EXPECT_TRUE(manager->calls().isEmpty()) << manager->calls().join(u',').toStdString();
    platform::FileCoordinator::removeFilePresenter(manager.get());
}

// A home of its own for a peer that loads as the application does, with the settings where the load looks.
class VLQSSettingsPeerReadTest : public VLQSSettingsPeerTest
{
protected:
    // Hides no other path: the peer is given the folder as its home and finds the package there by
    // itself, so this has to be the place where its load looks.
    QString package() const { return qspeer::packageUnder(m_folder.path()); }

    // Runs settings_peer read with QUILLSPINNER_HOME set to the test's folder (env replaces the test's own).
    qstest::ProcessResult read(const QStringList &args) const
    {
        return qstest::runProgram(QStringLiteral("env"),
            QStringList {QStringLiteral("QUILLSPINNER_HOME=") + m_folder.path(), kPeer, QStringLiteral("read")} + args);
    }

    // Every file of the package with its contents.
    QMap<QString, QByteArray> files() const { return qspeer::filesIn(package()); }

    // A package of three groups of two snippets written by our manager; the first snippet has a label and two
    // lines.
    void writePackage()
    {
        VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
        qspeer::installLibrary(store, 3, 2);
        // The two lines and the label tell the output forms apart: JSON gives the whole text, the
        // plain listing only its first line.
        store.exclusive([&] {
            const auto snippet = store.snippetGroups().first()->snippets().first();
            snippet->setPlainText(QStringLiteral("first line\nsecond line"));
            snippet->setValueForKey(QStringLiteral("Greeting"), QStringLiteral("label"));
        });
        const platform::Error error = qspeer::writeWholePackage(store, package());
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    }

    // Damages the first file whose name starts with the prefix and leaves the others alone. The
    // text breaks off inside a key, so it does not parse as a property list. Finding no such file
    // is a failure, because the test would otherwise go on with a package that is whole.
    void damage(const QString &prefix)
    {
        for (const QString &name : QDir(package()).entryList(QDir::Files)) {
            if (!name.startsWith(prefix))
                continue;
            QFile file(package() + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("<?xml version=\"1.0\"?><plist><dict><key>broken");
            return;
        }
        FAIL() << "no file " << prefix.toStdString();
    }
};

TEST_F(VLQSSettingsPeerReadTest, ReadsBackWhatOurManagerWrote)
{
    writePackage();
    // One group of three becomes unreadable while the index and the other two stay good, so the
    // read is expected to succeed with what is left.
    damage(QStringLiteral("group_") + qspeer::groupUID(2));
    const QMap<QString, QByteArray> before = files();

    const qstest::ProcessResult json = read({QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(root.value(QStringLiteral("location")).toString(), package());
    const QJsonArray groups = root.value(QStringLiteral("groups")).toArray();
    ASSERT_EQ(groups.size(), 2) << json.out.toStdString();
    for (int g = 0; g < 2; ++g) {
        const QJsonObject group = groups.at(g).toObject();
        EXPECT_EQ(group.value(QStringLiteral("name")).toString(), QStringLiteral("Group %1").arg(g));
        EXPECT_EQ(group.value(QStringLiteral("uuidString")).toString(), qspeer::groupUID(g));
        const QJsonArray snippets = group.value(QStringLiteral("snippets")).toArray();
        ASSERT_EQ(snippets.size(), 2);
        for (int n = 0; n < 2; ++n) {
            const QJsonObject snippet = snippets.at(n).toObject();
            // Only the first snippet of the first group was changed by writePackage(); the others
            // have the text installLibrary() gave them and no label.
            const bool first = g == 0 && n == 0;
            EXPECT_EQ(snippet.value(QStringLiteral("abbreviation")).toString(), QStringLiteral("g%1s%2").arg(g).arg(n));
            EXPECT_EQ(
                snippet.value(QStringLiteral("label")).toString(), first ? QStringLiteral("Greeting") : QString());
            EXPECT_EQ(snippet.value(QStringLiteral("plainText")).toString(),
                first ? QStringLiteral("first line\nsecond line") : qspeer::snippetText(g, n));
            EXPECT_EQ(snippet.value(QStringLiteral("uuidString")).toString(), qspeer::snippetUID(g, n));
        }
    }
    // The damaged group is reported by its UID, so a reader can tell a group that could not be
    // read from one that does not exist.
    EXPECT_EQ(root.value(QStringLiteral("unreadableGroups")).toArray(), QJsonArray {qspeer::groupUID(2)});

    const qstest::ProcessResult text = read({});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    // A group's name starts its line. A snippet's line is a tab, the abbreviation, a tab, the
    // label, a tab and the first line of the text, so an empty label leaves two tabs side by side.
    const QStringList expected {QStringLiteral("Group 0"), QStringLiteral("\tg0s0\tGreeting\tfirst line"),
        QStringLiteral("\tg0s1\t\t") + qspeer::snippetText(0, 1), QStringLiteral("Group 1"),
        QStringLiteral("\tg1s0\t\t") + qspeer::snippetText(1, 0),
        QStringLiteral("\tg1s1\t\t") + qspeer::snippetText(1, 1)};
    EXPECT_EQ(QString::fromUtf8(text.out).trimmed().split(u'\n'), expected) << text.out.toStdString();

    // Reading wrote nothing: the damaged group's file is there as it was.
    EXPECT_EQ(files(), before);
}

TEST_F(VLQSSettingsPeerReadTest, ADamagedPackageFailsAndStaysAsItWas)
{
    writePackage();
    // Past reading: the index and every group file.
    damage(QStringLiteral("index_"));
    // Passes each whole file name as the prefix, so every group file is hit. With the index gone
    // as well, nothing is left to rebuild a library from.
    for (const QString &name : QDir(package()).entryList({QStringLiteral("group_*")}, QDir::Files))
        damage(name);
    const QMap<QString, QByteArray> before = files();
    // Lists the folder around the package too, since a read that moved the damaged package aside
    // or put a copy next to it would not show in the package's own files. Names starting with a
    // dot are not listed.
    const QStringList beside
        = QDir(package() + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const qstest::ProcessResult run = read({QStringLiteral("--json")});
    // One damaged group still gave exit code 0 in the test before; here nothing can be read, so
    // the read has to fail.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.err.trimmed().isEmpty());
    // Nothing may reach the standard output, or a program reading the JSON could take it for an
    // empty library.
    EXPECT_TRUE(run.out.trimmed().isEmpty()) << run.out.toStdString();
    EXPECT_EQ(files(), before);
    EXPECT_EQ(QDir(package() + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), beside);
}

} // namespace
