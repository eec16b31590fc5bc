// Importing snippets from text, CSV and TSV lines, exports, other products' dictionaries and TypeIt4Me files.

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Time/DateFormatter.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using GroupPtr = VLQSSnippetsController::GroupPtr;

// Gives the one shared controller that all tests here work on. State left in it outlives a test,
// which is why the fixture installs a library before each test and clears it afterwards.
VLQSSnippetsController &store()
{
    return *VLQSSnippetsController::snippetsController();
}

// Each snippet as "abbreviation|plain text|label".
QStringList rows(const GroupPtr &group)
{
    // A missing group becomes the single row "(no group)", so a test may compare rows before it
    // asserts the pointer and still get a readable failure. A snippet without plain text shows as
    // "(none)", which keeps it apart from one whose text is empty.
    QStringList result;
    if (!group)
        return {QStringLiteral("(no group)")};
    for (const auto &snippet : group->snippets())
        result.append(QStringList {
            snippet->abbreviation(), snippet->plainText().value_or(QStringLiteral("(none)")), snippet->label()}
                          .join(QLatin1Char('|')));
    return result;
}

QStringList names(const VLQSSnippetsController::GroupList &groups)
{
    // The names keep the controller's group order, so comparing two lists also checks where a
    // group was put.
    QStringList result;
    for (const auto &group : groups)
        result.append(group->name());
    return result;
}

// Each test gets a fresh temporary folder for its input files and a library of two groups, "Group
// 0" and "Group 1", with one snippet each. Tests that count groups or snippets start from those
// numbers unless they install another library themselves.
class VLQSImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        qspeer::installLibrary(store(), 2, 1);
    }
    void TearDown() override { qspeer::clearLibrary(store()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        // The file is closed by its destructor on return, so the bytes are on disk before the
        // caller uses the path. Truncating lets a test write the same name again, as the loop over
        // "lines.csv" does. The check is an EXPECT because a fatal ASSERT cannot be used in a
        // function that returns a value.
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path(name);
    }
    // The bytes are UTF-8 without a byte order mark, which is the first of the encodings the
    // reader is tested with.
    QString writeText(const QString &name, const QString &text) const { return write(name, text.toUtf8()); }
    QString writePlist(const QString &name, const QVariantMap &plist) const
    {
        return write(name, platform::PropertyList::writeXml(plist));
    }
    // With localCopy true the result is a writable group whose snippets get fresh UIDs. With false
    // it stands for a subscription and cannot be written to.
    static GroupPtr import(const QString &file, bool localCopy = true)
    {
        return store().appendSnippetsFromFile(file, 0, localCopy);
    }

    // importSnippetsFromFiles inside a transaction, as the group list runs it.
    static std::optional<QStringList> importInTransaction(const QStringList &files, qsizetype index)
    {
        // Filled inside the callback and returned after it. It stays without a value when none of
        // the files could be imported, which is different from a list that is merely shorter than
        // the list of files.
        std::optional<QStringList> uids;
        store().exclusive([&] {
            // The transaction is opened before the import and completed after it within one
            // exclusive call, so the groups are inserted and the transaction closed before
            // exclusive() returns.
            store().beginSettingsTransaction();
            uids = store().importSnippetsFromFiles(files, 0, index);
            store().completeTransactionNoSave();
        });
        return uids;
    }

    // The folder and its files are deleted when the fixture object goes away, so the tests remove
    // nothing themselves.
    QTemporaryDir m_dir;
};

// With a tab in the line the commas stay in the text, so "abc\tHello, world" has the text "Hello,
// world" and no label. Without one, commas split, and "abc,Hello, world" gives the label " world"
// with its space kept. The abbreviation is trimmed, a fourth field is dropped, and a line with a
// single field makes no snippet.
TEST_F(VLQSImportTest, LinesSplitIntoFieldsByTheFirstSeparatorThatOccurs)
{
    // Where this separator occurs it ends the lines, and a plain newline becomes part of a field.
    // "a,1", the separator and "b,2\nc,3" give two snippets, the second with the text "2\nc" and
    // the label "3".
    const QString lineSeparator(QChar(0x2028));
    const struct
    {
        QString text;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("abc,Hello, world"), {QStringLiteral("abc|Hello| world")}},
        {QStringLiteral("abc\tHello, world"), {QStringLiteral("abc|Hello, world|")}},
        {QStringLiteral("one field\n\n  abc  ,x"), {QStringLiteral("abc|x|")}},
        {QStringLiteral("a,1\r\nb,2\r\n"), {QStringLiteral("a|1|"), QStringLiteral("b|2|")}},
        {QStringLiteral("a,1") + lineSeparator + QStringLiteral("b,2\nc,3"),
            {QStringLiteral("a|1|"), QStringLiteral("b|2\nc|3")}},
        {QStringLiteral("a,b,c,d"), {QStringLiteral("a|b|c")}},
        // A spreadsheet's manual line and page breaks stay breaks; other controls would make the library unsavable.
        {QStringLiteral("a,1") + QChar(0x0B) + u'b' + QChar(0x0C) + u'c' + QChar(1) + QStringLiteral(",l") + QChar(0),
            {QStringLiteral("a|1\nb\nc|l")}},
        {QString(), {}},
    };
    for (const auto &testCase : cases) {
        // The same file is rewritten for each case, so the group name, taken from the file name
        // without its extension, stays "lines" throughout.
        const GroupPtr group = import(writeText(QStringLiteral("lines.csv"), testCase.text));
        // Holds for the empty text too: a readable file with nothing in it gives a group without
        // snippets, not a null group.
        ASSERT_TRUE(group) << testCase.text.toStdString();
        EXPECT_EQ(group->name(), QStringLiteral("lines"));
        EXPECT_EQ(rows(group), testCase.expected) << testCase.text.toStdString();
    }
}

TEST_F(VLQSImportTest, TextFilesDecodeAsUtf8ByteOrderMarkOrMacRoman)
{
    // One Python run writes every file.
    const QString text = QStringLiteral("'caf\\u00e9,na\\u00efve caf\\u00e9\\r\\n'");
    // Each entry is a label, then ": ", then a Python expression for the bytes. Entry number i
    // becomes the file "i.txt", so the order here ties the files to the checks below, and the
    // unmarked UTF-16 entry has to stay last.
    const QStringList cases = {
        QStringLiteral("utf8: ") + text + QStringLiteral(".encode('utf-8')"),
        QStringLiteral("utf8 mark: ") + text + QStringLiteral(".encode('utf-8-sig')"),
        QStringLiteral("utf16 le: b'\\xff\\xfe' + ") + text + QStringLiteral(".encode('utf-16-le')"),
        QStringLiteral("utf16 be: b'\\xfe\\xff' + ") + text + QStringLiteral(".encode('utf-16-be')"),
        QStringLiteral("utf32 le: b'\\xff\\xfe\\x00\\x00' + ") + text + QStringLiteral(".encode('utf-32-le')"),
        QStringLiteral("utf32 be: b'\\x00\\x00\\xfe\\xff' + ") + text + QStringLiteral(".encode('utf-32-be')"),
        QStringLiteral("mac roman: ") + text + QStringLiteral(".encode('mac_roman')"),
        // UTF-16 without a mark is not valid UTF-8 either: read byte by byte as Mac Roman, never guessed at.
        QStringLiteral("utf16 unmarked: '\\u00e9\\u4e2d'.encode('utf-16-le')"),
    };
    QString script = QStringLiteral("import sys, os\n");
    // The files are opened in binary mode so that Python writes the encoded bytes unchanged.
    // section() with a start of 1 takes everything after the first ": ", which leaves just the
    // expression.
    for (int i = 0; i < cases.size(); ++i)
        script += QStringLiteral("open(os.path.join(sys.argv[1], '%1.txt'), 'wb').write(%2)\n")
                      .arg(i)
                      .arg(cases.at(i).section(QStringLiteral(": "), 1));
    // The temporary folder reaches the script as sys.argv[1].
    const qstest::ProcessResult run = qstest::runPython(script, {}, {m_dir.path()});
    ASSERT_TRUE(run.ok()) << run.err.toStdString();

    // The last field is the empty label. The CR LF at the end of each text must not show up in it
    // or in the text before it.
    const QString expected = QString::fromUtf8("café|naïve café|");
    // Stops one short of the end, because the last file is the unmarked UTF-16 one, which does not
    // decode to this text.
    for (int i = 0; i + 1 < cases.size(); ++i)
        EXPECT_EQ(rows(import(path(QStringLiteral("%1.txt").arg(i)))), QStringList {expected})
            << cases.at(i).toStdString();
    // The two characters are the bytes E9 00 2D 4E in little-endian order. Read one by one as Mac
    // Roman, E9 is U+00C8, 00 stays a null character, and 2D 4E is "-N". The decoder is called
    // directly because the line reader would drop the control character.
    EXPECT_EQ(VLQSSnippetsController::fileContentString(path(QStringLiteral("%1.txt").arg(cases.size() - 1)), nullptr),
        QString(QChar(0xC8)) + QChar(0) + QStringLiteral("-N"));

    // A file that cannot be opened gives a null string and sets the error, and the import built on
    // it returns no group. An empty file, by contrast, still gives a group.
    platform::Error error;
    EXPECT_TRUE(VLQSSnippetsController::fileContentString(path(QStringLiteral("missing.txt")), &error).isNull());
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(import(path(QStringLiteral("missing.csv"))));
}

TEST_F(VLQSImportTest, ReaderIsChosenByNameAndContent)
{
    // The same list of one snippet is used under several names below, so a different result can
    // come only from the name or the line ends.
    const QVariantMap exported {{QStringLiteral("snippetsQS2"),
        QVariantList {QVariantMap {{QStringLiteral("abbreviation"), QStringLiteral("pl")},
            {QStringLiteral("plainText"), QStringLiteral("from plist")}}}}};
    // Kept in a variable because the loop below needs these exact bytes again, once under another
    // name and once with other line ends.
    const QByteArray xml = platform::PropertyList::writeXml(exported);
    EXPECT_EQ(rows(import(write(QStringLiteral("a.txt"), xml))), QStringList {QStringLiteral("pl|from plist|")});
    EXPECT_EQ(rows(import(write(QStringLiteral("a.text"), xml))), QStringList {QStringLiteral("pl|from plist|")});

    // Not sniffed: the upper-case extension, and CR LF line ends; both are read as lines of text.
    for (const QString &file : {write(QStringLiteral("a.TXT"), xml),
             write(QStringLiteral("crlf.txt"), QByteArray(xml).replace("\n", "\r\n"))}) {
        const GroupPtr group = import(file);
        ASSERT_TRUE(group);
        // The key tag turns up as the whole text field of a row, so the XML was split into fields
        // like any other text. The full rows are not compared, since they depend on how the
        // property list writer lays out its lines.
        EXPECT_TRUE(rows(group).join(QLatin1Char('\n')).contains(QStringLiteral("|<key>snippetsQS2</key>|")))
            << rows(group).join(QLatin1Char('\n')).toStdString();
    }

    // With the lower-case extension the markup is removed first and "abc,def" is split. With the
    // upper-case one the raw characters are split at the comma, so the markup ends up inside the
    // abbreviation and the closing brace inside the text.
    const QByteArray rtf = "{\\rtf1\\ansi abc,def}";
    EXPECT_EQ(rows(import(write(QStringLiteral("doc.rtf"), rtf))), QStringList {QStringLiteral("abc|def|")});
    EXPECT_EQ(
        rows(import(write(QStringLiteral("doc.RTF"), rtf))), QStringList {QStringLiteral("{\\rtf1\\ansi abc|def}|")});
    // The content has a comma and would make a snippet if it were read as plain lines. The empty
    // group shows that the extension commits the file to the RTF reader, with no fallback to text.
    const GroupPtr badRtf = import(write(QStringLiteral("bad.rtf"), "not rtf, at all"));
    ASSERT_TRUE(badRtf);
    EXPECT_TRUE(badRtf->snippets().isEmpty());

    // Anything else is taken for a TypeIt4Me file, which gives an empty group unless it is one.
    const GroupPtr other = import(write(QStringLiteral("notes.data"), "x,y"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->name(), QStringLiteral("notes"));
    EXPECT_TRUE(other->snippets().isEmpty());
    // A ".plist" that cannot be parsed gives no group at all, unlike the unknown extension just
    // above, which gives an empty one.
    EXPECT_FALSE(import(write(QStringLiteral("junk.plist"), "not a property list")));
}

TEST_F(VLQSImportTest, SingleSettingsFileImportsAsOneGroupOfAllItsSnippets)
{
    // Two groups of three snippets replace the fixture's library, so that the order across groups
    // can be checked as well as the count.
    qspeer::installLibrary(store(), 2, 3);
    QVariantMap blobs;
    store().exclusive([&] {
        // The settings stay locked while the blob is built and are unlocked in the same exclusive
        // call, so nothing is left locked for the import that follows.
        store().lockSettings();
        platform::Error error;
        blobs = store().v4BlobForSettings(&error, false);
        store().unlockSettingsNotifying(0);
        EXPECT_TRUE(error.isNull());
    });
    // The blob is the whole library as one file. The two groups' own names are given up, and the
    // single new group is named after the file.
    const GroupPtr group
        = import(write(QStringLiteral("Mine.quillspinner"), blobs.value(QStringLiteral("v4File")).toByteArray()));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), QStringLiteral("Mine"));
    ASSERT_EQ(group->snippets().size(), 6);
    // Groups are joined in order, so index 4 is 1 * 3 + 1: the second snippet of the second group.
    EXPECT_EQ(group->snippets().at(4)->plainText(), qspeer::snippetText(1, 1));
}

TEST_F(VLQSImportTest, DesktopExportGivesFreshUIDsToALocalCopyAndKeepsThemInASubscription)
{
    const GroupPtr source = store().snippetGroups().first();
    // Gives the exported group a setting of its own, so the test can see that more than the name
    // and the snippets survives the trip.
    source->setExpandAfterMode(2);
    const QString file = path(QStringLiteral("export.quillspinner"));
    ASSERT_TRUE(source->exportTo(file));
    const QString uid = source->snippets().first()->UIDString();

    const GroupPtr first = import(file);
    // The same file is read twice to show that fresh UIDs are made on each import. Were they
    // derived from the file, the two copies would share them.
    const GroupPtr second = import(file);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name(), source->name());
    EXPECT_EQ(first->expandAfterMode(), 2u);
    EXPECT_TRUE(first->writable());
    EXPECT_EQ(rows(first), rows(source));
    EXPECT_NE(first->snippets().first()->UIDString(), uid);
    EXPECT_NE(first->snippets().first()->UIDString(), second->snippets().first()->UIDString());

    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    // The same bytes with localCopy false: the snippets keep the UIDs of the export, and the group
    // cannot be written to. The name passed in is "x".
    const GroupPtr subscription
        = store().appendSnippetsFromDictionaryData(read.readAll(), 0, false, QStringLiteral("x"));
    ASSERT_TRUE(subscription);
    EXPECT_FALSE(subscription->writable());
    EXPECT_EQ(subscription->snippets().first()->UIDString(), uid);
    EXPECT_EQ(subscription->snippets().first()->group(), subscription);

    // Neither a property list whose root is an array nor a dictionary without a known key is taken
    // for a library, and both give a null group.
    EXPECT_FALSE(store().appendSnippetsFromDictionaryData("<plist><array/></plist>", 0, true, QStringLiteral("x")));
    EXPECT_FALSE(store().appendSnippetsFromDictionary({{QStringLiteral("other"), 1}}, 0, true, QStringLiteral("x")));
}

TEST_F(VLQSImportTest, ImportedGroupsGoInAtTheIndexInFileOrder)
{
    // The third path was never written. It must be passed over without leaving a gap or changing
    // the order of the files around it.
    const QStringList files = {writeText(QStringLiteral("new 1.csv"), QStringLiteral("n1,one")),
        writeText(QStringLiteral("new 2.txt"), QStringLiteral("n2,two")), path(QStringLiteral("unreadable.csv")),
        writeText(QStringLiteral("new 3.tsv"), QStringLiteral("n3\tthree"))};
    // An index past the end, such as 10 with two groups, appends just as kInsertAtEnd does. With
    // index 1 the three new groups stand between the two old ones, still in file order.
    const struct
    {
        qsizetype index;
        QStringList expected;
    } cases[] = {
        {1,
            {QStringLiteral("Group 0"), QStringLiteral("new 1"), QStringLiteral("new 2"), QStringLiteral("new 3"),
                QStringLiteral("Group 1")}},
        {10,
            {QStringLiteral("Group 0"), QStringLiteral("Group 1"), QStringLiteral("new 1"), QStringLiteral("new 2"),
                QStringLiteral("new 3")}},
        {VLQSSnippetsController::kInsertAtEnd,
            {QStringLiteral("Group 0"), QStringLiteral("Group 1"), QStringLiteral("new 1"), QStringLiteral("new 2"),
                QStringLiteral("new 3")}},
        {0,
            {QStringLiteral("new 1"), QStringLiteral("new 2"), QStringLiteral("new 3"), QStringLiteral("Group 0"),
                QStringLiteral("Group 1")}},
    };
    for (const auto &testCase : cases) {
        // Starts each case from two groups again, since the groups imported by the case before
        // would otherwise still be there.
        qspeer::installLibrary(store(), 2, 1);
        const std::optional<QStringList> uids = importInTransaction(files, testCase.index);
        const auto groups = store().snippetGroups();
        EXPECT_EQ(names(groups), testCase.expected) << testCase.index;
        ASSERT_TRUE(uids);
        // Collected in the order of the store, so the comparison shows that the returned UIDs
        // follow the order of insertion and include nothing for the unreadable file.
        QStringList newUIDs;
        for (const auto &group : groups)
            if (group->name().startsWith(QStringLiteral("new")))
                newUIDs.append(group->uuidString());
        EXPECT_EQ(*uids, newUIDs);
    }
    // When no file at all can be read the result has no value, and the five groups of the last
    // case, two old and three new, stay as they were.
    EXPECT_FALSE(importInTransaction({path(QStringLiteral("unreadable.csv"))}, 0));
    EXPECT_EQ(store().snippetGroups().size(), 5);
}

TEST_F(VLQSImportTest, TheStoreFindsImportedSnippets)
{
    const qsizetype before = store().totalNumberOfSnippets();
    // Taken as a baseline, because the counter may already hold failures when the test starts.
    // Only a rise during the import matters.
    const int failures = platform::Assertion::failureCount();
    ASSERT_TRUE(importInTransaction({writeText(QStringLiteral("words.csv"), QStringLiteral("xyzzy,magic\nplugh,more"))},
        VLQSSnippetsController::kInsertAtEnd));
    EXPECT_EQ(platform::Assertion::failureCount(), failures);
    EXPECT_EQ(store().totalNumberOfSnippets(), before + 2);
    store().exclusive([&] {
        // The lookup is given longer text that ends in the abbreviation, and finds the snippet
        // there. A snippet that was added to its group but not indexed would not be found.
        const auto found = store().snippetsForAbbreviation(QStringLiteral("say xyzzy"), false);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first()->plainText(), QStringLiteral("magic"));
        // The snippet must point back to the inserted group, which is the last one because the
        // import was made at the end.
        EXPECT_EQ(found.first()->group(), store().snippetGroups().last());
    });
}

TEST_F(VLQSImportTest, TypinatorTokensBecomeMacrosAndAnyBadEntryRefusesTheWhole)
{
    // Builds one entry in the layout this reader expects. An empty caseMode leaves the "Case" key
    // out altogether.
    const auto entry = [](const QString &abbreviation, const QString &expansion, const QString &caseMode) {
        QVariantMap map {{QStringLiteral("Abbreviation"), abbreviation}, {QStringLiteral("Expansion"), expansion}};
        if (!caseMode.isEmpty())
            map.insert(QStringLiteral("Case"), caseMode);
        return map;
    };
    // Together these cover the date and time tokens, the trimming of the abbreviation and the four
    // outcomes for "Case". Short and long forms differ in the result: {MM} becomes %m but {M}
    // becomes %1m, and likewise {DD} becomes %d but {D} becomes %1d.
    const QVariantList entries {
        entry(QStringLiteral(" td "), QStringLiteral("Today is {WW}, {MM}/{DD}/{YYYY}"), QStringLiteral("ignore")),
        entry(QStringLiteral("tm"), QStringLiteral("{h24}:{m}:{s} {a} {h12} {YY} {NN} {N} {M} {W} {D}"),
            QStringLiteral("match")),
        entry(QStringLiteral("ap"), QStringLiteral("x"), QStringLiteral("apply")),
        entry(QStringLiteral("df"), QStringLiteral("y"), QStringLiteral("other")),
    };
    // The 3 passed here is the abbreviation mode for entries whose "Case" is not recognised.
    const GroupPtr group = store().appendSnippetsFromFile(
        writePlist(QStringLiteral("typinator.plist"), {{QStringLiteral("Abbreviations"), entries}}), 3, true);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), QStringLiteral("typinator"));
    EXPECT_EQ(rows(group),
        (QStringList {QStringLiteral("td|Today is %A, %m/%d/%Y|"),
            QStringLiteral("tm|%H:%M:%S %p %I %y %B %b %1m %a %1d|"), QStringLiteral("ap|x|"),
            QStringLiteral("df|y|")}));
    QList<qint32> modes;
    for (const auto &snippet : group->snippets())
        modes.append(snippet->storedAbbreviationMode());
    // In entry order: "ignore" gives 1, "match" gives 0, "apply" gives 2, and "other" falls back
    // to the 3 passed in.
    EXPECT_EQ(modes, (QList<qint32> {1, 0, 2, 3}));

    // This entry has a valid abbreviation and expansion, so its extra "Picture" key is what gets
    // it refused. The other bad entry has a number for its abbreviation and no expansion.
    QVariantMap picture = entry(QStringLiteral("pic"), QStringLiteral("p"), {});
    picture.insert(QStringLiteral("Picture"), QByteArray("png"));
    for (const QVariant &bad : {QVariant(picture), QVariant(QVariantMap {{QStringLiteral("Abbreviation"), 1}})}) {
        QVariantList withBad = entries;
        // The bad entry goes between good ones, so a reader that kept what it had converted up to
        // that point would return a group and fail the test.
        withBad.insert(1, bad);
        EXPECT_FALSE(store().appendSnippetsFromDictionary(
            {{QStringLiteral("Abbreviations"), withBad}}, 0, true, QStringLiteral("t")));
    }
}

TEST_F(VLQSImportTest, EntriesTokensBecomeDateMacros)
{
    using Style = platform::DateFormatter::Style;
    // The patterns depend on the locale of the machine, so they are computed here and not written
    // out. They must not be empty, or the two style cases would prove nothing.
    const QString shortDate = platform::DateFormatter(Style::Short, Style::None).pattern();
    const QString fullTime = platform::DateFormatter(Style::None, Style::Full).pattern();
    ASSERT_FALSE(shortDate.isEmpty());
    ASSERT_FALSE(fullTime.isEmpty());
    const struct
    {
        // Marks U+21E5 and U+21E4 enclose date adjustments, and U+2192 and U+2190 enclose a date
        // format or style. A closing U+2190 without its opening mark turns into a plain percent
        // sign, so "100" followed by it becomes "100%".
        QString expansion;
        // All adjustments of a text are gathered where the first one stood, so "1d" and a later
        // "-2h" give "%@+1D%-2h%" before " and ". Weeks are counted in days, so "2w" becomes +14D.
        // A missing number counts as 0, and an unknown unit letter is dropped while its number
        // stays, as "d7q" giving "+0D%+7" shows.
        QString expected;
    } cases[] = {
        {QStringLiteral("Due \u21e5-1d\u21e4%A"), QStringLiteral("Due %@-1D%%A")},
        {QStringLiteral("\u21e52w\u21e4"), QStringLiteral("%@+14D%")},
        {QStringLiteral("\u21e51d\u21e4 and \u21e5-2h\u21e4"), QStringLiteral("%@+1D%-2h% and ")},
        {QStringLiteral("\u21e53M1y5m9s2b\u21e4!"), QStringLiteral("%@+3M%+1Y%+5m%+9s%+2D%!")},
        {QStringLiteral("\u21e5d7q\u21e4"), QStringLiteral("%@+0D%+7%")},
        // No unit letter: the end mark is taken for one, and the scan runs on to the next.
        {QStringLiteral("\u21e55\u21e4x\u21e4y"), QStringLiteral("%@+5%+0%y")},
        {QStringLiteral("\u2192{dateStyle=1;}\u2190 \u2192{timeStyle=4;}\u2190"),
            QStringLiteral("%date:") + shortDate + QStringLiteral("% %date:") + fullTime + QLatin1Char('%')},
        {QStringLiteral("\u2192EEEE\u2190, 100\u2190"), QStringLiteral("%date:EEEE%, 100%")},
    };
    QVariantList entries;
    QStringList expected;
    // Both lists grow together, so the size before each append serves as the same number in the
    // abbreviation and in the expected row. The leading space stays in the result, as this reader
    // does not trim it. The expected text is filled in by the last arg() call, so no later call
    // can take a percent sign in it for a placeholder.
    for (const auto &testCase : cases) {
        entries.append(QVariantMap {{QStringLiteral("abbreviation"), QStringLiteral(" e%1").arg(entries.size())},
            {QStringLiteral("expansion"), testCase.expansion}});
        expected.append(QStringLiteral(" e%1|%2|").arg(expected.size()).arg(testCase.expected));
    }
    // The short keys, and entries lacking either part, skipped.
    entries.append(
        QVariantMap {{QStringLiteral("abbr"), QStringLiteral("s")}, {QStringLiteral("exp"), QStringLiteral("short")}});
    entries.append(QVariantMap {{QStringLiteral("abbr"), QStringLiteral("none")}});
    expected.append(QStringLiteral("s|short|"));

    const GroupPtr local
        = store().appendSnippetsFromDictionary({{QStringLiteral("entries"), entries}}, 0, true, QStringLiteral("e"));
    EXPECT_EQ(rows(local), expected);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->writable());
    // The same entries as a subscription: the conversion is shared, and the localCopy argument
    // decides whether the group can be written to.
    const GroupPtr subscribed
        = store().appendSnippetsFromDictionary({{QStringLiteral("entries"), entries}}, 0, false, QStringLiteral("e"));
    ASSERT_TRUE(subscribed);
    EXPECT_FALSE(subscribed->writable());
}

TEST_F(VLQSImportTest, UnterminatedDateAdjustmentFailsItsFileAloneInsideTheTransaction)
{
    // A good entry comes before the one under test, so a null result shows that one bad expansion
    // discards the whole dictionary and not just its own entry.
    const auto entries = [](const QString &expansion) {
        return QVariantMap {{QStringLiteral("entries"),
            QVariantList {QVariantMap {{QStringLiteral("abbreviation"), QStringLiteral("ok")},
                              {QStringLiteral("expansion"), QStringLiteral("fine")}},
                QVariantMap {{QStringLiteral("abbreviation"), QStringLiteral("bad")},
                    {QStringLiteral("expansion"), expansion}}}}};
    };
    // The text ends at a different point of the scan in each: after an end mark taken for the unit
    // letter, after the sign, after the digits, and right after the start mark.
    for (const QString &expansion : {QStringLiteral("\u21e55\u21e4"), QStringLiteral("x \u21e5-"),
             QStringLiteral("\u21e512"), QStringLiteral("\u21e5")}) {
        EXPECT_FALSE(store().appendSnippetsFromDictionary(entries(expansion), 0, true, QStringLiteral("u")))
            << expansion.toStdString();
    }
    const QString bad = writePlist(QStringLiteral("bad.plist"), entries(QStringLiteral("\u21e55\u21e4")));
    const QString good = writeText(QStringLiteral("good.csv"), QStringLiteral("g,good"));
    // The bad file comes first, so the good one is reached only if the failure is confined to its
    // own file.
    const std::optional<QStringList> uids = importInTransaction({bad, good}, VLQSSnippetsController::kInsertAtEnd);
    ASSERT_TRUE(uids);
    EXPECT_EQ(uids->size(), 1);
    EXPECT_EQ(names(store().snippetGroups()).last(), QStringLiteral("good"));
    // The failure happens while the transaction is open, so these two checks show that it was
    // still completed and that no lock was left behind.
    EXPECT_FALSE(store().isWithinTransaction());
    EXPECT_FALSE(store().settingsAreLocked());
}

TEST_F(VLQSImportTest, TypoListsAndOlderExports)
{
    // The typo is the key and its correction the value. QVariantMap sorts its keys, and " teh "
    // with its leading space sorts before "adn", so "teh" comes first in the result even though
    // the space is trimmed there.
    const QVariantMap typos {{QStringLiteral("modifications"),
        QVariantMap {{QStringLiteral("typos"),
            QVariantMap {{QStringLiteral("custom"),
                QVariantMap {{QStringLiteral(" teh "), QStringLiteral("the")},
                    {QStringLiteral("adn"), QStringLiteral("and")}}}}}}}};
    EXPECT_EQ(rows(store().appendSnippetsFromDictionary(typos, 0, true, QStringLiteral("t"))),
        (QStringList {QStringLiteral("teh|the|"), QStringLiteral("adn|and|")}));
    // Without the innermost "custom" dictionary there is nothing to read, and the result is a null
    // group, not an empty one.
    EXPECT_FALSE(store().appendSnippetsFromDictionary(
        {{QStringLiteral("modifications"), QVariantMap {{QStringLiteral("typos"), QVariantMap()}}}}, 0, true,
        QStringLiteral("t")));

    const QString oldUID = QStringLiteral("0000AAAA-0000-4000-8000-000000000001");
    const QVariantMap older {{QStringLiteral("Snippets"),
        QVariantList {QVariantMap {{QStringLiteral("Abbreviation"), QStringLiteral("ox")},
            {QStringLiteral("Plain Text"), QStringLiteral("a%<%^%-")}, {QStringLiteral("Label"), QStringLiteral("L")},
            {QStringLiteral("Mode"), 2}, {QStringLiteral("UUID"), oldUID}}}}};
    // Imported as a subscription, yet the UID in the file is not kept. In this older layout a
    // fresh one is made even then, unlike in the desktop export tested above.
    const GroupPtr group
        = store().appendSnippetsFromFile(writePlist(QStringLiteral("older.quillspbackup"), older), 0, false);
    EXPECT_EQ(rows(group), QStringList {QStringLiteral("ox|a%<%^%-|L")});
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), QStringLiteral("older"));
    EXPECT_FALSE(group->writable());
    const auto snippet = group->snippets().first();
    EXPECT_NE(snippet->UIDString(), oldUID);
    EXPECT_EQ(snippet->storedAbbreviationMode(), 2);
    // The dictionary has no key for this flag. It is set from the "%-" at the end of the text.
    EXPECT_TRUE(snippet->shouldAbandonDelimiter());
}

TEST_F(VLQSImportTest, FixupKeepsRouteMarkersOnceInTextOrder)
{
    const struct
    {
        QString text;
        QString expected;
        // In these cases the flag goes with "%-" in the text, and the retain flag below goes with
        // "%+". The other route markers set neither, as "x%<" shows.
        bool abandon;
        bool retain;
    } cases[] = {
        {QStringLiteral("ab%<%^%-"), QStringLiteral("ab%<%^%-"), true, false},
        {QStringLiteral("x%>%v%+"), QStringLiteral("x%>%v%+"), false, true},
        {QStringLiteral("x%<"), QStringLiteral("x%<"), false, false},
        {QStringLiteral("%|x%<"), QStringLiteral("%|x%<"), false, false},
        {QStringLiteral("100%%<"), QStringLiteral("100%%<"), false, false},
        {QStringLiteral("plain"), QStringLiteral("plain"), false, false},
    };
    for (const auto &testCase : cases) {
        const auto snippet = VLQSSnippet::create();
        // The text and the abbreviation are set before the fixup, since it works on what the
        // snippet already holds.
        snippet->setPlainText(testCase.text);
        snippet->setAbbreviation(QStringLiteral("ok"));
        VLQSSnippetsController::fixupQuillpinnerSnippet(snippet, true);
        // In each case the expected text equals the input, so markers are neither doubled nor
        // moved, even where the fixup sets a flag from them.
        EXPECT_EQ(snippet->plainText(), testCase.expected) << testCase.text.toStdString();
        EXPECT_EQ(snippet->shouldAbandonDelimiter(), testCase.abandon) << testCase.text.toStdString();
        EXPECT_EQ(snippet->shouldRetainDelimiter(), testCase.retain) << testCase.text.toStdString();
        EXPECT_FALSE(snippet->hasUnwantedCharacters());
    }
    // The first element names std::pair so that the type of the list can be deduced, and the
    // braces after it convert to that type. Accented letters and combining marks are accepted,
    // while a space or an abbreviation of nothing but punctuation is marked.
    for (const auto &[abbreviation, unwanted] : {std::pair {QStringLiteral("caf\u00e9\u0301"), false},
             {QStringLiteral("a b"), true}, {QStringLiteral(";;"), true}}) {
        const auto snippet = VLQSSnippet::create();
        snippet->setAbbreviation(abbreviation);
        // With false the abbreviation is not examined and the mark stays off. This call comes
        // before the one with true, because afterwards the mark could already be set.
        VLQSSnippetsController::fixupQuillpinnerSnippet(snippet, false);
        EXPECT_FALSE(snippet->hasUnwantedCharacters());
        VLQSSnippetsController::fixupQuillpinnerSnippet(snippet, true);
        EXPECT_EQ(snippet->hasUnwantedCharacters(), unwanted) << abbreviation.toStdString();
    }
}

TEST_F(VLQSImportTest, SnippetsImportedIntoAGroupAreIndexedAndKeepTheirUIDs)
{
    const QString uid = QStringLiteral("0000BBBB-0000-4000-8000-000000000002");
    // The "-" key is an extra one, which must not keep the rest of the dictionary from being read.
    const QVariantList dictionaries {QVariantMap {{QStringLiteral("-"), QStringLiteral("marker")},
        {QStringLiteral("Abbreviation"), QStringLiteral("qqimp")},
        {QStringLiteral("Plain Text"), QStringLiteral("in%<")}, {QStringLiteral("UUID"), uid}}};
    const qsizetype before = store().totalNumberOfSnippets();
    store().exclusive([&] {
        store().beginSettingsTransaction();
        // Taken inside the exclusive call and kept, so that the checks after the import compare
        // against the very group that was passed in.
        const GroupPtr group = store().snippetGroups().last();
        store().importSnippets(dictionaries, group, false, 0, false);
        store().completeTransactionNoSave();

        // The lookup runs after the transaction is complete but still within the exclusive call,
        // so it sees the index as the import left it.
        const auto found = store().snippetsForAbbreviation(QStringLiteral("qqimp"), true);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first()->UIDString(), uid);
        EXPECT_EQ(found.first()->plainText(), QStringLiteral("in%<"));
        EXPECT_EQ(found.first()->group(), group);
        EXPECT_EQ(group->snippets().last(), found.first());
    });
    EXPECT_EQ(store().totalNumberOfSnippets(), before + 1);
    EXPECT_EQ(store().snippetByUUID(uid)->abbreviation(), QStringLiteral("qqimp"));
}

TEST_F(VLQSImportTest, TypeIt4MeClippings)
{
    // The entry with only an abbreviation is left out, while the one with only a text is kept with
    // an empty abbreviation. In the first text each command sign becomes %clipboard, the triangle
    // a tab and the return sign a carriage return.
    const QVariantMap clippings {{QStringLiteral("Clippings"),
        QVariantList {QVariantMap {{QStringLiteral("Abbreviation"), QStringLiteral(" sig ")},
                          {QStringLiteral("Plain Text"), QStringLiteral("\u2318\u25b6x\u23ce\u2318")}},
            QVariantMap {{QStringLiteral("Abbreviation"), QStringLiteral("notext")}},
            QVariantMap {{QStringLiteral("Plain Text"), QStringLiteral("no abbreviation")}}}}};
    const GroupPtr group = import(writePlist(QStringLiteral("clips.typeit4me"), clippings));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), QStringLiteral("clips"));
    EXPECT_EQ(rows(group),
        (QStringList {QStringLiteral("sig|%clipboard\tx\r%clipboard|"), QStringLiteral("|no abbreviation|")}));
    // Only the exact extension is read; anything else (a resource fork once) gives an empty group.
    for (const QString &name : {QStringLiteral("clips.TypeIt4Me"), QStringLiteral("clips")}) {
        // The content is the same valid list each time, so the empty groups come from the name
        // alone.
        const GroupPtr other = import(writePlist(name, clippings));
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->snippets().isEmpty());
    }
    // With the right extension, content that cannot be parsed also gives an empty group. A
    // ".plist" with unreadable content gives none.
    const GroupPtr garbage = import(write(QStringLiteral("junk.typeit4me"), "junk"));
    ASSERT_TRUE(garbage);
    EXPECT_TRUE(garbage->snippets().isEmpty());
}

// Binary property lists written by plistlib, which writes an object referred to many times once: `count` entries
// that are one dictionary whose text has `size` characters, under `key` (the clippings of a TypeIt4Me file, or
// the snippets of an older export).
QByteArray sharedEntriesPlist(const char *key, int count, int size)
{
    // The list repeats one dictionary object, and the binary format stores references to it, so
    // the output stays small whatever the count. It is written to the byte stream under stdout, as
    // text output could alter it.
    const qstest::ProcessResult made = qstest::runPython(
        QStringLiteral("import plistlib, sys\n"
                       "key, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
                       "entry = {'Abbreviation': 'big', 'Plain Text': 'x' * size}\n"
                       "sys.stdout.buffer.write(plistlib.dumps({key: [entry] * count}, fmt=plistlib.FMT_BINARY))\n"),
        {}, {QString::fromUtf8(key), QString::number(count), QString::number(size)});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return made.out;
}

TEST_F(VLQSImportTest, AFileThatReadsAsFarMoreThanItHoldsIsRefusedAndTheLibraryStaysAsItWas)
{
    struct Case
    {
        const char *file;
        const char *key;
        int count;
        // Says whether the import must give up. For 1,100 entries the text adds up to 1,100 * 64
        // KiB = 68.75 MiB, while ten entries come to 640 KiB.
        bool refused;
    };
    // 64 KiB of text named 1,100 times reads as more than 64 MiB; ten times is an ordinary file.
    const Case cases[] = {
        {"shared.quillspinner", "Snippets", 1100, true},
        {"shared.typeit4me", "Clippings", 1100, true},
        {"few.quillspinner", "Snippets", 10, false},
        {"few.typeit4me", "Clippings", 10, false},
    };
    // Static because a message handler is a plain function pointer: the lambda cannot capture
    // anything, but it can reach a variable with static storage.
    static QStringList logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { logged.append(message); });
    for (const Case &test : cases) {
        SCOPED_TRACE(test.file);
        // The list lives on from case to case, so it is emptied to count the messages of this case
        // alone.
        logged.clear();
        const QByteArray bytes = sharedEntriesPlist(test.key, test.count, 64 << 10);
        // Shows that the file holds the 64 KiB text just once. Its size on disk is that of an
        // ordinary file, so a limit on file size alone would let it through.
        ASSERT_LT(bytes.size(), 80 << 10);
        const QString file = write(QString::fromUtf8(test.file), bytes);
        qspeer::installLibrary(store(), 2, 1);
        const std::optional<QStringList> uids = importInTransaction({file}, VLQSSnippetsController::kInsertAtEnd);
        EXPECT_EQ(uids.has_value(), !test.refused);
        // The fixture's two groups, plus one more only if the file was accepted. A refused file
        // must leave no partly filled group behind.
        EXPECT_EQ(store().snippetGroups().size(), test.refused ? 2 : 3);
        // A refusal is reported in exactly one message, and an accepted file logs no such message.
        EXPECT_EQ(logged.filter(QStringLiteral("was not imported")).size(), test.refused ? 1 : 0)
            << logged.join(QLatin1Char('\n')).toStdString();
        if (QByteArray(test.key) == "Snippets") {
            // Downloads and fetch answers are read from their bytes.
            const GroupPtr group = store().appendSnippetsFromDictionaryData(bytes, 0, true, QStringLiteral("data"));
            // A null group counts as 0 snippets here, so a single comparison covers both the
            // refused and the accepted case.
            EXPECT_EQ(group ? group->snippets().size() : 0, test.refused ? 0 : test.count);
        }
    }
    // The earlier handler is put back so that messages of later tests are no longer collected
    // here.
    qInstallMessageHandler(previous);
}

} // namespace
