// settings_peer (tests/tools) converts the settings or backs them up as the application does and is killed at random
// instants: the library stays whole, old or new, plistlib reads every file, and a later start and the next write
// find nothing half-made.

#include "Common/Storage/VLQSSettingsFileManager.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

namespace {

const QString kPeer = qstest::programPath(QStringLiteral("settings_peer"));
constexpr int kGroups = 60;
constexpr int kRounds = 3;

// For each path: "absent", "whole" or what is wrong with it. A package is whole when plistlib reads every file, it
// has an index and each of the GROUPS listed groups has one file; a single file when it lists GROUPS groups.
// Prints {"states": [...], "hidden": [hidden names beside the first path]}.
const QString kCheck = QStringLiteral(R"(
import json, os, plistlib, sys
groups = int(sys.argv[1])
def state(path):
    if not os.path.lexists(path):
        return 'absent'
    try:
        if os.path.isdir(path):
            names = os.listdir(path)
            files = {n: plistlib.load(open(os.path.join(path, n), 'rb')) for n in names}
            indexes = [n for n in names if n.startswith('index_')]
            if not indexes:
                return 'no index: %s' % sorted(names)[:3]
            listed = [g['uuidString'] for g in files[max(indexes)].get('groupsQS5', [])]
            if len(listed) != groups:
                return 'listed %d' % len(listed)
            for uid in listed:
                if len([n for n in names if n.startswith('group_%s_' % uid)]) != 1:
                    return 'files of %s' % uid
            return 'whole'
        root = plistlib.load(open(path, 'rb'))
        return 'whole' if len(root.get('groupsQS2', [])) == groups else 'groups %d' % len(root.get('groupsQS2', []))
    except Exception as e:
        return 'unreadable: %s' % e
folder = os.path.dirname(sys.argv[2])
print(json.dumps({'states': [state(p) for p in sys.argv[2:]],
                  'hidden': sorted(n for n in os.listdir(folder) if n.startswith('.') and not n.endswith('.lock'))}))
)");

struct Check
{
    QStringList states;
    QStringList hidden;
};

Check check(const QStringList &paths, int groups = kGroups)
{
    const qstest::ProcessResult run = qstest::runPython(kCheck, {}, QStringList {QString::number(groups)} + paths);
    EXPECT_TRUE(run.ok()) << run.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(run.out).object();
    Check outcome;
    for (const QJsonValue &value : result.value(QStringLiteral("states")).toArray())
        outcome.states.append(value.toString());
    for (const QJsonValue &value : result.value(QStringLiteral("hidden")).toArray())
        outcome.hidden.append(value.toString());
    return outcome;
}

bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    for (int waited = 0; !condition(); waited += 1) {
        if (waited > milliseconds * 10)
            return false;
        QThread::usleep(100);
    }
    return true;
}

class VLQSSettingsKilledPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_package = qspeer::packageUnder(m_home.path());
        m_folder = QFileInfo(m_package).path();
        QDir().mkpath(m_folder);
        const unsigned seed = std::random_device {}();
        m_random.seed(seed);
        std::printf("seed %u\n", seed);
    }

    // The peer with QUILLSPINNER_HOME set to the test's home (env replaces the test's own).
    QStringList peer(const QStringList &args) const
    {
        return QStringList {QStringLiteral("QUILLSPINNER_HOME=") + m_home.path(), kPeer} + args;
    }

    void writeLibrary() const
    {
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        writePackage(m_package, kGroups);
    }

    static void writePackage(const QString &path, int groups)
    {
        const qstest::ProcessResult run = qstest::runProgram(kPeer,
            {QStringLiteral("write-loop"), path, QString::number(groups), QStringLiteral("1"), QStringLiteral("1")});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }

    // How long a whole run of the peer with `args` takes here, in milliseconds.
    int timeWholeRun(const QStringList &args) const
    {
        QElapsedTimer timer;
        timer.start();
        const qstest::ProcessResult run = qstest::runProgram(QStringLiteral("env"), peer(args));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return int(timer.elapsed());
    }

    // Runs the peer with `args` and kills it at a random instant of a run that takes `runMs`: the first half starts
    // the process and loads, and a few kills come after it ended.
    void runAndKillWithin(const QStringList &args, int runMs)
    {
        qstest::Program running;
        ASSERT_TRUE(running.start(QStringLiteral("env"), peer(args), {}, false));
        QThread::usleep(std::uniform_int_distribution<int>(runMs * 500, runMs * 1100)(m_random));
        running.kill();
    }

    // Runs the peer with `args` and kills it a random 0 to 3 ms after `started` holds (or when it ends first).
    void runAndKill(const QStringList &args, const std::function<bool()> &started)
    {
        qstest::Program running;
        ASSERT_TRUE(running.start(QStringLiteral("env"), peer(args), {}, false));
        EXPECT_TRUE(waitFor(started, 30000)) << "the peer never got there";
        QThread::usleep(std::uniform_int_distribution<int>(0, 3000)(m_random));
        running.kill();
    }

    // How many groups a later start loads.
    qsizetype groupsAtALaterStart() const
    {
        const qstest::ProcessResult read
            = qstest::runProgram(QStringLiteral("env"), peer({QStringLiteral("read"), QStringLiteral("--json")}));
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        return QJsonDocument::fromJson(read.out).object().value(QStringLiteral("groups")).toArray().size();
    }
    // What a later start loads: the whole library.
    void expectLaterStartLoadsTheLibrary() const { EXPECT_EQ(groupsAtALaterStart(), kGroups); }

    QTemporaryDir m_home;
    QString m_package;
    QString m_folder;
    std::mt19937 m_random;
};

// The conversion writes the single file, then takes the package away: killed while it does, the package is whole
// or gone, never half removed (a later start would take what is left of it for the library).
TEST_F(VLQSSettingsKilledPeerTest, KilledWhileConvertingToTheSingleFile)
{
    const QString single = m_folder + QStringLiteral("/Settings.quillspinner");
    int converted = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        writeLibrary();
        runAndKill({QStringLiteral("convert")}, [&] { return QFileInfo::exists(single); });
        const Check after = check({m_package, single});
        ASSERT_EQ(after.states.size(), 2);
        if (after.states.at(0) == QStringLiteral("absent")) {
            EXPECT_EQ(after.states.at(1), QStringLiteral("whole"));
            ++converted;
        } else {
            EXPECT_EQ(after.states.at(0), QStringLiteral("whole"));
        }
        expectLaterStartLoadsTheLibrary();
    }
    std::printf("%d of %d kills after the package was taken away\n", converted, kRounds);
}

// A backup is built under a hidden name beside its destination: killed, it leaves no backup or a whole one, and the
// next backup into that folder (under another name) removes what the killed one left.
TEST_F(VLQSSettingsKilledPeerTest, KilledWhileBackingUp)
{
    writeLibrary();
    QTemporaryDir backups;
    ASSERT_TRUE(backups.isValid());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("Backup %1.quillspinnersettings").arg(round);
        const QString backup = backups.filePath(name);
        // Its hidden folder is being filled.
        runAndKill({QStringLiteral("backup"), backup}, [&] {
            return !QDir(backups.path())
                        .entryList({QLatin1Char('.') + name + u'*'}, QDir::AllEntries | QDir::Hidden)
                        .isEmpty()
                || QFileInfo::exists(backup);
        });
        const Check after = check({backup});
        EXPECT_TRUE(after.states.value(0) == QStringLiteral("absent") || after.states.value(0) == "whole")
            << after.states.value(0).toStdString();
        EXPECT_EQ(check({m_package}).states, QStringList {QStringLiteral("whole")});

        const QString next = backups.filePath(QStringLiteral("Next %1.quillspinnersettings").arg(round));
        const qstest::ProcessResult run
            = qstest::runProgram(QStringLiteral("env"), peer({QStringLiteral("backup"), next}));
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const Check done = check({next});
        EXPECT_EQ(done.states, QStringList {QStringLiteral("whole")});
        EXPECT_TRUE(done.hidden.isEmpty()) << done.hidden.join(u' ').toStdString();
        QDir(next).removeRecursively();
    }
    expectLaterStartLoadsTheLibrary();
}

// A restore replaces the library with the backup's in one step: killed at any instant, a later start finds the old
// library or the backup's, whole.
TEST_F(VLQSSettingsKilledPeerTest, KilledWhileRestoring)
{
    constexpr int kBackupGroups = 7;
    QTemporaryDir backups;
    ASSERT_TRUE(backups.isValid());
    const QString backup = backups.filePath(QStringLiteral("Backup.quillspinnersettings"));
    writePackage(backup, kBackupGroups);
    writeLibrary();
    const int runMs = timeWholeRun({QStringLiteral("restore"), backup});
    int restored = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        writeLibrary();
        runAndKillWithin({QStringLiteral("restore"), backup}, runMs);
        const bool old = check({m_package}).states == QStringList {QStringLiteral("whole")};
        if (!old) {
            EXPECT_EQ(check({m_package}, kBackupGroups).states, QStringList {QStringLiteral("whole")});
            ++restored;
        }
        EXPECT_EQ(groupsAtALaterStart(), old ? kGroups : kBackupGroups);
        EXPECT_EQ(check({backup}, kBackupGroups).states, QStringList {QStringLiteral("whole")}) << "the backup changed";
    }
    std::printf("%d of %d kills after the library was restored\n", restored, kRounds);
}

// A load writes nothing the library needs, and the reset after a failed load sets the library aside in one step:
// killed during either, the library is whole where it was, or whole where it was set aside.
TEST_F(VLQSSettingsKilledPeerTest, KilledWhileLoadingOrResetting)
{
    writeLibrary();
    const int readMs = timeWholeRun({QStringLiteral("read")});
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        runAndKillWithin({QStringLiteral("read")}, readMs);
        EXPECT_EQ(check({m_package}).states, QStringList {QStringLiteral("whole")});
    }
    expectLaterStartLoadsTheLibrary();

    const int resetMs = timeWholeRun({QStringLiteral("reset")});
    int setAside = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        writeLibrary();
        runAndKillWithin({QStringLiteral("reset")}, resetMs);
        const QStringList aside = QDir(m_folder).entryList(
            {QStringLiteral("*.quillspinnerbackup")}, QDir::AllEntries | QDir::NoDotAndDotDot);
        if (aside.isEmpty()) {
            EXPECT_EQ(check({m_package}).states, QStringList {QStringLiteral("whole")});
            continue;
        }
        ++setAside;
        ASSERT_EQ(aside.size(), 1) << aside.join(u' ').toStdString();
        EXPECT_EQ(check({m_folder + u'/' + aside.first()}).states, QStringList {QStringLiteral("whole")});
        EXPECT_EQ(check({m_package}).states, QStringList {QStringLiteral("absent")});
    }
    std::printf("%d of %d kills after the library was set aside\n", setAside, kRounds);
}

} // namespace
