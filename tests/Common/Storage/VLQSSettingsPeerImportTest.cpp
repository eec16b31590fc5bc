// settings_peer import: files of each format imported by a process that loads, saves and leaves as the application
// does, read back by another; and that process killed at random instants.

#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

// Runs settings_peer as a separate process on a temporary home and judges it by what it leaves on
// disk. Each test starts from a package of two groups written by this process, lets the peer
// import fixture files, and reads the outcome back through a second peer process and through
// plistlib. The library passes from one process to the next only through the files under that
// home. The kill test carries an expected library from kill to kill, because an import that got as
// far as saving adds one more group to it.
const QString kPeer = qstest::programPath(QStringLiteral("settings_peer"));

// Writes the import fixtures into the folder given: property lists through plistlib, texts as bytes.
const QString kWriteFixtures = QStringLiteral(R"(
import os, plistlib, sys
folder = sys.argv[1]
def text(name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
def plist(name, value):
    with open(os.path.join(folder, name), 'wb') as f:
        plistlib.dump(value, f)
text('notes.txt', 'tx1,From text\n'.encode())
text('comma.csv', 'cs1,From CSV,A label\r\ncs2,Second\r\n'.encode())
text('tabs.tsv', 'ts1\tFrom, TSV\n'.encode('utf-16'))
plist('export.plist', {'groupInfo': {'groupName': 'Exported'},
    'snippetsQS2': [{'abbreviation': 'ex1', 'plainText': 'From the export', 'label': 'Exported label',
                     'uuidString': 'DE000000-0000-4000-9000-000000000001'}]})
plist('typinator.plist', {'Abbreviations': [{'Abbreviation': 'tp1 ', 'Expansion': 'Year {YYYY}', 'Case': 'match'}]})
plist('entries.plist', {'entries': [{'abbr': 'en1', 'exp': 'From entries'}]})
plist('clips.typeit4me', {'Clippings': [{'Abbreviation': 'ti1', 'Plain Text': 'From \u2318 here'}]})
plist('nothing.plist', {'other': 1})
text('words.csv', 'w1,First word\nw2,Second word\n'.encode())
)");

// Parses every file of the package, the keyboard file and the group-list proxy under the home with plistlib.
// Prints {"problems": [files missing or not parsed], "proxy": [the proxy's group names]}.
const QString kParseAll = QStringLiteral(R"(
import json, os, plistlib, sys
package, home = sys.argv[1], sys.argv[2]
problems, proxy = [], []
paths = [os.path.join(package, n) for n in os.listdir(package) if not n.startswith('.')]
beside = {}
for root, dirs, files in os.walk(home):
    beside.update({n: os.path.join(root, n) for n in files if n in ('Keyboard.quillspinner', 'Groups.proxy')})
for name in ('Keyboard.quillspinner', 'Groups.proxy'):
    if name not in beside:
        problems.append('no ' + name)
for p in paths + list(beside.values()):
    try:
        with open(p, 'rb') as f:
            root = plistlib.load(f)
        if p.endswith('Groups.proxy'):
            proxy = root['groupsList']
    except Exception as e:
        problems.append('%s: %s' % (os.path.relpath(p, home), e))
print(json.dumps({'problems': problems, 'proxy': proxy}))
)");

// Holds only what the tests compare. The uuidString that the peer also prints for a snippet is not
// taken over, so a different identifier does not fail a comparison.
struct Snippet
{
    QString abbreviation;
    QString plainText;
    QString label;
    bool operator==(const Snippet &) const = default;
};

struct Group
{
    QString name;
    QList<Snippet> snippets;
    // QList compares element by element, so snippets in another order make the groups unequal, and
    // lists of groups in another order as well.
    bool operator==(const Group &) const = default;
};

// gtest prints a Group with this when a comparison fails. It finds the operator by the type's
// namespace, so it has to stay in the same one as Group. The words group prints as "words [
// w1=First word () w2=Second word () ]".
std::ostream &operator<<(std::ostream &out, const Group &group)
{
    out << group.name.toStdString() << " [";
    for (const Snippet &snippet : group.snippets)
        out << " " << snippet.abbreviation.toStdString() << "=" << snippet.plainText.toStdString() << " ("
            << snippet.label.toStdString() << ")";
    return out << " ]";
}

class VLQSSettingsPeerImportTest : public ::testing::Test
{
protected:
    // A fatal failure here, also one raised inside writePackage(), makes gtest skip the test body,
    // so no test runs on a half-made home.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_fixtures.isValid());
        const qstest::ProcessResult written = qstest::runPython(kWriteFixtures, {}, {m_fixtures.path()});
        ASSERT_TRUE(written.ok()) << written.err.toStdString();
        writePackage();
    }
    // The controller belongs to the whole test process, so the groups writePackage() installed
    // would otherwise still be there for the next test.
    void TearDown() override { qspeer::clearLibrary(*VLQSSnippetsController::snippetsController()); }

    QString package() const { return qspeer::packageUnder(m_home.path()); }
    QString fixture(const QString &name) const { return m_fixtures.filePath(name); }
    // settings_peer with QUILLSPINNER_HOME set to the test's folder (env replaces the test's own).
    QStringList peerCommand(const QStringList &args) const
    {
        // env takes NAME=value words up to the first word that is none and runs that one, so the
        // assignment has to come before the program.
        return QStringList {QStringLiteral("QUILLSPINNER_HOME=") + m_home.path(), kPeer} + args;
    }

    // Two groups of one snippet, written by our manager where the load looks.
    void writePackage()
    {
        VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
        // The counts here and the groups in initialLibrary() have to agree: two groups with one
        // snippet each.
        qspeer::installLibrary(store, 2, 1);
        const platform::Error error = qspeer::writeWholePackage(store, package());
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    }

    // Waits for the peer to end and hands back its exit code and output. The kill test needs a
    // process it can interrupt, so it starts one itself with peerCommand().
    qstest::ProcessResult peer(const QStringList &args) const
    {
        return qstest::runProgram(QStringLiteral("env"), peerCommand(args));
    }

    // Turns the names into paths in the fixture folder without looking whether the files exist; a
    // test passes missing.csv to see how the peer takes that.
    qstest::ProcessResult import(const QStringList &names) const
    {
        QStringList args {QStringLiteral("import")};
        for (const QString &name : names)
            args.append(fixture(name));
        return peer(args);
    }

    // The library as a fresh process loads it.
    QList<Group> library() const
    {
        // The exit code is only expected, not asserted: output that is not JSON gives an empty
        // list, and the caller's comparison then fails too.
        const qstest::ProcessResult read = peer({QStringLiteral("read"), QStringLiteral("--json")});
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        QList<Group> groups;
        for (const QJsonValue &group : QJsonDocument::fromJson(read.out)[QStringLiteral("groups")].toArray()) {
            Group each {group[QStringLiteral("name")].toString(), {}};
            for (const QJsonValue &snippet : group[QStringLiteral("snippets")].toArray())
                each.snippets.append({snippet[QStringLiteral("abbreviation")].toString(),
                    snippet[QStringLiteral("plainText")].toString(), snippet[QStringLiteral("label")].toString()});
            groups.append(each);
        }
        return groups;
    }

    // What installLibrary(store, 2, 1) makes, as read back. The labels are null strings here and
    // empty ones after reading; QString treats the two as equal.
    static QList<Group> initialLibrary()
    {
        return {{QStringLiteral("Group 0"), {{QStringLiteral("g0s0"), qspeer::snippetText(0, 0), {}}}},
            {QStringLiteral("Group 1"), {{QStringLiteral("g1s0"), qspeer::snippetText(1, 0), {}}}}};
    }

    // The group that words.csv becomes. The file has no group name in it, so the name is the
    // file's own without the extension, and rows of two columns give empty labels.
    static Group words()
    {
        return {QStringLiteral("words"),
            {{QStringLiteral("w1"), QStringLiteral("First word"), {}},
                {QStringLiteral("w2"), QStringLiteral("Second word"), {}}}};
    }

    // The proxy list stays empty when Groups.proxy is missing or cannot be parsed, and problems
    // then has an entry for it.
    struct Parsed
    {
        QStringList problems;
        QStringList proxy;
    };
    // What plistlib makes of the package, the keyboard file and the proxy.
    Parsed parsed() const
    {
        // The script catches the failure of each file and lists it under problems, so a run that
        // is not ok means the script itself stopped, for example because there is no package
        // folder.
        const qstest::ProcessResult run = qstest::runPython(kParseAll, {}, {package(), m_home.path()});
        EXPECT_TRUE(run.ok()) << run.err.toStdString();
        const QJsonDocument json = QJsonDocument::fromJson(run.out);
        Parsed result;
        for (const QJsonValue &problem : json[QStringLiteral("problems")].toArray())
            result.problems.append(problem.toString());
        for (const QJsonValue &name : json[QStringLiteral("proxy")].toArray())
            result.proxy.append(name.toString());
        return result;
    }

    QMap<QString, QByteArray> packageFiles() const { return qspeer::filesIn(package()); }

    QTemporaryDir m_home;
    QTemporaryDir m_fixtures;
};

TEST_F(VLQSSettingsPeerImportTest, EachFormatBecomesAGroupInFileOrder)
{
    // The order of the names matters: the groups are expected in the order of the arguments, after
    // the two that were there.
    const qstest::ProcessResult run = import({QStringLiteral("notes.txt"), QStringLiteral("comma.csv"),
        QStringLiteral("tabs.tsv"), QStringLiteral("export.plist"), QStringLiteral("typinator.plist"),
        QStringLiteral("entries.plist"), QStringLiteral("clips.typeit4me")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    QList<Group> expected = initialLibrary();
    expected += QList<Group> {{QStringLiteral("notes"), {{QStringLiteral("tx1"), QStringLiteral("From text"), {}}}},
        {QStringLiteral("comma"),
            {{QStringLiteral("cs1"), QStringLiteral("From CSV"), QStringLiteral("A label")},
                {QStringLiteral("cs2"), QStringLiteral("Second"), {}}}},
        {QStringLiteral("tabs"), {{QStringLiteral("ts1"), QStringLiteral("From, TSV"), {}}}},
        {QStringLiteral("Exported"),
            {{QStringLiteral("ex1"), QStringLiteral("From the export"), QStringLiteral("Exported label")}}},
        {QStringLiteral("typinator"), {{QStringLiteral("tp1"), QStringLiteral("Year %Y"), {}}}},
        {QStringLiteral("entries"), {{QStringLiteral("en1"), QStringLiteral("From entries"), {}}}},
        {QStringLiteral("clips"), {{QStringLiteral("ti1"), QStringLiteral("From %clipboard here"), {}}}}};
    const QList<Group> loaded = library();
    // Asserted before the loop, which would otherwise index past the end of a shorter list.
    // Comparing group by group then shows which one differs.
    ASSERT_EQ(loaded.size(), expected.size());
    for (qsizetype g = 0; g < expected.size(); ++g)
        EXPECT_EQ(loaded[g], expected[g]);
    // The exit sequence wrote the keyboard file and the proxy.
    const Parsed files = parsed();
    EXPECT_EQ(files.problems, QStringList());
    QStringList names;
    for (const Group &group : expected)
        names.append(group.name);
    EXPECT_EQ(files.proxy, names);
}

TEST_F(VLQSSettingsPeerImportTest, AFileThatGivesNoGroupIsNamedAndTheOthersAreAdded)
{
    const qstest::ProcessResult run = import({QStringLiteral("nothing.plist"), QStringLiteral("words.csv")});
    // One file without a group is enough for exit code 1, although the other file is imported and
    // saved.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(fixture(QStringLiteral("nothing.plist")).toUtf8())) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("words.csv")) << run.err.toStdString();
    EXPECT_EQ(library(), initialLibrary() + QList<Group> {words()});

    // Nothing to import at all: nothing is written.
    const QMap<QString, QByteArray> before = packageFiles();
    // The snapshot already holds the words group from the first import. No fixture is written as
    // missing.csv, so one file gives no group and the other cannot be opened.
    const qstest::ProcessResult none = import({QStringLiteral("nothing.plist"), QStringLiteral("missing.csv")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains("missing.csv")) << none.err.toStdString();
    EXPECT_EQ(packageFiles(), before);
}

TEST_F(VLQSSettingsPeerImportTest, SettingsThatDoNotLoadAreLeftAlone)
{
    // Past reading: the index and every group file.
    for (const QString &name :
        QDir(package()).entryList({QStringLiteral("index_*"), QStringLiteral("group_*")}, QDir::Files)) {
        QFile file(package() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><plist><dict><key>broken");
    }
    // Taken after the damage, so the broken bytes themselves must survive. A peer that went on
    // with an empty library and saved the words group into it would change them.
    const QMap<QString, QByteArray> before = packageFiles();
    const qstest::ProcessResult run = import({QStringLiteral("words.csv")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("did not load")) << run.err.toStdString();
    EXPECT_EQ(packageFiles(), before);
}

// Ten kills a round, in rounds of their own so that a loaded machine stays within a test's time.
class VLQSSettingsPeerImportKillTest : public VLQSSettingsPeerImportTest, public ::testing::WithParamInterface<int>
{ };

TEST_P(VLQSSettingsPeerImportKillTest, KilledWhileImportingLeavesTheOldLibraryOrTheNewGroupWhole)
{
    const int kills = 10;
    // The seed is drawn first and set again so that the trace can show it with a failure. The
    // delays follow from the seed and from the measured run time together.
    std::mt19937 random(std::random_device {}());
    const unsigned seed = random();
    random.seed(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);

    // One whole run tells how long an import takes here; the kills fall within that.
    QElapsedTimer timer;
    timer.start();
    // This import is saved as well, so the expected library starts with three groups: the two
    // initial ones and words.
    ASSERT_EQ(import({QStringLiteral("words.csv")}).exitCode, 0);
    // The delay is drawn in microseconds from a quarter of this time to a tenth beyond it. With a
    // run of 80 ms that is 20000 to 88000, so 20 to 88 ms.
    const int runMs = int(timer.elapsed());
    QList<Group> expected = initialLibrary() + QList<Group> {words()};
    ASSERT_EQ(library(), expected);

    int added = 0;
    for (int kill = 0; kill < kills; ++kill) {
        qstest::Program importer;
        ASSERT_TRUE(importer.start(
            QStringLiteral("env"), peerCommand({QStringLiteral("import"), fixture(QStringLiteral("words.csv"))})));
        // The first quarter starts the process and loads; a few kills come after it ended.
        QThread::usleep(std::uniform_int_distribution<int>(runMs * 250, runMs * 1100)(random));
        importer.kill();

        const QList<Group> after = library();
        // Two outcomes pass: the library as it was, or the same with one more whole words group. A
        // group with only w1 in it equals neither and fails below.
        if (after == expected + QList<Group> {words()}) {
            expected = after;
            ++added;
        } else {
            EXPECT_EQ(after, expected) << "kill " << kill;
            // Going on from what was found keeps one bad kill from being reported again after each
            // later one.
            expected = after;
        }
        // The first whole run left a keyboard file and a proxy, so both must still exist and
        // parse. Names in the package that start with a dot are not parsed.
        EXPECT_EQ(parsed().problems, QStringList()) << "kill " << kill;
    }
    // A count near none or near all of the kills tells that they fell mostly on one side of the
    // save.
    std::printf("%d kills in runs of %d ms, %d of them after the group was saved\n", kills, runMs, added);
}

// Gives five tests of ten kills, 50 in all. The parameter is not read; it only makes separate
// tests, each with a home and a seed of its own.
INSTANTIATE_TEST_SUITE_P(Rounds, VLQSSettingsPeerImportKillTest, ::testing::Range(0, 5));

} // namespace
