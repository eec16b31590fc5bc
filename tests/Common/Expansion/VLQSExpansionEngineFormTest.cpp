/*
 * Checks the HTML page that the expansion engine builds for a snippet with fill-in fields,
 * comparing exact markup rather than parsing it. Snippet text carries numbered markers such as
 * %%0, and the number picks the record in the list that describes the control. A test builds its
 * records with the helpers of FillRecords.h, passes text and records through the fixture's form()
 * and then looks at the whole page or at the part bodyOf() cuts out. The fixture's engine settings
 * decide the form's address, and bodyOf() finds the form by that same address, so the two have to
 * agree.
 */
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "FillRecords.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using namespace qstest;

// A resource that can't be opened gives a null string instead of an error, so a caller has to
// check for emptiness before it builds an expectation from the text.
QString resource(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The part of the page after the form start: the top block and the snippet body.
QString bodyOf(const QString &page)
{
    // This is the address that SetUp() configures. After a test gives the engine another scheme or
    // location the search finds nothing, so such a test has to look at the full page.
    const QString formStart = QStringLiteral("<form action=\"fillwindow://filled\">");
    const qsizetype at = page.indexOf(formStart);
    // A missing form start gives a null string, which makes a comparison with expected markup fail
    // instead of matching some other part of the page.
    return at < 0 ? QString() : page.mid(at + formStart.size());
}

// GoogleTest creates a new fixture object for each test, so a scheme or location that one test
// changes doesn't reach the next.
class VLQSExpansionEngineFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.setFillURLScheme(QStringLiteral("fillwindow"));
        engine.setFillURLLocation(QStringLiteral("filled"));
    }

    // The engine takes the snippet as UTF-8 bytes, hence the conversion. Record n in the list
    // belongs to marker %%n.
    QString form(const QString &html, const QVariantList &records, const QString &title = QStringLiteral("t"))
    {
        return engine.fillinHTMLFormFor(html.toUtf8(), records, title);
    }

    VLQSExpansionEngine engine;
};

TEST_F(VLQSExpansionEngineFormTest, PageHeadAndBodyStartAsWritten)
{
    const QString styleSheet = resource(":/resources/Quillspinner.css");
    const QString script = resource(":/resources/iOS_Fill.js");
    // Without these two checks, resources missing from the test binary would show up only as a
    // long and puzzling mismatch of the whole page.
    ASSERT_FALSE(styleSheet.isEmpty());
    ASSERT_FALSE(script.isEmpty());
    // The entire page is spelled out, so a change to a single space or attribute in the engine's
    // templates shows here. The ampersand of the title is expected escaped in both the title
    // element and the heading.
    const QString expected = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Insert fill-in: "
                                            "a&amp;b</title><style type=\"text/css\">\n")
        + styleSheet + QStringLiteral("\n</style>\n<script type=\"text/javascript\">\n") + script
        + QStringLiteral("\n</script>\n</head><body onLoad=\"setupDisclosureTriangle(0);\"><div id=\"veltotitle\" "
                         "class=\"snippetBody_iOS\">Insert<span class=\"snippetName_iOS\"> fill-in: "
                         "</span>a&amp;b</div><form action=\"fillwindow://filled\">Dear <input type=\"text\" "
                         "name=\"Name\" placeholder=\"Name\" value=\"\" size=\"20\" class=\"textField\" "
                         "onKeyUp=\"handleDuplicates(this);\" onFocus=\"formInUse = true;\"/>,thanks.</body></html>");
    // Line breaks of the source don't reach the page: the CR LF after the comma and the final LF
    // both vanish, which leaves ",thanks." directly before the closing tags.
    EXPECT_EQ(
        form(QStringLiteral("Dear %%0,\r\nthanks.\n"), {textRecord("Name")}, QStringLiteral("Insert fill-in: a&b")),
        expected);

    // A document of its own keeps its frame: no second html element, and the scheme and location are the engine's.
    engine.setFillURLScheme(QStringLiteral("qs"));
    engine.setFillURLLocation(QStringLiteral("done"));
    // The empty title element of the document receives the given title, escaped, and the style
    // sheet follows it in the existing head.
    const QString own = form(QStringLiteral("<html><head><title></title></head><body>%%0</body></html>"),
        {textRecord("N")}, QStringLiteral("<T>"));
    EXPECT_TRUE(own.startsWith(QStringLiteral("<html><head><title>&lt;T&gt;</title><style")));
    EXPECT_EQ(own.count(QStringLiteral("<html")), 1);
    EXPECT_TRUE(own.contains(QStringLiteral("class=\"snippetBody_iOS\">&lt;T&gt;</div><form action=\"qs://done\">"
                                            "<input type=\"text\" name=\"N\"")));
    EXPECT_TRUE(own.endsWith(QStringLiteral("</body></html>")));
}

// Each row gives one record and the exact markup expected for it. The field name appears in two
// forms: percent-encoded as UTF-8 in the name attribute, so "é/x" becomes %C3%A9%2Fx, and readable
// in the placeholder. A width of 0 has to come out as size="0" and not fall back to the 20 seen
// for records without a width.
TEST_F(VLQSExpansionEngineFormTest, ControlsFollowTheirTemplates)
{
    const QString handlers = QStringLiteral("onFocus=\"formInUse = true;\"");
    const struct
    {
        const char *what;
        QVariantMap record;
        QString control;
    } cases[] = {
        {"text: name URL-encoded, default escaped", textRecord("Shipping Address", "say \"hi\" & <go>", 12),
            "<input type=\"text\" name=\"Shipping%20Address\" placeholder=\"Shipping Address\" value=\"say "
            "&quot;hi&quot; "
            "&amp; &lt;go&gt;\" size=\"12\" class=\"textField\" onKeyUp=\"handleDuplicates(this);\" "
                + handlers + "/>"},
        {"text with a width of 0", textRecord("é/x", QString(), 0),
            "<input type=\"text\" name=\"%C3%A9%2Fx\" placeholder=\"é/x\" value=\"\" size=\"0\" class=\"textField\" "
            "onKeyUp=\"handleDuplicates(this);\" "
                + handlers + "/>"},
        {"area", areaRecord("Notes", "it's\u00a0<b>"),
            "<textarea name=\"Notes\" placeholder=\"Notes\" cols=\"30\" rows=\"5\" class=\"textArea\" "
            "onKeyUp=\"handleDuplicates(this);\" "
                + handlers + ">it&apos;s\u00a0&lt;b&gt;</textarea>"},
        {"popup: only the first equal choice selected", popupRecord("P", {"a", "b", "a", "x&y"}, "a"),
            "<select name=\"P\" class=\"popup\" onChange=\"handleDuplicates(this);\" " + handlers
                + "><option selected=\"selected\">a</option><option>b</option><option>a</option>"
                  "<option>x&amp;y</option></select>"},
        {"popup: escaped default compared unescaped", popupRecord("P", {"a", "x&y"}, "x&y"),
            "<select name=\"P\" class=\"popup\" onChange=\"handleDuplicates(this);\" " + handlers
                + "><option>a</option><option selected=\"selected\">x&amp;y</option></select>"},
        {"popup without choices", popupRecord("P", {}, ""),
            "<select name=\"P\" class=\"popup\" onChange=\"handleDuplicates(this);\" " + handlers + "></select>"},
        {"ticked inline section", partRecord("Extra bit", 0, true, true),
            "<input type=\"checkbox\" class=\"checkbox\" name=\"Extra%20bit\" id=\"0\" checked=\"checked\" "
            "onChange=\"handleConditional(this, 0, true);\" "
                + handlers + "/>Extra bit<span id=\"condPart0\" class=\"condyes\">x</span>y"},
        {"unticked block section without its name shown", partRecord("optional part 0", 0, false, false, false),
            "<fieldset><input type=\"checkbox\" class=\"checkbox\" name=\"optional%20part%200\" id=\"0\" "
            "onChange=\"handleConditional(this, 0, true);\" "
                + handlers + "/><div id=\"condPart0\" class=\"condno\" />x</div></fieldset>y"},
    };
    // A section needs text to enclose, so its row uses "%%0x%end%0y". The x must land inside the
    // conditional element and the y after it, which is why the expected markup of those rows ends
    // in y. Other rows use the marker alone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool isPart = c.record.value("type") == "part";
        const QString html = isPart ? QStringLiteral("%%0x%end%0y") : QStringLiteral("%%0");
        EXPECT_EQ(bodyOf(form(html, {c.record})), c.control + QStringLiteral("</body></html>"));
    }
}

// With twelve fields, marker %%1 is also the beginning of %%10 and %%11. Replacing markers by
// plain text search in rising order would damage the later ones, and this test would notice.
TEST_F(VLQSExpansionEngineFormTest, TwelveFieldsEachInItsPlace)
{
    QVariantList records;
    QString html;
    for (int field = 0; field < 12; ++field) {
        records.append(textRecord(QStringLiteral("f%1").arg(field)));
        // Only %1 is a place for arg() here; the two percent signs before it stay, so field 3
        // gives "[%%3]".
        html += QStringLiteral("[%%%1]").arg(field);
    }
    // Sections 1 and 11 nest, with end markers that share their first characters.
    records[1] = partRecord("f1", 1, false, true);
    records[11] = partRecord("f11", 11, true, true);
    // Section 11 is used a second time, now with its own end marker, and %end%1 comes last to
    // close the section opened at "[%%1]". Taking the start of %end%11 for %end%1 would close the
    // outer section too early and leave a stray 1 behind.
    html += QStringLiteral("%%11a%end%11b%end%1");
    const QString page = bodyOf(form(html, records));
    // Starting at -1 lets the first control stand at position 0, while a control that isn't found
    // also yields -1 and fails the comparison.
    qsizetype previous = -1;
    for (int field = 0; field < 12; ++field) {
        SCOPED_TRACE(field);
        // The opening bracket belongs to the search text. The second use of section 11 follows a
        // closing bracket, so it isn't counted and the count stays 1 for field 11 as well. For
        // sections the argument smuggles the class attribute in behind the type.
        const QString control = QStringLiteral("[<input type=\"%1\" ")
                                    .arg(field == 1 || field == 11 ? "checkbox\" class=\"checkbox" : "text")
            + QStringLiteral("name=\"f%1\"").arg(field);
        EXPECT_EQ(page.count(control), 1);
        EXPECT_GT(page.indexOf(control), previous);
        previous = page.indexOf(control);
    }
    EXPECT_FALSE(page.contains(QStringLiteral("%%")));
    EXPECT_FALSE(page.contains(QStringLiteral("%end%")));
    EXPECT_TRUE(page.endsWith(QStringLiteral("]<input type=\"checkbox\" class=\"checkbox\" name=\"f11\" id=\"11\" "
                                             "checked=\"checked\" onChange=\"handleConditional(this, 11, true);\" "
                                             "onFocus=\"formInUse = true;\"/>f11<span id=\"condPart11\" "
                                             "class=\"condyes\">a</span>b</span></body></html>")));
}

// Names repeat on purpose: Name occurs twice with different defaults, and Notes occurs first as an
// area and then as a text field. That shows which record decides what the block at the top
// contains.
TEST_F(VLQSExpansionEngineFormTest, FieldsAtTopOncePerName)
{
    const QVariantList records {textRecord("Name", "A&B"), textRecord("Name", "other"), areaRecord("Notes"),
        textRecord("Notes"), partRecord("Part", 4, true, true), popupRecord("Size", {"S", "M"}, "M")};
    const QString html = QStringLiteral("%%0 %%1 %%2 %%3 %%4x%end%4 %%5");

    // The same records without the fieldsAtTop() wrapper give a page with no top block, which is
    // the baseline for the loop below.
    const QString plain = bodyOf(form(html, records));
    EXPECT_EQ(plain.count(QStringLiteral("name=\"Name\"")), 2);
    EXPECT_FALSE(plain.contains(QStringLiteral("topFields")));
    EXPECT_FALSE(plain.contains(QStringLiteral("disclosedContent")));

    for (const bool isScript : {false, true}) {
        SCOPED_TRACE(isScript);
        const QString page = form(html, fieldsAtTop(records, isScript));
        // The bool goes through arg() as a number, so the page is expected to call the function
        // with 0 or 1.
        EXPECT_TRUE(page.contains(QStringLiteral("<body onLoad=\"setupDisclosureTriangle(%1);\">").arg(isScript)));
        // Section 0 is everything between the form start and the disclosed content, so the
        // comparison covers the complete top block including the triangle.
        const QString top = bodyOf(page).section(QStringLiteral("<div id=\"disclosedContent\">"), 0, 0);
        // The first Name with its own default, Size; Notes was first seen as an area and sections show nothing.
        EXPECT_EQ(top,
            QStringLiteral(
                "<div class=\"topFields\"><span class=\"topTextField\"><span class=\"fieldName\">"
                "Name:&nbsp;</span><input type=\"text\" name=\"Name\" placeholder=\"Name\" value=\"A&amp;B\" "
                "size=\"20\" class=\"textField\" onKeyUp=\"handleDuplicates(this);\" "
                "onFocus=\"formInUse = true;\"/></span><br /><span class=\"topPopup\"><span "
                "class=\"fieldName\">Size:&nbsp;</span><select name=\"Size\" class=\"popup\" "
                "onChange=\"handleDuplicates(this);\" onFocus=\"formInUse = true;\"><option>S</option>"
                "<option selected=\"selected\">M</option></select></span><br /></div>"
                "<div id=\"disclosureTriangle\"></div>"));
        // The block at the top is an addition and not a move: both Name fields and both Notes
        // fields still stand in the body.
        const QString body = bodyOf(page).section(QStringLiteral("<div id=\"disclosedContent\">"), 1);
        EXPECT_EQ(body.count(QStringLiteral("name=\"Name\"")), 2);
        EXPECT_EQ(body.count(QStringLiteral("name=\"Notes\"")), 2);
    }
}

// The separator is " fill-in: " with both spaces. "Insert fill-in:x" lacks the second one and
// stays whole, while a title made of the separator alone leaves nothing on either side of the
// span. The title element gets the escaped text without a split.
TEST_F(VLQSExpansionEngineFormTest, HeadingSplitsAtTheFillInSeparator)
{
    const struct
    {
        QString title;
        QString titleElement;
        QString heading;
    } cases[] = {
        {"Insert fill-in: <sig>", "Insert fill-in: &lt;sig&gt;",
            "Insert<span class=\"snippetName_iOS\"> fill-in: </span>&lt;sig&gt;"},
        {" fill-in: ", " fill-in: ", "<span class=\"snippetName_iOS\"> fill-in: </span>"},
        {"Insert fill-in:x", "Insert fill-in:x", "Insert fill-in:x"},
        {"Tom & 'Jerry'", "Tom &amp; &apos;Jerry&apos;", "Tom &amp; &apos;Jerry&apos;"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QString page = form(QStringLiteral("x"), {}, c.title);
        EXPECT_TRUE(page.contains(QStringLiteral("<title>") + c.titleElement + QStringLiteral("</title>")));
        EXPECT_TRUE(page.contains(QStringLiteral("class=\"snippetBody_iOS\">") + c.heading + QStringLiteral("</div>")))
            << page.section(QStringLiteral("<body"), 1).toStdString();
    }
}

} // namespace
