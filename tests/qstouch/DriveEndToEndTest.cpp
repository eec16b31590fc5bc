// The application driven by a step file (qstouch_drive) on a small library on disk, as the tests of its screens and
// the tools that sync with it use it: what a step file says, what a failing step reports, and what reaches the disk.

#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"
#include "tests/tools/RunningQstouch.h"
#include "tests/tools/qstouch_drive/StepFile.h"
#include "tests/tools/qstouch_drive/StepRunner.h"

#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Services/System/UrlOpener.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using qsdrive::Step;
using qsdrive::StepFile;

TEST(DriveStepFileTest, ReadsStepsAsWrittenAndRefusesMistakesWithTheirLine)
{
    QString error;
    const std::optional<QList<Step>> steps = StepFile::parse(
        QStringLiteral(
            "# a comment\n\n  tap-row \"Best regards\"\r\n!expect Gone\nanswer OK \"\" \"say \\\"hi\\\" \\\\ \"\n"
            "type \"Grüße\\n\"\nwait-for Work 5\n"),
        &error);
    ASSERT_TRUE(steps) << error.toStdString();
    ASSERT_EQ(steps->size(), 5);
    EXPECT_EQ(steps->at(0).line, 3);
    EXPECT_EQ(steps->at(0).verb, "tap-row");
    EXPECT_EQ(steps->at(0).arguments, QStringList {"Best regards"});
    EXPECT_FALSE(steps->at(0).mustFail);
    EXPECT_EQ(steps->at(1).text, "!expect Gone");
    EXPECT_TRUE(steps->at(1).mustFail);
    EXPECT_EQ(steps->at(1).arguments, QStringList {"Gone"});
    // Empty arguments count; only \" and \\ are escapes in quotes.
    EXPECT_EQ(steps->at(2).arguments, QStringList({"OK", "", "say \"hi\" \\ "}));
    EXPECT_EQ(steps->at(3).arguments, QStringList {"Grüße\\n"});
    EXPECT_EQ(steps->at(4).arguments, QStringList({"Work", "5"}));

    const struct
    {
        const char *text;
        const char *error;
    } mistakes[] = {
        {"expect a\ntap-rows X\n", "2: no step is called \"tap-rows\""},
        {"back now\n", "1: \"back\" takes 0 arguments, not 1"},
        {"\n\nmove-row X\n", "3: \"move-row\" takes 2 arguments, not 1"},
        {"wait-for a 1 2\n", "1: \"wait-for\" takes 1 to 2 arguments, not 3"},
        {"answer\n", "1: \"answer\" takes 1 or more arguments, not 0"},
        {"expect \"open\n", "1: a quote is not closed"},
        {"!\n", "1: no step after \"!\""},
    };
    for (const auto &mistake : mistakes) {
        QString why;
        EXPECT_FALSE(StepFile::parse(QString::fromUtf8(mistake.text), &why)) << mistake.text;
        EXPECT_EQ(why, QString::fromUtf8(mistake.error));
    }
}

const QString kDriver = qstest::programPath(QStringLiteral("qstouch_drive"));
const QString kLeakSuppressions
    = QStringLiteral("LSAN_OPTIONS=suppressions=") + qstest::sourcePath(QStringLiteral("tests/lsan-desktop.supp"));

class DriveEndToEndTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(kDriver.isEmpty());
        ASSERT_TRUE(scratch.isValid());
        const QString written
            = qstest::writeLibrary(qspeer::packageUnder(home), scratch.filePath(QStringLiteral("writer")), 3, 2);
        ASSERT_TRUE(written.isEmpty()) << written.toStdString();
        ASSERT_EQ(qstest::skipIntroduction(home), QString());
        // A person looks at the pictures where QS_SCREENSHOT_DIR says; else they are only checked.
        screens = qEnvironmentVariable("QS_SCREENSHOT_DIR", scratch.filePath(QStringLiteral("screens")));
    }

    QString stepFile(const QByteArray &steps)
    {
        const QString path = scratch.filePath(QStringLiteral("run.steps"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(steps);
        return path;
    }

    // Runs the driver to its end on the library.
    qstest::ProcessResult drive(const QByteArray &steps, const QStringList &options = {})
    {
        return qstest::runProgram(kDriver,
            options + QStringList {QStringLiteral("--screens"), screens, stepFile(steps)}, {}, {kLeakSuppressions});
    }

    // The snippets on disk with this abbreviation, read as another process reads the library.
    int snippetsOnDisk(const QString &abbreviation)
    {
        const qstest::ProcessResult peer = qstest::runProgram(
            qstest::programPath(QStringLiteral("settings_peer")), {QStringLiteral("read"), QStringLiteral("--json")});
        EXPECT_EQ(peer.exitCode, 0) << peer.err.toStdString();
        int found = 0;
        for (const QJsonValue &group :
            QJsonDocument::fromJson(peer.out).object().value(QStringLiteral("groups")).toArray())
            for (const QJsonValue &snippet : group.toObject().value(QStringLiteral("snippets")).toArray())
                found += snippet.toObject().value(QStringLiteral("abbreviation")).toString() == abbreviation;
        return found;
    }

    // The library on disk as another process reads it.
    QJsonObject libraryOnDisk()
    {
        const qstest::ProcessResult peer = qstest::runProgram(
            qstest::programPath(QStringLiteral("settings_peer")), {QStringLiteral("read"), QStringLiteral("--json")});
        EXPECT_EQ(peer.exitCode, 0) << peer.err.toStdString();
        return QJsonDocument::fromJson(peer.out).object();
    }
    QStringList groupsOnDisk()
    {
        QStringList names;
        for (const QJsonValue &group : libraryOnDisk().value(QStringLiteral("groups")).toArray())
            names << group.toObject().value(QStringLiteral("name")).toString();
        return names;
    }

    // Serves the folder `files` of the scratch space on 127.0.0.1; its address, empty when it did not start.
    QString serveGroupFile(const QString &name)
    {
        QDir folder(scratch.filePath(QStringLiteral("files")));
        QFile group(QStringLiteral(":/defaults/Default.quillspinner"));
        if (!folder.mkpath(QStringLiteral(".")) || !group.copy(folder.filePath(name)))
            return {};
        if (!server.start(QStringLiteral(QS_PYTHON3),
                {QStringLiteral("-c"),
                    QStringLiteral("import http.server, os, sys\n"
                                   "os.chdir(sys.argv[1])\n"
                                   "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
                                   "    def log_message(self, *args): pass\n"
                                   "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)\n"
                                   "print('PORT %d' % server.server_address[1], flush=True)\n"
                                   "server.serve_forever()\n"),
                    folder.path()}))
            return {};
        const int port = server.readPort();
        return port > 0 ? QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(name) : QString();
    }

    // The name of the group that holds the snippet with this abbreviation on disk; empty when none does.
    QString groupOnDisk(const QString &abbreviation)
    {
        const qstest::ProcessResult peer = qstest::runProgram(
            qstest::programPath(QStringLiteral("settings_peer")), {QStringLiteral("read"), QStringLiteral("--json")});
        EXPECT_EQ(peer.exitCode, 0) << peer.err.toStdString();
        for (const QJsonValue &group :
            QJsonDocument::fromJson(peer.out).object().value(QStringLiteral("groups")).toArray()) {
            for (const QJsonValue &snippet : group.toObject().value(QStringLiteral("snippets")).toArray()) {
                if (snippet.toObject().value(QStringLiteral("abbreviation")).toString() == abbreviation)
                    return group.toObject().value(QStringLiteral("name")).toString();
            }
        }
        return QString();
    }

    const QString home = platform::HomeDirectory::path();
    QTemporaryDir scratch;
    QString screens;
    qstest::Program server;
};

// The steps that add the group at `address` from the group list, with a network to do it on.
QByteArray addViaURL(const QString &address)
{
    return "network wifi\n"
           "tap-bar +\n"
           "answer \"Add via URL\"\n"
           "wait-for \"Enter URL of group:\"\n"
           "answer OK \""
        + address.toUtf8()
        + "\"\n"
          "wait-gone \"Add Snippet Group\" 60\n";
}

QString defaultsFile(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("Library/Preferences/com.veltoworks.qstouch.plist"));
}

// The plain notes in the application's defaults (a formatted one is stored as an archive), as Python's plistlib
// reads the file.
QStringList notesOnDisk(const QString &home)
{
    const qstest::ProcessResult read = qstest::runPython(
        QStringLiteral("import plistlib, sys\n"
                       "with open(sys.argv[1], 'rb') as f: notes = plistlib.load(f).get('savedScrapList', [])\n"
                       "print('\\x1e'.join(note['string'] for note in notes if 'string' in note), end='')\n"),
        {}, {defaultsFile(home)});
    EXPECT_EQ(read.exitCode, 0) << read.err.constData();
    return QString::fromUtf8(read.out).split(QChar(0x1e));
}

TEST_F(DriveEndToEndTest, WalksIntoAGroupAndStopsAtTheFirstStepThatFailsWithWhatTheWindowShows)
{
    const qstest::ProcessResult run = drive("# the library's groups, then one of them\n"
                                            "tap-bar Groups\n"
                                            "wait-for \"row \\\"Group 2\\\"\"\n"
                                            "expect-not \"Group 7\"\n"
                                            "!tap-row \"No such group\"\n"
                                            "shot groups-tablet\n"
                                            "tap-row \"Group 1\"\n"
                                            "wait-for \"bar \\\"Group 1\\\" back\"\n"
                                            "expect \"Not on screen\"\n"
                                            "shot never-taken\n");
    EXPECT_EQ(run.exitCode, 1) << run.out.constData() << run.err.constData();
    const QString report = QString::fromUtf8(run.out);
    EXPECT_TRUE(report.startsWith(QStringLiteral("run.steps:9: expect \"Not on screen\"\n"
                                                 "  \"Not on screen\" does not show\nwindow:\nwindow 1024x768")))
        << run.out.constData();
    EXPECT_TRUE(report.contains(QStringLiteral("bar \"Group 1\" back \"‹ Back\""))) << run.out.constData();

    EXPECT_FALSE(QImage(QDir(screens).filePath(QStringLiteral("groups-tablet.png"))).isNull());
    EXPECT_FALSE(QFileInfo::exists(QDir(screens).filePath(QStringLiteral("never-taken.png"))));
    // Its sockets and data are its own, private, under the library's home.
    struct stat runtime;
    ASSERT_EQ(stat(QFile::encodeName(qsdrive::StepRunner::runtimeFolder(home)).constData(), &runtime), 0);
    EXPECT_EQ(runtime.st_mode & 0777, 0700u);
}

TEST_F(DriveEndToEndTest, OnAPhoneGoesBackAndQuitEndsTheRunBeforeTheStepsAfterIt)
{
    // A first launch on a phone opens the notes, one step above the groups, typing into the welcome; the notes
    // show no back button: Escape ends the typing and their toggle key goes back.
    const qstest::ProcessResult run = drive("wait-for \"bar \\\"Compose\\\"\"\n"
                                            "key Escape\n"
                                            "key Ctrl+T\n"
                                            "wait-for \"row \\\"Group 1\\\"\"\n"
                                            "shot groups-phone\n"
                                            "tap-row \"Group 1\"\n"
                                            "wait-for \"bar \\\"Group 1\\\"\"\n"
                                            "back\n"
                                            "wait-for \"row \\\"Group 0\\\"\"\n"
                                            "quit\n"
                                            "expect \"Never there\"\n",
        {QStringLiteral("--phone")});
    EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
    const QImage shot(QDir(screens).filePath(QStringLiteral("groups-phone.png")));
    EXPECT_EQ(shot.size(), QSize(390, 844));
}

// The library emptied; the driver runs `steps` while a later launch of qstouch hands it a request on its own runtime
// folder, as a link would, to make a snippet in the new group "Driven". Its exit status and report.
qstest::ProcessResult driveWithRequest(DriveEndToEndTest &test, const QByteArray &steps)
{
    qstest::ProcessResult result;
    const QString emptied
        = qstest::writeLibrary(qspeer::packageUnder(test.home), test.scratch.filePath(QStringLiteral("emptier")), 0, 0);
    EXPECT_TRUE(emptied.isEmpty()) << emptied.toStdString();
    qstest::Program driver;
    if (!driver.start(
            kDriver, {QStringLiteral("--screens"), test.screens, test.stepFile(steps)}, {kLeakSuppressions}, false))
        return result;
    const qstest::ScopedEnvironment sameRuntime(
        {{"XDG_RUNTIME_DIR", QFile::encodeName(qsdrive::StepRunner::runtimeFolder(test.home))}});
    // Once it listens: a launch that finds nobody would run an instance of its own.
    bool listening = false;
    for (QDeadlineTimer deadline(60000); !listening && !deadline.hasExpired(); usleep(100000))
        listening = platform::UrlOpener::activate(QStringLiteral("qstouch"));
    EXPECT_TRUE(listening) << "the driver did not listen for other launches";
    if (!listening)
        return result;
    const qstest::ProcessResult launch = qstest::runProgram(qstest::programPath(QStringLiteral("qstouch")),
        {QStringLiteral("qstouch-xc://x-callback-url/create?abbr=zzdrive&snippet=made%20driving&group=Driven")}, {},
        {kLeakSuppressions});
    EXPECT_EQ(launch.exitCode, 0) << launch.err.constData();
    while (const std::optional<QByteArray> line = driver.readLine(120000))
        result.out += *line + '\n';
    result.exitCode = driver.wait();
    return result;
}

// The user is asked and allows it; going to the background leaves the change on disk, so a kill right after loses
// nothing.
TEST_F(DriveEndToEndTest, AChangeMadeBeforeGoingToTheBackgroundIsOnDiskWhenKilledRightAfter)
{
    const qstest::ProcessResult run = driveWithRequest(*this,
        "tap-bar Groups\n"
        "wait-for \"Add a Snippet?\" 100\n"
        "shot add-question-tablet\n"
        "answer Add\n"
        "wait-for \"row \\\"Driven\\\"\"\n"
        "background\n"
        "kill\n"
        "expect \"Never there\"\n");
    EXPECT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(snippetsOnDisk(QStringLiteral("zzdrive")), 1);
}

// Made while the settings folder cannot be written, the change stays on screen and reaches the disk at the next
// background once writes work again.
TEST_F(DriveEndToEndTest, AChangeMadeWhileSavesFailReachesTheDiskOnceTheyWork)
{
    const qstest::ProcessResult run = driveWithRequest(*this,
        "tap-bar Groups\n"
        "saves fail\n"
        "wait-for \"Add a Snippet?\" 100\n"
        "answer Add\n"
        "wait-for \"row \\\"Driven\\\"\"\n"
        "background\n"
        "foreground\n"
        "expect \"row \\\"Driven\\\"\"\n"
        "saves work\n"
        "background\n"
        "kill\n");
    EXPECT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(snippetsOnDisk(QStringLiteral("zzdrive")), 1);
}

// A snippet moved to another group just before going to the background is there on disk when the process is killed
// right after.
TEST_F(DriveEndToEndTest, AMoveJustBeforeGoingToTheBackgroundIsOnDiskWhenKilledRightAfter)
{
    const qstest::ProcessResult run = drive("tap-bar Groups\n"
                                            "wait-for \"row \\\"Group 0\\\"\"\n"
                                            "tap-row \"Group 0\"\n"
                                            "wait-for \"row \\\"g0s1\\\"\"\n"
                                            "tap-row g0s1\n"
                                            "wait-for \"Move, Preview]\"\n"
                                            "tap-bar Move\n"
                                            "wait-for \"row \\\"Group 2\\\"\"\n"
                                            "shot move-tablet\n"
                                            "tap-row \"Group 2\"\n"
                                            "wait-gone \"Move Snippet\"\n"
                                            "background\n"
                                            "kill\n");
    EXPECT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(groupOnDisk(QStringLiteral("g0s1")), QStringLiteral("Group 2"));
}

} // namespace

namespace {

// A user's path on a tablet: a note in which an abbreviation expands, kept and reopened (after a new launch too), a
// predefined group and one from an address served on this machine; all of it on disk, read by other programs.
TEST_F(DriveEndToEndTest, ANoteWithAnExpansionIsKeptAndAddedGroupsReachTheDisk)
{
    const QString address = serveGroupFile(QStringLiteral("Team.quillspinner"));
    ASSERT_FALSE(address.isEmpty());
    const QByteArray expanded = "into another app.\\n\\nsnippet 0 of group 1";
    qstest::ProcessResult run = drive("wait-for \"bar \\\"Notes\\\"\"\n"
                                      "focus Note\n"
                                      "key Ctrl+End\n"
                                      "type \"\\n\\ng1s0 \"\n"
                                      "wait-for \""
        + expanded
        + "\"\n"
          "key Ctrl+N\n"
          "wait-for \"0 chars\"\n"
          "type \"Second note\"\n"
          "wait-for \"row \\\"Second note\\\"\"\n"
          "tap-row \"Welcome to Quillspinner!\"\n"
          "wait-for \""
        + expanded
        + "\"\n"
          "shot notes-reopened-tablet\n"
          "key Ctrl+T\n"
          "wait-for \"row \\\"Group 2\\\"\"\n"
          "tap-bar +\n"
          "answer \"Add Predefined\"\n"
          "wait-for \"row \\\"Sample Snippets\\\"\"\n"
          "shot predefined-tablet\n"
          "tap-row \"Sample Snippets\"\n"
          "wait-gone \"Add Snippet Group\"\n"
        + addViaURL(address)
        + "expect \"row \\\"Sample Snippets\\\"\"\n"
          // The sheet goes when the download ends; the group reaches the list after the store adds it.
          "wait-for \"row \\\"Team\\\"\" 30\n"
          "shot groups-added-tablet\n"
          "quit\n");
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    const QStringList groups = groupsOnDisk();
    EXPECT_TRUE(groups.contains(QStringLiteral("Sample Snippets"))) << qPrintable(groups.join(','));
    EXPECT_TRUE(groups.contains(QStringLiteral("Team"))) << qPrintable(groups.join(','));
    // Both typed in the default style: plain notes.
    const QStringList notes = notesOnDisk(home);
    EXPECT_TRUE(notes.contains(QStringLiteral("Second note"))) << qPrintable(notes.join('|'));
    EXPECT_EQ(notes.filter(QStringLiteral("another app.\n\nsnippet 0 of group 1")).size(), 1)
        << qPrintable(notes.join('|'));

    // A later launch (past the second, which offers the tips) shows the notes it left, and the groups.
    const qstest::ProcessResult later
        = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                           "with open(sys.argv[1], 'rb') as f: defaults = plistlib.load(f)\n"
                                           "defaults['TimeOpening'] = '2'\n"
                                           "with open(sys.argv[1], 'wb') as f: plistlib.dump(defaults, f)\n"),
            {}, {defaultsFile(home)});
    ASSERT_EQ(later.exitCode, 0) << later.err.constData();
    run = drive("key Ctrl+T\n"
                "wait-for \"bar \\\"Notes\\\"\"\n"
                "tap-row \"Welcome to Quillspinner!\"\n"
                "wait-for \""
        + expanded
        + "\"\n"
          "expect \"row \\\"Second note\\\"\"\n"
          "key Ctrl+T\n"
          "wait-for \"row \\\"Team\\\"\"\n"
          "quit\n");
    EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
}

// While the settings folder cannot be written, a setting and a downloaded group stay on screen, the user is told
// once, and both reach the disk once writes work again.
TEST_F(DriveEndToEndTest, ASettingAndADownloadedGroupMadeWhileSavesFailAreToldAndReachTheDiskLater)
{
    const QString address = serveGroupFile(QStringLiteral("Team.quillspinner"));
    ASSERT_FALSE(address.isEmpty());
    const qstest::ProcessResult run = drive("wait-for \"bar \\\"Notes\\\"\"\n"
                                            "key Ctrl+T\n"
                                            "wait-for \"row \\\"Group 2\\\"\"\n"
                                            "saves fail\n"
                                            "tap-bar Settings\n"
                                            "wait-for \"row \\\"Ignore Case\\\"\"\n"
                                            "switch \"Ignore Case\" off\n"
                                            "wait-for \"alert \\\"Changes Not Saved\\\"\" 60\n"
                                            "shot changes-not-saved-tablet\n"
                                            "answer OK\n"
                                            "tap-bar Done\n"
                                            "wait-gone \"row \\\"Ignore Case\\\"\"\n"
        + addViaURL(address)
        + "background\n"
          "foreground\n"
          "wait-for \"row \\\"Team\\\"\" 30\n"
          "expect-not \"Changes Not Saved\"\n"
          "saves work\n"
          "background\n"
          "kill\n");
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    const QStringList groups = groupsOnDisk();
    EXPECT_TRUE(groups.contains(QStringLiteral("Team"))) << qPrintable(groups.join(','));
    EXPECT_EQ(libraryOnDisk().value(QStringLiteral("settings")).toObject().value(QStringLiteral("IgnoreCase")),
        QJsonValue(false));
}

} // namespace
