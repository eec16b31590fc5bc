/*
 * Exercises the snippet model end to end: creation defaults, property-list, archive and import
 * forms, copying, edit observation, delimiter and cursor markers, text simplification, script
 * generation and the formatted-text cache. The tests share process-wide state (a test clock, the
 * global ignore-case flag, the assertion counter, the settings store and the current codec), so
 * the fixtures set it before a test and put the clock, flag and codec back afterwards. Several
 * tests turn the global flag on so that the stored abbreviation mode and the one the getter
 * reports differ and can be told apart. The cache tests swap in a fake codec whose semaphores hold
 * a decode at a known point, which makes the thread interleavings repeatable.
 */
#include "Common/Library/VLQSSnippet.h"

#include "Common/Library/VLQSOutsideData.h"

#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/TestSupport.h"
#include "tests/support/StoreLibrary.h"
#include "tests/support/TestCase.h"

#include <QElapsedTimer>
#include <QJSEngine>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::AttributedString;
using platform::Clock;

namespace {

// Given in UTC so that comparisons with it do not depend on the time zone of the machine running
// the tests.
const QDateTime kT0 = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);

// Fixed clock and a clean global flag for each test.
class VLQSSnippetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With the clock frozen, dates stamped during a test can be compared for exact equality
        // instead of within a tolerance.
        Clock::setNowForTesting(kT0);
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
        // Several tests compare the failure count with an absolute number, so it has to start from
        // zero.
        platform::Assertion::resetForTesting();
    }
    void TearDown() override
    {
        // A null date ends the override and lets the clock run in real time again; the cache
        // fixture relies on the same call.
        Clock::setNowForTesting(QDateTime());
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
    }

    // Runs the body inside a settings transaction of the store, as every edit does.
    template<typename Body> static void inTransaction(Body body)
    {
        auto store = VLQSSnippetsController::snippetsController();
        store->beginSettingsTransaction();
        body();
        store->completeTransactionNoSave();
    }
};

} // namespace

TEST_F(VLQSSnippetTest, NewSnippetDefaults)
{
    // Both flag values are tried because the flag decides the mode a new snippet stores: 1 when
    // case is ignored, 0 otherwise.
    for (bool ignoreCase : {false, true}) {
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(ignoreCase);
        const auto snippet = VLQSSnippet::create();
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                        .match(snippet->uuidString())
                        .hasMatch());
        EXPECT_EQ(snippet->creationDate(), kT0);
        EXPECT_EQ(snippet->modificationDate(), kT0);
        EXPECT_EQ(snippet->abbreviation(), "");
        // Qt treats a null and an empty QString as equal, so the comparison above cannot tell them
        // apart. A created snippet has an empty abbreviation, while one decoded from an archive
        // without that key has a null one.
        EXPECT_FALSE(snippet->abbreviation().isNull());
        EXPECT_EQ(snippet->snippetType(), 0u);
        EXPECT_EQ(snippet->storedAbbreviationMode(), ignoreCase ? 1 : 0);
        // The text is optional: a new snippet has no text at all, which is different from having
        // empty text.
        EXPECT_FALSE(snippet->plainText().has_value());
    }
    EXPECT_NE(VLQSSnippet::create()->uuidString(), VLQSSnippet::create()->uuidString());
}

// Which keys each form carries, the stored mode under the global flag, and the RTF entry of extraInfo; checked
// by plistlib reading what we write.
TEST_F(VLQSSnippetTest, PropertyListFormsTable)
{
    // The flag forces the reported mode to 1 while the snippet stores 2 below. A form that wrote
    // the reported mode would therefore show up as 1 in the Python output.
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
    const auto snippet = VLQSSnippet::create();
    snippet->setValueForKey("sig", "abbreviation");
    snippet->setValueForKey("Kind regards", "plainText");
    snippet->setValueForKey(QByteArray("legacy"), "richText");
    snippet->setValueForKey("Signature", "label");
    snippet->setValueForKey(2, "abbreviationMode");
    snippet->setValueForKey(QVariantMap {{"keep", "me"}}, "extraInfo");
    snippet->setValueForKey(1, "snippetType");
    // The bytes C3 A9 are the UTF-8 form of é. They go in as a byte array and must come out of
    // every form tested here as text with the single character U+00E9.
    snippet->setValueForKey(QByteArray("{\\rtf1 caf\xc3\xa9}"), "RTF");
    snippet->setValueForKey(QByteArray("rtfd-bytes"), "RTFD");
    snippet->setValueForKey(kT0.addDays(1), "lastUsed");
    snippet->setValueForKey(7, "useCount");
    EXPECT_EQ(snippet->abbreviationMode(), 1);
    EXPECT_EQ(snippet->valueForKey("abbreviationMode").toInt(), 1);

    // RTF and RTFD are missing from these lists because they travel inside extraInfo and not as
    // top-level keys. The sharing form has only the common keys, so it leaves out the label, the
    // dates and the legacy richText.
    const QStringList common {
        "abbreviation", "plainText", "abbreviationMode", "uuidString", "extraInfo", "snippetType"};
    const QStringList stored = common + QStringList {"richText", "label", "creationDate", "modificationDate"};
    struct Case
    {
        const char *form;
        QVariantMap plist;
        QStringList keys;
        bool hasRTFD;
    } cases[] = {
        {"plist", snippet->plist(), stored, true},
        {"v4plist", snippet->v4plist(), stored + QStringList {"lastUsed", "useCount"}, true},
        {"plistForSharing", snippet->plistForSharing(), common, false},
    };
    for (Case &c : cases) {
        // Python prints the keys sorted, so the expected list has to be sorted as well before the
        // two strings can match.
        c.keys.sort();
        const QByteArray xml = platform::PropertyList::writeXml(c.plist);
        // A separate parser reads the XML, so an error made the same way by our writer and our
        // reader cannot hide. Looking up a missing extraInfo, RTF or keep entry raises an
        // exception, which makes the script fail instead of printing a wrong line.
        const auto python = qstest::runPython(
            "import plistlib, sys, json\n"
            "d = plistlib.loads(sys.stdin.buffer.read())\n"
            "e = d['extraInfo']\n"
            "print(json.dumps([sorted(d), d['abbreviationMode'], e['RTF'], 'RTFD' in e, e['keep']]))\n",
            xml);
        ASSERT_TRUE(python.ok()) << python.err.toStdString();
        const QString expected = QStringLiteral("[[\"%1\"], 2, \"{\\\\rtf1 caf\\u00e9}\", %2, \"me\"]")
                                     .arg(c.keys.join("\", \""), c.hasRTFD ? "true" : "false");
        EXPECT_EQ(QString::fromUtf8(python.out).trimmed(), expected) << c.form;
        // A property list can hold both data and strings, so the type is checked too: the RTF
        // entry must be a string even though it was set as bytes.
        EXPECT_EQ(c.plist.value("extraInfo").toMap().value("RTF").typeId(), QMetaType::QString) << c.form;
    }
    // The snippet keeps the entries it wrote.
    EXPECT_EQ(snippet->extraInfo()->value("RTF").toString(), QString::fromUtf8("{\\rtf1 caf\xc3\xa9}"));
    // A snippet that never had extra info and has nothing to put there gets none.
    const auto plain = VLQSSnippet::create();
    EXPECT_FALSE(plain->plist().contains("extraInfo"));
    EXPECT_FALSE(plain->extraInfo().has_value());
}

TEST_F(VLQSSnippetTest, FromPlistTypeRuleAndRTFText)
{
    // When snippetType is absent it is derived: RTF inside extraInfo or a richText entry gives 1,
    // and plain text alone gives 0. A type that is present wins, so 0 stays 0 even beside
    // richText.
    struct Case
    {
        const char *name;
        QVariantMap plist;
        quint32 type;
    } cases[] = {
        {"extra-info RTF, no type", {{"extraInfo", QVariantMap {{"RTF", "{\\rtf1 x}"}}}}, 1},
        {"richText, no type", {{"richText", QByteArray("r")}}, 1},
        {"neither", {{"plainText", "p"}}, 0},
        {"type 0 with richText", {{"snippetType", 0}, {"richText", QByteArray("r")}}, 0},
        {"type 4 stays", {{"snippetType", 4}, {"plainText", "1+1"}}, 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLQSSnippet::fromPlist(c.plist)->snippetType(), c.type) << c.name;

    // Written by plistlib, read by us: the RTF text turns into bytes on first read and stays bytes.
    const auto python = qstest::runPython(
        "import plistlib, sys, datetime\n"
        "sys.stdout.buffer.write(plistlib.dumps({'abbreviation': 'sig', 'abbreviationMode': 2, 'uuidString': 'U-1',"
        " 'lastUsed': datetime.datetime(2020, 1, 1), 'useCount': 3,"
        " 'extraInfo': {'RTF': '{\\\\rtf1 caf\\u00e9}', 'RTFD': b'dd'}}))\n");
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // The dictionary names no snippetType, so the RTF entry in its extraInfo is what makes the
    // type 1 below.
    const auto snippet = VLQSSnippet::fromPlist(platform::PropertyList::read(python.out).toMap());
    EXPECT_EQ(snippet->uuidString(), "U-1");
    EXPECT_EQ(snippet->storedAbbreviationMode(), 2);
    EXPECT_EQ(snippet->snippetType(), 1u);
    EXPECT_EQ(snippet->RTFD(), QByteArray("dd"));
    EXPECT_TRUE(snippet->extraInfo()->contains("RTF")); // taken whole
    EXPECT_FALSE(snippet->lastUsed().isValid()); // left to the single-file reader
    EXPECT_EQ(snippet->useCount(), 0u);
    // This read converts the entry from text to UTF-8 bytes, so it has to come before the type
    // check on the next line.
    EXPECT_EQ(snippet->RTF(), QByteArray("{\\rtf1 caf\xc3\xa9}"));
    EXPECT_EQ(snippet->valueForKey("RTF").typeId(), QMetaType::QByteArray);
    // Writing the snippet out turns the bytes back into text, so the conversion done on reading
    // does not leak into the stored form.
    EXPECT_EQ(
        snippet->plist().value("extraInfo").toMap().value("RTF").toString(), QString::fromUtf8("{\\rtf1 caf\xc3\xa9}"));
}

TEST_F(VLQSSnippetTest, CopyKeepsUIDAndGroupMutableCopyMakesANewUID)
{
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
    const auto group = VLQSSnippetGroup::create();
    const auto snippet = VLQSSnippet::create();
    // Membership and the back pointer are set separately, so that the test can check later what
    // the copies do with each of them.
    group->addSnippet(snippet);
    snippet->setGroup(group);
    snippet->setSnippetAbbreviation("sig");
    snippet->setSnippetAbbreviationMode(2);
    snippet->setPlainSnippetReplacement("Bye%-");
    snippet->setUseCount(9);
    snippet->setWarning(QVariantMap {{"conflict", true}});
    // Moving the clock before copying exposes a copy that stamps itself with the current time: its
    // dates would no longer equal kT0.
    Clock::advanceForTesting(5000);

    const auto copy = snippet->copy();
    const auto mutableCopy = snippet->mutableCopy();
    EXPECT_EQ(copy->uuidString(), snippet->uuidString());
    // Equality goes by UID, so the plain copy equals its source and the mutable copy does not,
    // although their contents match.
    EXPECT_TRUE(copy->isEqual(snippet.get()));
    EXPECT_NE(mutableCopy->uuidString(), snippet->uuidString());
    EXPECT_FALSE(mutableCopy->isEqual(snippet.get()));
    for (const auto &c : {copy, mutableCopy}) {
        EXPECT_EQ(c->group(), group);
        EXPECT_EQ(c->groupUUIDString(), group->uuidString());
        EXPECT_EQ(c->abbreviation(), "sig");
        EXPECT_EQ(c->storedAbbreviationMode(), 2);
        EXPECT_EQ(c->plainText(), "Bye%-");
        EXPECT_TRUE(c->shouldAbandonDelimiter());
        EXPECT_EQ(c->creationDate(), kT0);
        EXPECT_EQ(c->modificationDate(), kT0);
        // The use count and the warning belong to the one snippet and are not carried over: the
        // source has 9 and a conflict, the copies have 0 and none.
        EXPECT_EQ(c->useCount(), 0u);
        EXPECT_FALSE(c->warning().has_value());
    }
    // The copies point at the group but are not added to it. Its list still holds just the source,
    // so a caller that wants a copy in the group has to add it.
    EXPECT_EQ(group->snippets().size(), 1);

    // replaceWith takes the stored mode, not the forced one.
    const auto target = VLQSSnippet::create();
    // The target was created under the global flag and so starts with stored mode 1. Ending at 2
    // shows that the source's stored value was taken, and the UID is replaced along with the
    // content.
    target->replaceWith(*snippet);
    EXPECT_EQ(target->storedAbbreviationMode(), 2);
    EXPECT_EQ(target->uuidString(), snippet->uuidString());
}

TEST_F(VLQSSnippetTest, KeyedArchiveKeepsTheStoredKeysAndTheStoredMode)
{
    // The archiver works with registered classes, so the registration comes before the first
    // archive is written or read.
    VLQSSnippet::registerForKeyedArchiving();
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
    const auto snippet = VLQSSnippet::create();
    snippet->setSnippetAbbreviation("sig");
    snippet->setSnippetAbbreviationMode(2);
    snippet->setPlainSnippetReplacement("Bye");
    snippet->setUseCount(4);
    snippet->setExtraInfo(QVariantMap {{"RTF", "{\\rtf1}"}});

    platform::Error error;
    const QByteArray data = platform::KeyedArchiver::archivedDataWithRootObject(snippet, &error);
    ASSERT_FALSE(data.isEmpty());
    // A wrong class or a failed decode ends up as a null pointer here, which the assertion below
    // catches before anything is dereferenced.
    const auto decoded = std::dynamic_pointer_cast<VLQSSnippet>(
        platform::KeyedArchivable::fromVariant(platform::KeyedUnarchiver::unarchivedObjectWithData(data, &error)));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(snippet.get()));
    EXPECT_EQ(decoded->abbreviation(), "sig");
    EXPECT_EQ(decoded->storedAbbreviationMode(), 2);
    EXPECT_EQ(decoded->plainText(), "Bye");
    EXPECT_EQ(decoded->creationDate(), kT0);
    EXPECT_EQ(decoded->extraInfo(), snippet->extraInfo());
    EXPECT_EQ(decoded->useCount(), 0u); // not a stored key

    // A key the archive lacks stays at the bare default: no abbreviation, no UID.
    platform::KeyedArchiver coder;
    // Builds an archive with a single key at the top level, which initWithCoder then reads
    // directly from the unarchiver without a root object in between.
    coder.encodeObject(QVariant(QStringLiteral("only text")), "plainText");
    const QByteArray partial = coder.encodedData();
    platform::KeyedUnarchiver reader(partial);
    const auto bare = VLQSSnippet::initWithCoder(reader);
    // Decoding does not go through the defaults of create(), so the absent fields stay null or
    // invalid: no generated UID and no current date are filled in.
    EXPECT_TRUE(bare->abbreviation().isNull());
    EXPECT_TRUE(bare->uuidString().isNull());
    EXPECT_FALSE(bare->creationDate().isValid());
    EXPECT_EQ(bare->plainText(), "only text");
}

TEST_F(VLQSSnippetTest, ImportDictionary)
{
    auto store = VLQSSnippetsController::snippetsController();
    const QDateTime created = kT0.addYears(-1), modified = kT0.addMonths(-1);
    // The NUL is appended as a QChar because a C string literal would end at it. The text is x,
    // NUL, y and the marker %-, and importing it must give "xy%-".
    const QVariantMap full {{"Abbreviation", "ab"}, {"Creation Date", created}, {"Modification Date", modified},
        {"Plain Text", QString("x") + QChar(0) + "y%-"}, {"Label", "L"}, {"Mode", 2}, {"UUID", "OLD-UID"}};

    // The second argument asks for a new UID; with false, as further down, the UID from the
    // dictionary is kept.
    auto imported = VLQSSnippet::createWithDictionaryFromImport(full, true);
    EXPECT_NE(imported->uuidString(), "OLD-UID");
    EXPECT_EQ(imported->creationDate(), created);
    EXPECT_EQ(imported->modificationDate(), modified);
    EXPECT_EQ(imported->plainText(), "xy%-"); // NUL removed, marker kept
    EXPECT_TRUE(imported->shouldAbandonDelimiter());
    EXPECT_EQ(imported->storedAbbreviationMode(), 2);
    EXPECT_EQ(VLQSSnippet::createWithDictionaryFromImport(full, false)->uuidString(), "OLD-UID");

    // The next dictionary has no Mode, so the library's default of 2 is used. It has no dates
    // either, so the modification date is the current time of the frozen clock.
    qstest::installLibrary(*store, {}, {{"Default Abbreviation Mode", 2}});
    imported = VLQSSnippet::createWithDictionaryFromImport({{"Abbreviation", "ab"}}, true);
    EXPECT_EQ(imported->storedAbbreviationMode(), 2);
    EXPECT_EQ(imported->modificationDate(), kT0);
    // Installing a library without settings removes the default again, and an import without a
    // Mode falls back to 0.
    qstest::installLibrary(*store, {});
    EXPECT_EQ(VLQSSnippet::createWithDictionaryFromImport({}, true)->storedAbbreviationMode(), 0);
}

TEST_F(VLQSSnippetTest, EqualityNamesAndSuggestions)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    const auto a = VLQSSnippet::create();
    const auto b = VLQSSnippet::create();
    // Two snippets with the same UID are equal whatever their text, and equal objects need equal
    // hashes to work in hashed containers.
    b->setUuidString(a->uuidString());
    b->setPlainText("different");
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    b->setUuidString(QString());
    EXPECT_FALSE(a->isEqual(b.get()));
    // Without a UID a snippet is not even equal to itself, so code that looks a snippet up by
    // equality cannot find one whose UID was cleared.
    EXPECT_FALSE(b->isEqual(b.get()));

    EXPECT_EQ(a->name(), "(Empty)");
    // An empty label counts as no label, so the names below come from the text. The sort label
    // drops the trailing %- and the display name keeps it.
    a->setLabel(QString(""));
    a->setPlainText("Hi%-");
    EXPECT_EQ(a->labelForSort(), "Hi");
    EXPECT_EQ(a->name(), "Hi%-");
    EXPECT_EQ(a->description(), "VLQSSnippet:  -> Hi (0)");

    a->acceptSuggestion(); // never suggested: nothing changes
    EXPECT_FALSE(a->extraInfo().has_value());
    // Setting the date makes the snippet a pending suggestion. Accepting it ends the pending state
    // but keeps the date, so it can still be recognised as once suggested.
    a->setSuggestedDate(kT0);
    EXPECT_TRUE(a->isPendingSuggestion());
    a->acceptSuggestion();
    EXPECT_FALSE(a->isPendingSuggestion());
    EXPECT_TRUE(a->isSuggestedSnippet());
    EXPECT_EQ(a->suggestedDate(), kT0);
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
    // The snippet already has a suggested date, so setting one again is reported, even with the
    // same value. The first call above caused no report.
    a->setSuggestedDate(kT0);
    EXPECT_EQ(platform::Assertion::failureCount(), 1);
}

TEST_F(VLQSSnippetTest, SelfObservationStampsOncePerBurstAndReportsEditsOutsideTransactions)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    const auto snippet = VLQSSnippet::create();
    // Edits before observe() are not checked for a transaction: this one is made outside of any,
    // and the failure count is still 0 further down.
    snippet->setLabel(QString("not observed yet"));
    EXPECT_EQ(snippet->modificationDate(), kT0);
    snippet->observe();

    Clock::advanceForTesting(1000);
    // The time of the first edit in the burst. The second edit comes 100 clock units later and
    // must leave the stamp at this value.
    const QDateTime first = Clock::now();
    inTransaction([&] {
        snippet->setValueForKey("a", "label");
        Clock::advanceForTesting(100);
        snippet->setAbbreviation(QString("sig"));
    });
    EXPECT_EQ(snippet->modificationDate(), first);
    inTransaction([&] {
        // By now the clock is 400 units past the last stamp, which is enough to end the burst, so
        // the text edit below sets a new one.
        Clock::advanceForTesting(300);
        snippet->setValueForKey("x", "plainText");
        snippet->setUseCount(3); // not observed
    });
    EXPECT_EQ(snippet->modificationDate(), Clock::now());
    EXPECT_EQ(platform::Assertion::failureCount(), 0);

    Clock::advanceForTesting(1000);
    // This edit is made outside a transaction on purpose. It is reported once, but it is neither
    // refused nor left without a stamp.
    snippet->setAbbreviationMode(1);
    EXPECT_EQ(snippet->modificationDate(), Clock::now()); // the stamp stands
    EXPECT_EQ(platform::Assertion::failureCount(), 1);
    EXPECT_EQ(platform::Assertion::lastMessage(), "Modifying snippet 'sig''s abbreviationMode outside transaction");

    // Once observation has ended, a further edit outside a transaction adds no report, so the
    // count stays at 1.
    snippet->doneObserving();
    Clock::advanceForTesting(1000);
    snippet->setLabel(QString("quiet"));
    EXPECT_EQ(platform::Assertion::failureCount(), 1);
}

TEST_F(VLQSSnippetTest, WarningIsSafeAcrossThreads)
{
    const auto snippet = VLQSSnippet::create();
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // Both entries come from the same i, so a reader that got a mix of two warnings would
            // see a number and a text that disagree.
            snippet->setWarning(QVariantMap {{"n", i}, {"text", QString::number(i)}});
            // Clearing now and then makes the reader meet the change between a present and an
            // absent warning as well, not just the swap of one value for another.
            if (i % 3 == 0)
                snippet->clearWarning();
        }
        stop = true;
    });
    int seen = 0;
    while (!stop) {
        // The warning is taken once into a local value and both entries are read from that. Asking
        // the snippet twice could return two different warnings and count a false mismatch.
        if (const auto warning = snippet->warning())
            seen += warning->value("n").toInt() == warning->value("text").toString().toInt() ? 0 : 1;
    }
    writer.join();
    EXPECT_EQ(seen, 0);
}

TEST_F(VLQSSnippetTest, MarkerTable)
{
    // A trailing %- sets abandon and %+ sets retain, and level 0 strips the last one: "Hello%+%-"
    // sets both and leaves "Hello%+". The route lists cursor markers from the end backwards, so
    // "a%<%^" gives ^ and then <. A doubled percent is a literal one: "a%%<" has no route, while
    // "a%%%<" is a literal percent followed by one move. Text that contains %| gets no route.
    struct Case
    {
        QString text;
        bool abandon, retain;
        QString level0;
        std::optional<QStringList> route;
    } cases[] = {
        {"Hello%-", true, false, "Hello", std::nullopt},
        {"Hello%+", false, true, "Hello", std::nullopt},
        {"Hello%+%-", true, true, "Hello%+", std::nullopt},
        {"a%<%<", false, false, "a%<%<", QStringList {"<", "<"}},
        {"a%%<", false, false, "a%%<", std::nullopt},
        {"a%%%<", false, false, "a%%%<", QStringList {"<"}},
        {"a%<%^", false, false, "a%<%^", QStringList {"^", "<"}},
        {"a%>%v%-", true, false, "a%>%v", QStringList {"v", ">"}},
        {"a%|b%<", false, false, "a%|b%<", std::nullopt},
        {"%|a%<%^", false, false, "%|a%<%^", std::nullopt},
        {"plain", false, false, "plain", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto snippet = VLQSSnippet::create();
        snippet->setPlainSnippetReplacement(c.text);
        // The flags are derived from the text, and the markers stay in it. Code that needs text
        // without the delimiter marker has to ask for a simplified form.
        EXPECT_EQ(snippet->plainText(), c.text);
        EXPECT_EQ(snippet->shouldAbandonDelimiter(), c.abandon) << c.text.toStdString();
        EXPECT_EQ(snippet->shouldRetainDelimiter(), c.retain) << c.text.toStdString();
        EXPECT_EQ(snippet->plainSnippetReplacementSimplifying(0), c.level0) << c.text.toStdString();
        EXPECT_EQ(snippet->cursor(), c.route) << c.text.toStdString();

        // Formatted content derives the same flags and route.
        const auto formatted = VLQSSnippet::create();
        formatted->setFormattedText(AttributedString(c.text));
        EXPECT_EQ(formatted->cursor(), c.route) << c.text.toStdString();
        EXPECT_EQ(formatted->shouldRetainDelimiter(), c.retain) << c.text.toStdString();
    }
}

TEST_F(VLQSSnippetTest, FormattedTextIsStoredAsRtfAndReadBack)
{
    platform::AttributedString text("Bold %- and plain%<",
        {{platform::AttributeName::Font,
            QVariant::fromValue(platform::Font {"Helvetica-Bold", "Helvetica", 14, true, false})}});
    // The second font replaces the first on the tail of the string, so index 0 still carries the
    // bold 14 point one that is checked after the round trip.
    text.addAttribute(platform::AttributeName::Font, QVariant::fromValue(platform::Font {"Helvetica", "Helvetica", 12}),
        platform::Range {4, 15});
    const auto snippet = VLQSSnippet::create();
    snippet->setSnippetType(VLQSSnippet::FormattedText);
    // Legacy data is put in first so that the test can show formatted text replacing it: richText
    // must be gone and RTF present afterwards.
    snippet->setValueForKey(QByteArray("legacy"), "richText");
    snippet->setFormattedText(text);
    EXPECT_FALSE(snippet->valueForKey("richText").isValid());
    EXPECT_TRUE(snippet->valueForKey("RTF").toByteArray().startsWith("{\\rtf1"));
    EXPECT_EQ(snippet->plainText(), text.string());
    // The %- in the middle of the text does not disturb the route, which is found from the marker
    // at the end.
    EXPECT_EQ(snippet->cursor(), std::optional<QStringList>(QStringList {"<"}));

    // The stored form carries the RTF as text; a snippet read from it decodes the same text.
    const QVariantMap plist = snippet->plist();
    EXPECT_TRUE(plist.value("extraInfo").toMap().value("RTF").toString().startsWith("{\\rtf1"));
    const auto reread = VLQSSnippet::fromPlist(plist);
    const auto decoded = reread->formattedSnippetReplacement();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->string(), text.string());
    const platform::Font bold = decoded->attributeAtIndex(platform::AttributeName::Font, 0).value<platform::Font>();
    EXPECT_TRUE(bold.bold);
    EXPECT_NEAR(bold.pointSize, 14, 0.02);
}

TEST_F(VLQSSnippetTest, SimplificationTable)
{
    // U+FFFC is the Unicode object replacement character, which stands in a text for an embedded
    // picture.
    const QChar pic(0xFFFC);
    const QString pictures = QString(pic) + "x" + pic + "y" + pic;
    // At level 2 line breaks and tabs become spaces and the end is trimmed: in "a\tb\r\nc \n" the
    // CR and the LF give one space each, hence "a b  c". Level 1 keeps white space but spells out
    // pictures, with separate forms for the first, middle and last one. A trailing delimiter
    // marker goes at levels 0 and 3 and stays at 1 and 2. With no text at all, type 0 gives no
    // result, type 1 an empty string and type 3 "(Script)".
    struct Case
    {
        quint32 type;
        std::optional<QString> plain;
        int level;
        std::optional<QString> expected;
    } cases[] = {
        {0, "a\tb\r\nc \n", 2, "a b  c"},
        {0, "a\tb\r\nc \n", 1, "a\tb\r\nc \n"},
        {0, pictures, 1, "(Picture...)x(......)y(...Picture)"},
        {0, pictures, 4, pictures},
        {0, pictures + "%+", 3, pictures}, // level 3 is level 4 on this system
        {0, "Hello%-", 0, "Hello"},
        {0, "Hello%-", 1, "Hello%-"},
        {0, "Hello%-", 2, "Hello%-"},
        {0, QString(pic), 1, "(......)"}, // one character: no start or end form, only the middle one
        {1, QString(pic), 2, "(Picture)"},
        {2, "tell app", 2, "(Script)"},
        {3, std::nullopt, 0, "(Script)"},
        {0, std::nullopt, 2, std::nullopt},
        {0, "", 2, ""},
        {1, std::nullopt, 0, ""},
    };
    for (const Case &c : cases) {
        const auto snippet = VLQSSnippet::create();
        snippet->setSnippetType(c.type);
        snippet->setPlainText(c.plain);
        EXPECT_EQ(snippet->plainSnippetReplacementSimplifying(c.level), c.expected)
            << c.type << " " << c.plain.value_or("(none)").toStdString() << " " << c.level;
    }
}

TEST_F(VLQSSnippetTest, ClearZeroCharactersKeepsTheDelimiterMarker)
{
    const auto snippet = VLQSSnippet::create();
    snippet->setPlainSnippetReplacement(QString("He") + QChar(0) + "llo%-");
    // The NUL sits inside the word and the marker at the end. Cleaning has to write back the full
    // text, because working on the stripped form would lose %- and with it the abandon flag.
    VLQSOutsideData::cleanSnippet(*snippet);
    EXPECT_EQ(snippet->plainText(), "Hello%-");
    EXPECT_TRUE(snippet->shouldAbandonDelimiter());
}

TEST_F(VLQSSnippetTest, ClearZeroCharactersCleansTheStoredTextOfScripts)
{
    const QChar nul(0);
    // The simplified form of these types is the placeholder "(Script)", so cleaning must work on
    // the stored text. A clean that wrote the simplified form back would destroy the script.
    const struct
    {
        quint32 type;
        QString stored, expected;
    } cases[] = {
        {2, QString("tell") + nul + " app", "tell app"},
        {3, QString(nul) + "go()" + nul, "go()"},
    };
    for (const auto &c : cases) {
        const auto snippet = VLQSSnippet::create();
        snippet->setSnippetType(c.type);
        snippet->setPlainText(c.stored);
        VLQSOutsideData::cleanSnippet(*snippet);
        EXPECT_EQ(snippet->plainText(), c.expected) << c.type;
    }
}

TEST_F(VLQSSnippetTest, JavaScriptSnippetForEscapesAndRunsBackUnchanged)
{
    // Every line becomes its own call, with its line break written as an escape inside the string.
    // The last line has no break, so none is added.
    EXPECT_EQ(VLQSSnippet::javaScriptSnippetFor("one\ntwo"),
        "Quillspinner.appendOutput(\"one\\n\");\nQuillspinner.appendOutput(\"two\");");

    // The two columns differ only for CR LF input: "dos\r\nlines" prints as "dos\nlines", so the
    // pair counts as one break and not as two.
    struct Case
    {
        QString text, printed;
    } cases[] = {
        {"say \"hi\"\nand go", "say \"hi\"\nand go"},
        {"C:\\new\\table\nnext", "C:\\new\\table\nnext"},
        {"ends with a backslash\\", "ends with a backslash\\"},
        {"\\\"quoted backslash\\\"", "\\\"quoted backslash\\\""},
        {"first\n\nthird", "first\n\nthird"}, // a blank line stays a line break
        {"\n\nlead\n", "\n\nlead\n"},
        {"dos\r\nlines\r\n\r\nend", "dos\nlines\n\nend"}, // a CR LF pair is one break
        {"", ""},
    };
    for (const Case &c : cases) {
        const QString script = VLQSSnippet::javaScriptSnippetFor(c.text);
        QJSEngine engine;
        // The generated script calls this object, so it has to exist first. Declaring out with var
        // at the top level makes it a property of the global object, which is where the result is
        // read from.
        engine.evaluate("var out = ''; var Quillspinner = { appendOutput: function (s) { out += s; } };");
        const QJSValue result = engine.evaluate(script);
        // An unescaped quote or a trailing backslash would break the string literal and give a
        // syntax error, which is caught here. A wrong escape that still parses shows up in the
        // comparison below.
        ASSERT_FALSE(result.isError()) << result.toString().toStdString() << " in " << script.toStdString();
        EXPECT_EQ(engine.globalObject().property("out").toString(), c.printed) << script.toStdString();
    }
}

namespace {

// Decodes data as UTF-8 text, counting decodes; can hold every decode until released.
class FakeCodec : public platform::AttributedStringCodec
{
public:
    std::optional<AttributedString> read(const QByteArray &data, DocumentType, platform::Error *) const override
    {
        // Counted before any wait, so a decode that is still held is already included.
        ++decodes;
        // Signalled before blocking, which tells the test that the decode is under way and that it
        // can now act in the middle of it.
        entered.signal();
        if (holding)
            release.wait();
        return AttributedString(QString::fromUtf8(data));
    }
    // Mutable because read() is const and still has to count.
    mutable std::atomic<int> decodes {0};
    std::atomic<bool> holding {false};
    platform::Semaphore entered {0};
    // One signal lets one held decode go on, so an unexpected second decode would block and not
    // pass unnoticed.
    platform::Semaphore release {0};
};

class VLQSSnippetFormatCacheTest : public VLQSSnippetTest
{
protected:
    void SetUp() override
    {
        // The base setup freezes the clock, so it has to run before the line that lets the clock
        // run again.
        VLQSSnippetTest::SetUp();
        Clock::setNowForTesting(QDateTime()); // the cache ages by real time here
        platform::AttributedStringCodec::setCurrent(codec);
    }
    void TearDown() override
    {
        platform::AttributedStringCodec::setCurrent(nullptr);
        VLQSSnippetTest::TearDown();
    }
    static VLQSSnippet::Ptr formattedSnippet(const QByteArray &rtf)
    {
        auto snippet = VLQSSnippet::create();
        snippet->setSnippetType(VLQSSnippet::FormattedText);
        // Sets the raw data under its key and not through setFormattedText, so the cache stays
        // empty and the first request for the text has to decode.
        snippet->setValueForKey(rtf, "RTF");
        return snippet;
    }
    // gtest builds a new fixture for each test, so the codec starts with a zero count and
    // unsignalled semaphores.
    std::shared_ptr<FakeCodec> codec = std::make_shared<FakeCodec>();
};

} // namespace

TEST_F(VLQSSnippetFormatCacheTest, PlainGivesFreshTextFormattedGivesTheCachedOne)
{
    const auto plain = VLQSSnippet::create();
    plain->setPlainText("p");
    const auto p1 = plain->formattedSnippetReplacement();
    EXPECT_EQ(p1->string(), "p");
    // Compares pointers, not text: a plain snippet builds a new object per call. The first one is
    // still held by p1, so its address cannot be reused for the second.
    EXPECT_NE(p1, plain->formattedSnippetReplacement());

    const auto snippet = formattedSnippet("old");
    const auto f1 = snippet->formattedSnippetReplacement();
    ASSERT_TRUE(f1);
    EXPECT_EQ(f1->string(), "old");
    EXPECT_EQ(f1, snippet->formattedSnippetReplacement());
    EXPECT_EQ(codec->decodes, 1);
    EXPECT_EQ(snippet->isSingleImageOnly(), 2);

    // The copy of a formatted snippet with legacy data starts with the cache.
    snippet->setValueForKey(QByteArray("legacy"), "richText");
    EXPECT_TRUE(snippet->copy()->hasFormattedStringCache());

    // The cache was used a moment ago and is far younger than 3600, so it stays; an age limit of 0
    // releases it at once.
    VLQSSnippet::releaseCachesFor({snippet}, 3600);
    EXPECT_TRUE(snippet->hasFormattedStringCache());
    VLQSSnippet::releaseCachesFor({snippet}, 0);
    EXPECT_FALSE(snippet->hasFormattedStringCache());
    // f1 keeps the old object alive, so a different pointer proves that the text was decoded
    // again.
    EXPECT_NE(snippet->formattedSnippetReplacement(), f1);
    EXPECT_EQ(codec->decodes, 2);
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

TEST_F(VLQSSnippetFormatCacheTest, SecondReaderWaitsForTheOneDecode)
{
    const auto snippet = formattedSnippet("text");
    // Must be set before the decoder thread starts, or the decode could run through before the
    // reader exists.
    codec->holding = true;
    std::shared_ptr<const AttributedString> first, second;
    std::thread decoder([&] { first = snippet->formattedSnippetReplacement(); });
    codec->entered.wait();
    QElapsedTimer waited;
    waited.start();
    std::thread reader([&] { second = snippet->formattedSnippetReplacement(); });
    // The waiting reader gives no signal to wait for, hence the sleep. If it starts late it finds
    // the finished cache and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the reader start waiting
    // Released only once. If the reader decoded for itself it would wait in the codec for a second
    // signal, and the join below would not return.
    codec->release.signal();
    decoder.join();
    reader.join();
    EXPECT_LT(waited.elapsed(), 3000);
    ASSERT_TRUE(first);
    // The results are read after both joins, so no lock is needed for them. Equal pointers mean
    // that the reader got the decoder's object and not a text of its own.
    EXPECT_EQ(first, second);
    EXPECT_EQ(codec->decodes, 1);
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

TEST_F(VLQSSnippetFormatCacheTest, ContentSetDuringADecodeIsNeverOverwrittenByTheOldDecode)
{
    // The type decides what a late decode may do, so both are tried: the formatted snippet has a
    // cache to protect, the plain one must not get a cache at all.
    for (quint32 type : {VLQSSnippet::FormattedText, VLQSSnippet::PlainText}) {
        // The loop uses one fixture for both rounds, so the counters have to be cleared by hand
        // for the absolute checks below.
        platform::Assertion::resetForTesting();
        codec->decodes = 0;
        const auto snippet = formattedSnippet("old");
        snippet->setSnippetType(type);
        codec->holding = true;
        std::shared_ptr<const AttributedString> decoded;
        std::thread decoder([&] { decoded = snippet->formattedSnippetReplacement(); });
        codec->entered.wait();
        // The decoder is now held inside the codec with the old data in hand, so this change falls
        // exactly between the start and the end of the decode.
        snippet->setFormattedText(AttributedString("new"));
        // A formatted snippet's cache takes the new text at once; any other's is emptied.
        EXPECT_EQ(snippet->hasFormattedStringCache(), type == VLQSSnippet::FormattedText);
        codec->release.signal();
        decoder.join();
        codec->holding = false;
        // The caller that started the decode still gets what it asked for; only the snippet's own
        // state must not go back to the old text.
        EXPECT_EQ(decoded->string(), "old");

        if (type == VLQSSnippet::FormattedText) {
            EXPECT_EQ(platform::Assertion::failureCount(), 1);
            EXPECT_EQ(platform::Assertion::lastMessage(),
                "Attempting to setFormattedSnippetReplacement while existing value is being computed!");
            // The cache holds the new text, not the decode of the old data.
            EXPECT_EQ(snippet->formattedSnippetReplacement()->string(), "new");
        } else {
            // Not a formatted snippet: its data was dropped and the plain text answers.
            EXPECT_FALSE(snippet->hasFormattedStringCache());
            EXPECT_EQ(snippet->formattedSnippetReplacement()->string(), "new");
        }
        // The reads after the change needed no decode: one was answered from the cache, the other
        // from the plain text.
        EXPECT_EQ(codec->decodes, 1);
    }
}
