// qsexpand run as a process on a library that Python's plistlib wrote.
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the command-line tool qsexpand as a separate process and checks its standard output, error
// text and exit code. A Python script writes a property list library into a temporary folder, and
// the fixture then records that folder's state. The tests start the tool through the fixture's run
// helpers, which give it a fixed time zone, locale and home, and read the answer as plain text or
// JSON. After the test body the folder is compared with the recorded state, so a test that adds a
// file there must record the state again. One test also listens on a private D-Bus daemon for the
// signal an expansion posts.
const QString kWriteLibrary = QStringLiteral(R"py(
import plistlib, sys
snippets = [('ttyl', 'talk to %|you later'), ('dt', '%Y-%m-%d %H:%M'), ('cb', '[%clipboard]'), ('ref', '<%snippet:ttyl%>'),
            ('fill', 'Dear %filltext:name=Full Name%!%|'), ('none', '')]
# Each level holds the next twice: far past the size limit.
snippets += [('s%d' % i, '%%snippet:s%d%%%%snippet:s%d%%' % (i + 1, i + 1)) for i in range(30)] + [('s30', '0123456789')]
library = {
    'Snippets Imported': True,
    'groupsQS2': [{'groupName': 'Words', 'uuidString': 'A0000000-0000-4000-8000-000000000000', 'expandAfterMode': 0,
                   'snippetUUIDs': ['A0000000-0000-4000-8000-%012d' % i for i in range(1, len(snippets) + 1)]}],
    'snippetsQS2': [{'abbreviation': a, 'plainText': t, 'uuidString': 'A0000000-0000-4000-8000-%012d' % i}
                    for i, (a, t) in enumerate(snippets, 1)],
}
# Scripts, one of which takes its engine down.
scripts = [('js', "Quillspinner.appendOutput('ran ' + Quillspinner.triggeringAbbreviation)"),
           ('cyc', "var a = ['x']; a.push(a); a.join(',')")]
for i, (a, t) in enumerate(scripts, len(snippets) + 1):
    uid = 'A0000000-0000-4000-8000-%012d' % i
    library['groupsQS2'][0]['snippetUUIDs'].append(uid)
    library['snippetsQS2'].append({'abbreviation': a, 'plainText': t, 'uuidString': uid, 'snippetType': 4})
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(library, f)
)py");

// Collects what arrives on the bus. It has a slot and Q_OBJECT inside a .cpp file, which is why
// the .moc file is included at the end.
class Listener : public QObject
{
    Q_OBJECT
public:
    QStringList heard;

public Q_SLOTS:
    // Taking the whole QDBusMessage lets the slot receive the signal whatever its arguments are. A
    // signal without arguments would still be recorded, as an empty string, and so would still
    // upset the count.
    void notify(const QDBusMessage &message) { heard.append(message.arguments().value(0).toString()); }
};

// Keeps two temporary folders apart: the home, where the tool and the tests may write, and the
// library's folder, whose contents must stay the same. Both are made anew for each test.
class QsexpandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_dir.isValid());
        m_library = m_dir.filePath(QStringLiteral("Settings.quillspinner"));
        const qstest::ProcessResult written = qstest::runPython(kWriteLibrary, {}, {m_library});
        ASSERT_TRUE(written.ok()) << written.err.constData();
        // Must come after the script has written the library, or TearDown would report the library
        // itself as a change.
        m_before = listing();
    }
    void TearDown() override
    {
        // Nothing written beside the library, and the library itself untouched.
        EXPECT_EQ(listing(), m_before);
    }

    // Every file under the library's folder with its size, time and contents.
    QStringList listing() const
    {
        QStringList entries;
        // QDir sorts by name by default, so two listings of an unchanged folder come out in the
        // same order and can be compared as lists.
        for (const QFileInfo &info : QDir(m_dir.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            QFile file(info.filePath());
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            // The modification time shows up a rewrite that leaves the same bytes; Base64 turns
            // arbitrary contents into text that fits in a string.
            entries.append(QStringLiteral("%1 %2 %3 %4")
                               .arg(info.fileName())
                               .arg(info.size())
                               .arg(info.lastModified().toMSecsSinceEpoch())
                               .arg(QString::fromLatin1(bytes.toBase64())));
        }
        return entries;
    }

    // The tool in New York, in English, under a home of its own and, each run, a login of its own (the general
    // pasteboard of one run is not the next one's clipboard); `environment` adds to that.
    qstest::ProcessResult run(const QStringList &args, const QStringList &environment = {}) const
    {
        // The counter goes up before use, so the runs of one test get runtime-1, runtime-2 and so
        // on.
        const QString runtime = m_home.filePath(QStringLiteral("runtime-%1").arg(++m_runs));
        QDir().mkdir(runtime);
        // A runtime directory has to be accessible to its owner alone, and mkdir by itself leaves
        // the mode to the umask.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The env program reads assignments up to the first argument that is not one and runs that
        // as the command, so the order here matters. The extra assignments come after the fixed
        // ones and therefore win over them when they name the same variable.
        return qstest::runProgram(QStringLiteral("env"),
            QStringList {QStringLiteral("QUILLSPINNER_HOME=") + m_home.path(),
                QStringLiteral("XDG_RUNTIME_DIR=") + runtime, QStringLiteral("TZ=America/New_York"),
                QStringLiteral("LC_ALL=en_US.UTF-8")}
                + environment + QStringList {qstest::programPath(QStringLiteral("qsexpand"))} + args);
    }
    // Puts the test library in front of the arguments. Cases that need another library, or none,
    // call run directly.
    qstest::ProcessResult runOnLibrary(const QStringList &args, const QStringList &environment = {}) const
    {
        return run(QStringList {QStringLiteral("--library"), m_library} + args, environment);
    }
    // Output that is not a JSON object gives an empty object, whose values are undefined, so the
    // comparisons with expected values fail instead of crashing.
    static QJsonObject json(const qstest::ProcessResult &result)
    {
        return QJsonDocument::fromJson(result.out).object();
    }

    QTemporaryDir m_home;
    // Mutable because run is const yet has to number its runtime directories.
    mutable int m_runs = 0;
    QTemporaryDir m_dir;
    QString m_library;
    // The state TearDown expects; a test that puts its own file beside the library must take it
    // again.
    QStringList m_before;
};

TEST_F(QsexpandTest, ExpandsEachWay)
{
    struct Case
    {
        QStringList args;
        QString text;
        // A default QJsonValue is null, which differs from the undefined value of a missing key:
        // the tool has to write "cursor" and "clipboard" even when they have nothing to say.
        QJsonValue cursor;
        int strokes;
        QJsonValue clipboard;
    };
    // The caret mark in ttyl stands after "talk to ", so the cursor is 8, and the nine characters
    // of "you later" follow it: 17 - 8 = 9 strokes, expected for --typed alone. In ref the leading
    // "<" moves the cursor to 9. With --end the cursor counts from the start of the expansion, so
    // it stays 8 although "note " comes before it. With --text it is null even though ttyl has a
    // mark. The date is given in UTC and comes out in New York time, five hours behind in
    // February: 23:30 becomes 18:30.
    const QList<Case> cases {
        {{QStringLiteral("ttyl")}, QStringLiteral("talk to you later"), 8, 0, QJsonValue()},
        {{QStringLiteral("ref")}, QStringLiteral("<talk to you later>"), 9, 0, QJsonValue()},
        {{QStringLiteral("--typed"), QStringLiteral("so ttyl")}, QStringLiteral("talk to you later"), 8, 9,
            QJsonValue()},
        {{QStringLiteral("--end"), QStringLiteral("note ttyl")}, QStringLiteral("note talk to you later"), 8, 0,
            QJsonValue()},
        // The group expands after whitespace only: nothing expands, the text comes back.
        {{QStringLiteral("--end"), QStringLiteral("notettyl")}, QStringLiteral("notettyl"), QJsonValue(), 0,
            QJsonValue()},
        {{QStringLiteral("--text"), QStringLiteral("ttyl, cb"), QStringLiteral("--clipboard"), QStringLiteral("C")},
            QStringLiteral("talk to you later, [C]"), QJsonValue(), 0, QStringLiteral("C")},
        {{QStringLiteral("--date"), QStringLiteral("2024-02-29T23:30:00Z"), QStringLiteral("dt")},
            QStringLiteral("2024-02-29 18:30"), QJsonValue(), 0, QJsonValue()},
    };
    for (const Case &c : cases) {
        // Names the arguments of the failing case, as the checks below are shared by all of them.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const qstest::ProcessResult result = runOnLibrary(c.args + QStringList {QStringLiteral("--json")});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        const QJsonObject object = json(result);
        EXPECT_EQ(object.value("text").toString(), c.text);
        EXPECT_EQ(object.value("cursor"), c.cursor);
        EXPECT_EQ(object.value("cursorPosStrokes").toInt(), c.strokes);
        EXPECT_EQ(object.value("clipboard"), c.clipboard);
        EXPECT_TRUE(object.value("keyPresses").isArray());
        EXPECT_EQ(object.value("hasFillins"), QJsonValue(false));
    }
    // Without --json, the text alone.
    const qstest::ProcessResult plain = runOnLibrary({QStringLiteral("ttyl")});
    EXPECT_EQ(plain.out, QByteArray("talk to you later\n"));
}

TEST_F(QsexpandTest, ScriptsRunAndOneThatBreaksItsEngineExpandsToItsException)
{
    // The script appends "ran " and the abbreviation that triggered it, here js.
    const qstest::ProcessResult script = runOnLibrary({QStringLiteral("js")});
    EXPECT_EQ(script.exitCode, 0) << script.err.constData();
    EXPECT_EQ(script.out, QByteArray("ran js\n"));
    const qstest::ProcessResult broken = runOnLibrary({QStringLiteral("cyc")});
    // A script's failure is not the tool's: the exception's text is the expansion, on standard
    // output, with exit code 0.
    EXPECT_EQ(broken.exitCode, 0) << broken.err.constData();
    EXPECT_TRUE(broken.out.startsWith("JavaScript Exception: ")) << broken.out.constData();
}

TEST_F(QsexpandTest, WritesAndFillsForms)
{
    // Written under the home, since a page beside the library would fail the check in TearDown.
    const QString page = QDir(m_home.path()).filePath(QStringLiteral("form.html"));
    const qstest::ProcessResult form
        = runOnLibrary({QStringLiteral("fill"), QStringLiteral("--form"), page, QStringLiteral("--json")});
    ASSERT_EQ(form.exitCode, 0) << form.err.constData();
    QJsonObject object = json(form);
    // Unfilled, the field leaves the placeholder %%0 in the text, and its description is entry 0
    // of fillFields.
    EXPECT_EQ(object.value("text").toString(), QStringLiteral("Dear %%0!"));
    EXPECT_EQ(object.value("hasFillins"), QJsonValue(true));
    const QJsonObject field = object.value("fillFields").toArray().at(0).toObject();
    EXPECT_EQ(field.value("type"), QJsonValue(QStringLiteral("text")));
    EXPECT_EQ(field.value("variableName"), QJsonValue(QStringLiteral("Full Name")));
    // The snippet gives the field a name but no length, so 20 is the tool's own default.
    EXPECT_EQ(field.value("variableLength"), QJsonValue(20));
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Insert fill-in: fill</title>"))) << qPrintable(html);
    // The page holds the name encoded once. Submitting encodes its percent sign again as %25,
    // which turns Full%20Name into the Full%2520Name used below.
    EXPECT_TRUE(html.contains(QStringLiteral("name=\"Full%20Name\""))) << qPrintable(html);

    // The query as the form submits it: the name encoded twice.
    const qstest::ProcessResult filled = runOnLibrary({QStringLiteral("fill"), QStringLiteral("--fill"),
        QStringLiteral("Full%2520Name=Ada+L%C3%A9"), QStringLiteral("--json")});
    ASSERT_EQ(filled.exitCode, 0) << filled.err.constData();
    object = json(filled);
    EXPECT_EQ(object.value("text").toString(), QStringLiteral("Dear Ada Lé!"));
    EXPECT_EQ(object.value("filledValues").toObject().value("Full Name"), QJsonValue(QStringLiteral("Ada Lé")));
    // The mark follows the exclamation mark, so the cursor is at the end: 5 + 6 + 1 = 12. It
    // counts characters; in UTF-8 the é would make it 13 bytes.
    EXPECT_EQ(object.value("cursor"), QJsonValue(12));

    // An empty query is one empty entry: the field gets the empty value.
    const qstest::ProcessResult empty = runOnLibrary({QStringLiteral("fill"), QStringLiteral("--fill"), QString()});
    ASSERT_EQ(empty.exitCode, 0) << empty.err.constData();
    EXPECT_EQ(empty.out, QByteArray("Dear !\n"));

    // A name without an equals sign is refused, with an exit code of its own and nothing on
    // standard output.
    const qstest::ProcessResult bad
        = runOnLibrary({QStringLiteral("fill"), QStringLiteral("--fill"), QStringLiteral("Full%2520Name")});
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_EQ(bad.out, QByteArray());
    EXPECT_TRUE(bad.err.contains("Could not compute fillin text")) << bad.err.constData();

    // With fill-ins turned off, the field's name in parentheses takes its place.
    const qstest::ProcessResult off = runOnLibrary({QStringLiteral("--no-fill-ins"), QStringLiteral("fill")});
    EXPECT_EQ(off.out, QByteArray("Dear (Full Name)!\n"));
}

TEST_F(QsexpandTest, BadInputGetsItsExitCode)
{
    struct Case
    {
        QStringList args;
        int exitCode;
        QByteArray err;
    };
    // Never created, so the folder's listing stays the same.
    const QString missing = m_dir.filePath(QStringLiteral("missing.quillspinner"));
    // Exit code 1 means that no snippet matched, 2 that the arguments or the library could not be
    // used, and 4 that the expansion grew too large. The oversized s0 is tried as an abbreviation,
    // with --end and with --typed, because each way in has to stop at the limit. A date without an
    // offset is refused even though it is otherwise well formed.
    const QList<Case> cases {
        {{QStringLiteral("--library"), m_library, QStringLiteral("nope")}, 1, "No snippet for nope.\n"},
        {{QStringLiteral("--library"), m_library, QStringLiteral("--typed"), QStringLiteral("x zz")}, 1,
            "No snippet for x zz.\n"},
        {{QStringLiteral("--library"), m_library}, 2, "nothing to expand"},
        {{QStringLiteral("--library"), m_library, QStringLiteral("--bogus"), QStringLiteral("ttyl")}, 2, "--bogus"},
        {{QStringLiteral("--library"), m_library, QStringLiteral("a"), QStringLiteral("b")}, 2, "only one"},
        {{QStringLiteral("--library"), m_library, QStringLiteral("--date"), QStringLiteral("yesterday"),
             QStringLiteral("ttyl")},
            2, "yesterday"},
        {{QStringLiteral("--library"), m_library, QStringLiteral("--date"), QStringLiteral("2024-01-01T10:00:00"),
             QStringLiteral("ttyl")},
            2, "offset"},
        {{QStringLiteral("--library"), missing, QStringLiteral("ttyl")}, 2, missing.toUtf8()},
        {{QStringLiteral("--library"), m_library, QStringLiteral("s0")}, 4, "Expansion too large\n"},
        {{QStringLiteral("--library"), m_library, QStringLiteral("--end"), QStringLiteral("x s0")}, 4,
            "Expansion too large\n"},
        {{QStringLiteral("--library"), m_library, QStringLiteral("--typed"), QStringLiteral("s0")}, 4,
            "Expansion too large\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const qstest::ProcessResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.constData();
        // The expected text need only occur somewhere in the error output, so the wording around
        // it may change.
        EXPECT_TRUE(result.err.contains(c.err)) << result.err.constData();
        EXPECT_TRUE(result.out.isEmpty());
    }

    // A file that is no library: named with its error, left as it was.
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.quillspinner"));
    {
        // The inner block closes the file, which flushes it, before the listing is taken and the
        // tool reads it.
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a property list");
    }
    // Taken again to include the new file; TearDown then also proves that the tool left it alone.
    m_before = listing();
    const qstest::ProcessResult result = run({QStringLiteral("--library"), garbage, QStringLiteral("ttyl")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains(garbage.toUtf8())) << result.err.constData();
}

TEST_F(QsexpandTest, WholeStringPostsOneSignal)
{
    // A bus of the test's own keeps the signals of the user's session out of the count. Without
    // forking, the daemon stays the process that was started here.
    qstest::Program daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"}))
        << "dbus-daemon could not be started: install the dbus-daemon package (scripts/install-deps)";
    // The daemon prints its address as its first line, once it can be connected to.
    const std::optional<QByteArray> line = daemon.readLine(10000);
    ASSERT_TRUE(line);
    const QString address = QString::fromUtf8(*line).trimmed();
    // Qt keeps connections by name for the whole process and returns the existing one for a known
    // name, so the address makes this name unique.
    const QString connectionName = QStringLiteral("QsexpandTest ") + address;
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    ASSERT_TRUE(bus.isConnected()) << qPrintable(bus.lastError().message());
    Listener listener;
    // The empty service name accepts the signal from any sender, as the tool's name on the bus is
    // not known beforehand.
    ASSERT_TRUE(bus.connect(QString(), QStringLiteral("/com/quillspinner/SystemNotify"),
        QStringLiteral("com.quillspinner.SystemNotify"), QStringLiteral("Notify"), &listener,
        SLOT(notify(QDBusMessage))));
    // A round trip after the match rule, so the bus has it before the tool posts.
    const QDBusMessage ping = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << qPrintable(ping.errorMessage());

    // Points the tool at the private bus instead of the session's.
    const QStringList environment {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address};
    // Refused by the group's rule: nothing posted.
    EXPECT_TRUE(runOnLibrary({QStringLiteral("--end"), QStringLiteral("notettyl")}, environment).ok());
    const qstest::ProcessResult result
        = runOnLibrary({QStringLiteral("--end"), QStringLiteral("note ttyl"), QStringLiteral("--json")}, environment);
    ASSERT_TRUE(result.ok()) << result.err.constData();
    EXPECT_EQ(json(result).value("cursor"), QJsonValue(8));

    const QDeadlineTimer deadline(10000);
    // Signals reach the listener only while this thread's event loop runs, so the wait has to
    // process events.
    while (listener.heard.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Longer, so that a second signal would arrive too.
    const QDeadlineTimer settle(300);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Comparing the whole list checks the name and the count together. A signal from the refused
    // run above would show up here as an extra entry.
    EXPECT_EQ(listener.heard, QStringList {QStringLiteral("com.veltoworks.qstouch.expandedSnippet")});
    QDBusConnection::disconnectFromBus(connectionName);
}

} // namespace

#include "QsexpandTest.moc"
