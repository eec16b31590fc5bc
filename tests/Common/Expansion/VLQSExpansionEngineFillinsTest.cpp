/*
 * Checks how an expansion pass turns fill macros into numbered markers (%%0, %%1 and so on) and a
 * list of field records from which a form can be built. The fixture's fill runs one pass with
 * field support on, and tests compare the resulting text and records with tables built by hand.
 * Further tests follow the cursor, the formatted text, the log and a script snippet whose run has
 * to wait. The two static parsing functions are tested last, without the fixture, since they need
 * no engine state.
 */
#include "Common/Expansion/VLQSExpansionEngine.h"

#include "ExpansionTestSupport.h"
#include "tests/Common/Library/LogLines.h"

#include "Common/Library/VLQSLogging.h"

namespace {

using qstest::ExpansionTest;
using qstest::makeSnippet;
using qstest::SnippetPtr;

constexpr qsizetype NF = VLQSExpansion::NotFound;

QVariantMap textField(const QString &name, quint64 width, const std::optional<QString> &defaultText = std::nullopt)
{
    QVariantMap record {{"type", "text"}, {"variableName", name}, {"variableLength", width}};
    // An absent default leaves the key out, while an empty one is stored: "%filltext%" gives no
    // "default" and ":default=" gives "".
    if (defaultText)
        record.insert("default", *defaultText);
    return record;
}

QVariantMap areaField(
    const QString &name, quint64 width, quint64 height, const std::optional<QString> &defaultText = std::nullopt)
{
    QVariantMap record {
        {"type", "area"}, {"variableName", name}, {"variableLength", width}, {"variableHeight", height}};
    if (defaultText)
        record.insert("default", *defaultText);
    return record;
}

// A popup record holds a default even if the macro names none: the first option, or an empty
// string when there are no options.
QVariantMap popupField(const QString &name, const QString &defaultChoice, const QStringList &options)
{
    return {{"type", "popup"}, {"variableName", name}, {"default", defaultChoice}, {"options", options}};
}

// Open is a section without an end macro. The other two say whether the content holds a carriage
// return or line feed, including one inside a nested section. Only NoBreaks adds a key to the
// record, so Open and Breaks build the same one.
enum LineBreaks { Open, Breaks, NoBreaks };

// The location is the offset of the section's own marker in the marked text, earlier markers
// included: in "%%0x%%1y" section 1 is at 3 + 1 = 4.
QVariantMap section(const QString &name, const QString &defaultValue, bool displayName, quint64 index, quint64 location,
    LineBreaks breaks)
{
    QVariantMap record {{"type", "part"}, {"variableName", name}, {"default", defaultValue},
        {"displayName", displayName}, {"fillIndex", index}, {"fillOpenLocation", location}};
    if (breaks == NoBreaks)
        record.insert("noLineBreaks", true);
    return record;
}

class VLQSExpansionEngineFillinsTest : public ExpansionTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, as it sets up the library and prepares the engine.
        ExpansionTest::SetUp();
        m_engine.setSupportsFillins(true);
    }

    struct Filled : Result
    {
        QVariantList fields;
        // Tells a list the pass never wrote to from one it set to empty.
        bool fieldsTouched = false;
    };

    // One outermost pass that asks for the fields.
    Filled fill(const QString &text, std::optional<platform::AttributedString> formatted = std::nullopt,
        int keyPressMode = VLQSExpansionEngine::Outermost, const SnippetPtr &snippet = nullptr)
    {
        Filled result;
        result.plain = text;
        result.formatted = std::move(formatted);
        result.record = snippet ? VLQSExpansion::expansionWithSnippet(snippet, snippet->abbreviation())
                                : VLQSExpansion::expansionWithPlainText(text);
        // A list the pass leaves alone keeps this sentinel.
        result.fields = {QStringLiteral("untouched")};
        // Prepares again before each pass, as one test may call this several times.
        m_engine.prep();
        result.complete = m_engine.formatPlainText(result.plain, result.formatted, snippet, std::nullopt, 1,
            result.record, &result.fields, &result.keyPresses, keyPressMode, false);
        result.fieldsTouched = result.fields != QVariantList {QStringLiteral("untouched")};
        // The sentinel is dropped here, so callers can compare an untouched list with an empty
        // one.
        if (!result.fieldsTouched)
            result.fields.clear();
        return result;
    }
};

TEST_F(VLQSExpansionEngineFillinsTest, RecordsAndMarkers)
{
    // The expected text shows the markers, and an empty field list means that the pass must also
    // leave the caller's list alone.
    struct Case
    {
        QString text;
        QString expected;
        QVariantList fields;
    };
    // A section without a name is called after its number and has displayName off. Other fields
    // without a name become "Variable" and their number.
    const QString optional0 = QStringLiteral("optional part 0");
    // A width is read from its leading digits, so "7x" gives 7, and "-3" gives 0. A zero in the
    // older form means the default of 20, but "width=0" in the newer form stays 0. In a popup the
    // default takes its place among the options, even as a repeat: "a:b:default=a" lists a, b, a.
    // Numbers are given to fields and sections in the order they open. Without a single field, the
    // text keeps its fill macros exactly as written.
    const QList<Case> cases {
        {"%filltext:name=Company:default=Acme:width=30%", "%%0", {textField("Company", 30, "Acme")}},
        {"%filltext:Company%", "%%0", {textField("Company", 20)}},
        {"%filltext%", "%%0", {textField("Variable 0", 20)}},
        {"%FILLTEXT:name=a%", "%%0", {textField("a", 20)}},
        {"%filltext:name=a=b:default=c=d:WIDTH=7x%", "%%0", {textField("a", 7, "c=d")}},
        {"%filltext:name=:default=%", "%%0", {textField("Variable 0", 20, "")}},
        {"%filltext::Late:width=-3%", "%%0", {textField("Variable 0", 0)}},
        // The older form.
        {"%fill:City:12%", "%%0", {textField("City", 12)}},
        {"%fill:City:0%", "%%0", {textField("City", 20)}},
        {"%fill%", "%%0", {textField("Variable 0", 20)}},
        {"%filltext:name=City:width=0%", "%%0", {textField("City", 0)}},
        {"%fillarea:name=Notes%", "%%0", {areaField("Notes", 30, 5)}},
        {"%fillarea:Notes:width=40:height=7:default=x%", "%%0", {areaField("Notes", 40, 7, "x")}},
        {"%filltext:name=a:height=7%", "%%0", {textField("a", 20)}},
        {"%fillpopup:name=Size:small:default=medium:large%", "%%0",
            {popupField("Size", "medium", {"small", "medium", "large"})}},
        {"%fillpopup:name=Size:small:medium%", "%%0", {popupField("Size", "small", {"small", "medium"})}},
        {"%fillpopup:name=X%", "%%0", {popupField("X", "", {})}},
        {"%fillpopup:name=P:a:b:default=a%", "%%0", {popupField("P", "a", {"a", "b", "a"})}},
        {"%fillpopup:name=:x:width=3%", "%%0", {popupField("Variable 0", "name=", {"name=", "x", "width=3"})}},
        {"%fillpart:name=Extra:default=Y%x%fillpartend%", "%%0x%end%0",
            {section("Extra", "yes", true, 0, 0, NoBreaks)}},
        {"%fillpart%x%fillpartend%", "%%0x%end%0", {section(optional0, "no", false, 0, 0, NoBreaks)}},
        {"%fillpart:Extra:default=maybe%x", "%%0x", {section("Extra", "no", true, 0, 0, Open)}},
        {"%fillpart:name=a=b:default=TRUE%", "%%0", {section("name=a=b", "yes", true, 0, 0, Open)}},
        {"%fillpart:name=A%x%fillpart:name=B%y%fillpartend%z%fillpartend%", "%%0x%%1y%end%1z%end%0",
            {section("A", "no", true, 0, 0, NoBreaks), section("B", "no", true, 1, 4, NoBreaks)}},
        {"%fillpart:name=A%x%fillpart:name=B%y\n%fillpartend%z%fillpartend%", "%%0x%%1y\n%end%1z%end%0",
            {section("A", "no", true, 0, 0, Breaks), section("B", "no", true, 1, 4, Breaks)}},
        {"%fillpart:name=A%x\r%fillpart:name=B%y%fillpartend%z%fillpartend%", "%%0x\r%%1y%end%1z%end%0",
            {section("A", "no", true, 0, 0, Breaks), section("B", "no", true, 1, 5, NoBreaks)}},
        // Section ends take no number.
        {"%filltext%%fillpart%%filltext%%fillpartend%%filltext%", "%%0%%1%%2%end%1%%3",
            {textField("Variable 0", 20), section("optional part 1", "no", false, 1, 3, NoBreaks),
                textField("Variable 2", 20), textField("Variable 3", 20)}},
        // Unrecognised macros go once there is a field.
        {"%fillpartend%%filltext:name=a%", "%%0", {textField("a", 20)}},
        {"a%fillbogus:x%b%FillTop%c%filltext:name=a%", "abc%%0", {textField("a", 20)}},
        // Removing one joins its neighbours into the next macro ("%%" is the escaped "%").
        {"%%%fillpartend%fill:x%", "%%0", {textField("x", 20)}},
        // An unclosed macro ends the work; what came before it stays done.
        {"%filltext:name=a% then %filltext:name=b", "%%0 then %filltext:name=b", {textField("a", 20)}},
        {"%fill", "%fill", {}},
        {"x%filltext:name=x", "x%filltext:name=x", {}},
        {"%fillpartend%", "%fillpartend%", {}},
        {"%FillTop% and %fillbogus%", "%FillTop% and %fillbogus%", {}},
        {"100% filled", "100% filled", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Filled result = fill(c.text);
        EXPECT_EQ(result.plain, c.expected);
        EXPECT_EQ(result.fields, c.fields);
        // A list is written if and only if at least one field was found.
        EXPECT_EQ(result.fieldsTouched, !c.fields.isEmpty());
    }
}

TEST_F(VLQSExpansionEngineFillinsTest, RecordValuesAreUnsignedNumbersAndBooleans)
{
    const Filled result = fill(QStringLiteral("%fillarea%%fillpart%x%fillpartend%"));
    ASSERT_EQ(result.fields.size(), 2);
    const QVariantMap area = result.fields.at(0).toMap();
    const QVariantMap part = result.fields.at(1).toMap();
    // Qt compares numbers of different types by value, so the tables above would also accept an
    // int here. Code that relies on the stored type needs this separate check.
    for (const QVariant &number : {area.value("variableLength"), area.value("variableHeight"), part.value("fillIndex"),
             part.value("fillOpenLocation")})
        EXPECT_EQ(number.typeId(), QMetaType::ULongLong);
    EXPECT_EQ(part.value("displayName").typeId(), QMetaType::Bool);
    EXPECT_EQ(part.value("noLineBreaks").typeId(), QMetaType::Bool);
}

TEST_F(VLQSExpansionEngineFillinsTest, TopFormMarksTheFirstRecord)
{
    // The request stands after the first field, yet the keys go on the first record. The macro
    // itself leaves neither text nor a field of its own.
    Filled result = fill(QStringLiteral("%filltext:name=a%%filltop%%filltext:name=b%"));
    EXPECT_EQ(result.plain, QStringLiteral("%%0%%1"));
    QVariantMap first = textField("a", 20);
    first.insert("showFieldsAtTop", true);
    first.insert("isScript", false);
    EXPECT_EQ(result.fields, (QVariantList {first, textField("b", 20)}));

    // Only "top" in lower case asks for it.
    result = fill(QStringLiteral("%fillTOP%%filltext:name=a%"));
    // The record has neither key. The names of field macros are less strict: "%FILLTEXT" works
    // like "%filltext".
    EXPECT_EQ(result.fields, QVariantList {textField("a", 20)});
}

TEST_F(VLQSExpansionEngineFillinsTest, CursorAndSelectionEnd)
{
    // A marker has no length in these offsets, so a cursor just before and one just after a field
    // get the same number. The flags keep them apart: they are set when the position follows a
    // marker directly. With support off, the field's name in parentheses does count: "(A)xyz" puts
    // the cursor at 6. A section then leaves only its content, without a name.
    struct Case
    {
        QString text;
        bool supported;
        QString expected;
        qsizetype cursor;
        qsizetype selectionEnd;
        bool cursorAfterFill;
        bool selectionEndAfterFill;
    };
    const QList<Case> cases {
        {"%filltext:name=a%%|", true, "%%0", 0, NF, true, false},
        {"%|%filltext:name=a%", true, "%%0", 0, NF, false, false},
        // Markers count for nothing in the offsets.
        {"ab%filltext:name=a%cd%|", true, "ab%%0cd", 4, NF, false, false},
        {"%filltext:a%%|x%filltext:b%%\\", true, "%%0x%%1", 0, 1, true, true},
        {"%fillpart%%|x%fillpartend%%\\", true, "%%0x%end%0", 0, 1, true, true},
        // Unsupported, the names in parentheses are ordinary text.
        {"%filltext:name=A%xyz%|", false, "(A)xyz", 6, NF, false, false},
        {"%fillpopup:name=Size:a:b%%|!", false, "(Size)!", 6, NF, false, false},
        {"%fillpart:name=A%x%fillpartend%%|y%\\", false, "xy", 1, 2, false, false},
        {"%filltext%%|", false, "(Variable 0)", 12, NF, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.text + (c.supported ? " supported" : " unsupported")).toStdString());
        // The cases share one engine, so the switch is set anew for each of them before the pass
        // runs.
        m_engine.setSupportsFillins(c.supported);
        const Filled result = fill(c.text);
        EXPECT_EQ(result.plain, c.expected);
        EXPECT_EQ(result.record->cursorPosition(), c.cursor);
        EXPECT_EQ(result.record->selectionEnd(), c.selectionEnd);
        EXPECT_EQ(m_engine.positionCursorAfterFill(), c.cursorAfterFill);
        EXPECT_EQ(m_engine.positionSelectionEndAfterFill(), c.selectionEndAfterFill);
        // Records are made even when the engine puts names in place of markers.
        EXPECT_FALSE(result.fields.isEmpty());
    }
}

TEST_F(VLQSExpansionEngineFillinsTest, WithoutFieldsTheOffsetsStayWithTheText)
{
    const Filled result = fill(QStringLiteral("%fillpartend%ab%|"));
    EXPECT_EQ(result.plain, QStringLiteral("%fillpartend%ab"));
    // No field was made, so the macro stays as ordinary text and its 13 characters count: 13 + 2 =
    // 15.
    EXPECT_EQ(result.record->cursorPosition(), 15);
    EXPECT_FALSE(result.fieldsTouched);
}

TEST_F(VLQSExpansionEngineFillinsTest, PassModes)
{
    // The pass over a script's source makes fields too; the pass that expands no macros leaves them.
    Filled result = fill(QStringLiteral("x%filltext:name=a%"), std::nullopt, VLQSExpansionEngine::Nested);
    EXPECT_EQ(result.plain, QStringLiteral("x%%0"));
    EXPECT_EQ(result.fields, QVariantList {textField("a", 20)});
    // The list must keep its old contents here and not be emptied.
    result = fill(QStringLiteral("x%filltext:name=a%"), std::nullopt, VLQSExpansionEngine::NoMacros);
    EXPECT_EQ(result.plain, QStringLiteral("x%filltext:name=a%"));
    EXPECT_FALSE(result.fieldsTouched);
}

TEST_F(VLQSExpansionEngineFillinsTest, KeyMacrosAfterTheFields)
{
    // With key presses off, the tab macro becomes a tab character in the text. It stands between
    // two fields, so a step that lost track of offsets would damage a marker.
    m_engine.setSupportsKeyPresses(false);
    const Filled result = fill(QStringLiteral("%filltext:name=a%%key:tab%%filltext:name=b%"));
    EXPECT_EQ(result.plain, QStringLiteral("%%0\t%%1"));
    EXPECT_EQ(result.fields.size(), 2);
}

TEST_F(VLQSExpansionEngineFillinsTest, NestedSnippetFieldsAreNumberedInTextOrder)
{
    const SnippetPtr inner = makeSnippet(QStringLiteral("in"), QStringLiteral("[%filltext:name=inner%]"));
    const SnippetPtr outer = makeSnippet(
        QStringLiteral("out"), QStringLiteral("%filltext:name=first% %snippet:in% %fillpopup:name=last:a%"));
    installSnippets({inner, outer});
    const Filled result = fill(outer->plainSnippetReplacementSimplifying(3).value_or(QString()), std::nullopt,
        VLQSExpansionEngine::Outermost, outer);
    // The inner field gets number 1, between the outer snippet's two. Numbering therefore has to
    // follow the whole assembled text and cannot start again for each snippet.
    EXPECT_EQ(result.plain, QStringLiteral("%%0 [%%1] %%2"));
    EXPECT_EQ(
        result.fields, (QVariantList {textField("first", 20), textField("inner", 20), popupField("last", "a", {"a"})}));
}

TEST_F(VLQSExpansionEngineFillinsTest, FormattedTextKeepsInStep)
{
    // This mixes a field, a section over a line break, a field inside the section and a cursor
    // mark, so that each kind of edit has to be made in both texts.
    const QString text = QStringLiteral("Dear %filltext:name=Who%,%fillpart:name=PS%\nPS %fillarea%%fillpartend%%|");
    platform::AttributedString formatted(text);
    // The attribute lies before the first macro and must come through the later replacements at
    // the same place.
    formatted.addAttribute(QStringLiteral("bold"), true, {0, 4});
    const Filled result = fill(text, formatted);
    ASSERT_TRUE(result.formatted);
    EXPECT_EQ(result.plain, QStringLiteral("Dear %%0,%%1\nPS %%2%end%1"));
    EXPECT_EQ(result.formatted->string(), result.plain);
    EXPECT_EQ(result.formatted->attributeAtIndex(QStringLiteral("bold"), 0), QVariant(true));
    EXPECT_EQ(result.fields.size(), 3);

    // A formatted text too short for a macro is repaired, and the system log says so.
    qstest::startCapturingLog();
    // In the first call the macro starts at 3 and only "%fi" of it exists, so that remainder is
    // replaced. In the second it would start at 6, beyond the end of "ab", so the marker is
    // appended. The first number logged equals the length of the plain text with its marker,
    // "abc%%0" being 6 and "abcdef%%0" being 9; the second is the length of the formatted text.
    const Filled shortOne
        = fill(QStringLiteral("abc%filltext:x%"), platform::AttributedString(QStringLiteral("abc%fi")));
    const Filled beyond = fill(QStringLiteral("abcdef%filltext:x%"), platform::AttributedString(QStringLiteral("ab")));
    qstest::stopCapturingLog();
    EXPECT_EQ(shortOne.formatted->string(), QStringLiteral("abc%%0"));
    EXPECT_EQ(beyond.formatted->string(), QStringLiteral("ab%%0"));
    const QStringList lines = qstest::takeLogLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Formatted snippet text shorter than plain? 6 vs 6 in abc%fi")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Formatted snippet text shorter than plain? 9 vs 2 in ab")))
        << lines.join('\n').toStdString();
}

TEST_F(VLQSExpansionEngineFillinsTest, BadMacrosAreLoggedWhenLoggingIsOn)
{
    VLQSLogging::logger()->setLoggingEnabled(true);
    qstest::startCapturingLog();
    fill(QStringLiteral("%fillbogus:x%%filltext:a% %filltext:b"));
    qstest::stopCapturingLog();
    // Logging is process-wide, so it is switched off and reset before the checks, and later tests
    // start without it.
    VLQSLogging::logger()->setLoggingEnabled(false);
    VLQSLogging::resetForTesting();
    const QString lines = qstest::takeLogLines().join('\n');
    // The message puts the macro together from its parts, which is why a colon stands after "fill"
    // that the text does not have.
    EXPECT_TRUE(lines.contains(QStringLiteral("Unrecognized fill macro: %fill:bogus:x%"))) << lines.toStdString();
    // The text is quoted as it was passed in, although the macros before the unclosed one have
    // already been dealt with.
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Failed to close fill marker, snippet text: %fillbogus:x%%filltext:a% %filltext:b")))
        << lines.toStdString();
}

TEST_F(VLQSExpansionEngineFillinsTest, ScriptSnippetWithFieldsIsNotRunYet)
{
    int runs = 0;
    // The runner holds a reference to a local variable, so it must not outlive the test; the
    // fixture's TearDown takes it away.
    VLQSExpansion::setJavaScriptRunner([&runs](VLQSExpansion &, const QString &source, const SnippetPtr &) {
        ++runs;
        return source;
    });
    const SnippetPtr script = makeSnippet(QStringLiteral("js"), QStringLiteral("say('%filltext:name=a%')"), 0, 4);
    installSnippets({script});
    const auto record = VLQSExpansion::expansionWithSnippet(script, QStringLiteral("js"));
    QVariantList fields;
    m_engine.prep();
    EXPECT_TRUE(m_engine.expandSnippet(record, 3, false, &fields));
    // The script must wait for the answers: run now, it would see the marker "%%0" in place of a
    // value.
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(record->plainText(), QStringLiteral("say('%%0')"));
    EXPECT_EQ(fields, QVariantList {textField("a", 20)});
}

TEST(VLQSExpansionEngineFillinsParse, ParseFillText)
{
    // The result is the index of the closing "%", and the first part is the type. In the older
    // form the number becomes "width=15", and a zero or an empty name is left out. The newer form
    // keeps empty parts, so "a::b" gives "a", "" and "b".
    struct Case
    {
        QString text;
        qsizetype close;
        QStringList parts;
        bool olderForm;
    };
    const QList<Case> cases {
        {"%fill:Name:15% and more", 13, {"text", "Name", "width=15"}, true},
        {"%filltext:name=a%", 16, {"text", "name=a"}, false},
        {"%fill:City:0%", 12, {"text", "City"}, true},
        {"%fill::30%", 9, {"text", "width=30"}, true},
        {"%fill%", 5, {"text"}, true},
        {"%fillpopup:a::b%x%", 15, {"popup", "a", "", "b"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QStringList parts;
        // Starting from the opposite value makes a call that never writes the flag fail.
        bool olderForm = !c.olderForm;
        EXPECT_EQ(VLQSExpansionEngine::parseFillText(c.text, &parts, &olderForm), c.close);
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(olderForm, c.olderForm);
        // A caller that needs only the position may pass null for both outputs.
        EXPECT_EQ(VLQSExpansionEngine::parseFillText(c.text, nullptr, nullptr), c.close);
    }
    // Without a closing "%" both outputs must keep what they held, so a caller has to check the
    // result before using them.
    for (const QString &unclosed : {QStringLiteral("%filltext:name=a"), QStringLiteral("%fill")}) {
        QStringList parts {QStringLiteral("kept")};
        bool olderForm = true;
        EXPECT_EQ(VLQSExpansionEngine::parseFillText(unclosed, &parts, &olderForm), NF);
        EXPECT_EQ(parts, QStringList {QStringLiteral("kept")});
        EXPECT_TRUE(olderForm);
    }
}

TEST(VLQSExpansionEngineFillinsParse, SuggestedIDNumForNextFillIn)
{
    // The suggestion is one more than the number of closed fields, so it starts at 1 while markers
    // start at 0. Section ends are not counted. One "%" may close a macro and open the next, as in
    // "%filltext%fillpart%", which gives 3. Unlike the pass itself, this search misses names in
    // capitals.
    const QList<std::pair<QString, qint32>> cases {
        {"", 1},
        {"no fields", 1},
        {"%filltext:name=a%%fillpart%b%fillpartend%", 3},
        // The unclosed-looking one closes at the next macro's "%", where the search goes on.
        {"%filltext:a% %filltext:b %filltext:c%", 4},
        {"%filltext:a% %filltext:b", 2},
        {"%FILLTEXT:a%", 1},
        {"%fill:x%%fill%", 3},
        {"%filltext%fillpart%", 3},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(VLQSExpansionEngine::suggestedIDNumForNextFillIn(text), expected) << text.toStdString();
}

} // namespace
