/*
 * Loads generated pages into a Qt WebEngine view, works them with JavaScript, and checks both the
 * page's state and the query it submits. Asynchronous steps go through waitFor, which runs a local
 * event loop until a callback or the time limit. Submission navigates to the "fillwindow" scheme,
 * where FormPage records the URL and refuses the load. One test carries the query on into a
 * delegate controller to check the final text; the last renders attributed text instead of a form.
 */
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Font.h"
#include "qstouch/SDK/VLQSDelegateController.h"
#include "tests/Common/Expansion/FillRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <optional>

// The fill-in form in the browser engine: filled as a user would, submitted as the fill-in screen does.
namespace {

using namespace qstest;

// Applies to each wait on its own, not to a whole test.
constexpr int kWaitMs = 20000;

// The submitted URL never loads: the page answers the navigation itself. A scheme without a handler is blocked
// before the page is asked.
class RefusingHandler : public QWebEngineUrlSchemeHandler
{
public:
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

class FormPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Keeps its value until another submission replaces it; loading a new page does not clear it.
    std::optional<QUrl> submitted;
    std::function<void()> onSubmit;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // Other navigations, such as loading the form itself, must go through.
        if (url.scheme() != QLatin1String("fillwindow"))
            return true;
        // Stored before the callback runs, because the callback ends the wait after which submit()
        // reads it.
        submitted = url;
        if (onSubmit)
            onSubmit();
        return false;
    }
};

class FillFormBrowserTest : public ::testing::Test
{
protected:
    // The engine's scheme and location decide where the form submits to. The scheme must match the
    // one FormPage intercepts, and the location comes back as the host that submit() checks.
    void SetUp() override
    {
        profile.installUrlSchemeHandler("fillwindow", &handler);
        engine.setFillURLScheme(QStringLiteral("fillwindow"));
        engine.setFillURLLocation(QStringLiteral("filled"));
        view.setPage(&page);
        view.resize(560, 420);
        view.show();
    }

    void TearDown() override { view.setPage(nullptr); }

    // Waits for `done` to be called, at most kWaitMs; false when it was not.
    static bool waitFor(const std::function<void(std::function<void()>)> &start)
    {
        QEventLoop loop;
        bool finished = false;
        // The loop is the timer's context object, so a timer still running when the wait ends
        // early does nothing once the loop is gone.
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        start([&] {
            finished = true;
            loop.quit();
        });
        // `start` may call back at once. A quit() before exec() has no effect, so without this
        // test the loop would then run until the time limit.
        if (!finished)
            loop.exec();
        return finished;
    }

    // In `html`, "%%2" stands for the field of the third record, counting from 0, and "%%3" to
    // "%end%3" encloses the section of the fourth.
    void load(const QVariantList &records, const QString &html)
    {
        loadPage(engine.fillinHTMLFormFor(html.toUtf8(), records, QStringLiteral("Insert fill-in: form")));
    }

    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    void loadPage(const QString &form)
    {
        bool ok = false;
        ASSERT_TRUE(waitFor([&](std::function<void()> done) {
            // Connected before setHtml so the signal cannot be missed. Single-shot matters for a
            // test that loads two pages: a connection left over from the first load would write to
            // an `ok` that no longer exists.
            QObject::connect(
                &page, &QWebEnginePage::loadFinished, &page,
                [&ok, done](bool success) {
                    ok = success;
                    done();
                },
                Qt::SingleShotConnection);
            page.setHtml(form);
        }));
        ASSERT_TRUE(ok);
    }

    // Answers the value of the script's last expression, or an invalid QVariant when the wait runs
    // out, in which case the failure message shows the script.
    QVariant js(const QString &script)
    {
        QVariant result;
        EXPECT_TRUE(waitFor([&](std::function<void()> done) {
            page.runJavaScript(script, [&result, done](const QVariant &value) {
                result = value;
                done();
            });
        })) << script.toStdString();
        return result;
    }

    // The query of the submitted URL, exactly as the browser encoded it.
    QString submit()
    {
        // The script only starts the navigation, so the wait ends in acceptNavigationRequest and
        // not when the script returns.
        EXPECT_TRUE(waitFor([&](std::function<void()> done) {
            page.onSubmit = done;
            page.runJavaScript(QStringLiteral("document.forms[0].submit();"));
        }));
        // The stored function refers to locals of the finished wait and must not be called again.
        page.onSubmit = nullptr;
        // After a wait that ran out there may be no URL; this text then shows up in the caller's
        // comparison.
        if (!page.submitted)
            return QStringLiteral("(nothing submitted)");
        EXPECT_EQ(page.submitted->host(), QStringLiteral("filled"));
        return page.submitted->query(QUrl::FullyEncoded);
    }

    // A PNG of the page as users see it, when QS_SCREENSHOT_DIR names a folder.
    void screenshot(const QString &name)
    {
        // With the variable unset, a run skips the half-second pause below as well.
        const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        // Give the compositor a frame or two after the last change.
        waitFor([](std::function<void()> done) { QTimer::singleShot(500, done); });
        QDir().mkpath(folder);
        EXPECT_TRUE(view.grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }

    VLQSExpansionEngine engine;
    RefusingHandler handler;
    // Members are destroyed in reverse order, so the page goes before its profile, as WebEngine
    // requires, and the handler outlives the profile it is installed in.
    QWebEngineProfile profile; // off the record: no name
    FormPage page {&profile};
    QWebEngineView view;
};

// Dispatches the events a user's typing gives.
QString type(const QString &selector, const QString &text)
{
    // `text` goes in as a JavaScript expression, so callers bring their own quotes: "'x\\ny'"
    // becomes a string with a line break. The selector sits between single quotes and must contain
    // none. Setting `value` from a script fires no events, hence the two dispatched by hand.
    return QStringLiteral("(function () { var c = document.querySelector('%1'); c.focus(); c.value = %2;"
                          " c.dispatchEvent(new Event('input', {bubbles: true}));"
                          " c.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true, key: 'a'})); })();")
        .arg(selector, text);
}

TEST_F(FillFormBrowserTest, DefaultsSectionsAndTheSubmittedQuery)
{
    // The number given to a section record equals its place in the list; it is also the id of the
    // section's checkbox and the end of its "condPart" id. Size holds "a" twice to show that a
    // default selects just the first match.
    const QVariantList records {textRecord("Shipping Address", "say \"hi\" & <bye>"),
        popupRecord("Size", {"a", "b", "a"}, "a"), areaRecord("Notes"), partRecord("Greeting", 3, true, false),
        partRecord("PS", 4, false, true), textRecord("Mood", "😀 é")};
    load(records,
        QStringLiteral("Dear %%0,<br>size %%1<br>%%2<br>%%3Kind regards%end%3<br>%%4 see you%end%4 "
                       "<br>Mood: %%5"));

    // The page holds field names percent-encoded, so "Shipping Address" is looked up as
    // "Shipping%20Address".
    EXPECT_EQ(js("document.getElementsByName('Shipping%20Address')[0].value").toString(),
        QStringLiteral("say \"hi\" & <bye>"));
    EXPECT_EQ(js("document.getElementsByName('Mood')[0].value").toString(), QStringLiteral("😀 é"));
    EXPECT_EQ(js("Array.prototype.map.call(document.getElementsByName('Size')[0].options,"
                 " function (o) { return o.selected; }).join()")
                  .toString(),
        QStringLiteral("true,false,false"));

    // Gives class and computed display for each id. Record 1 is a menu and has no "condPart1", so
    // its entry reads "none".
    const QString shown = QStringLiteral("[1, 3, 4].map(function (n) { var c = document.getElementById('condPart' + n);"
                                         " return c ? c.className + ':' + getComputedStyle(c).display : 'none'; })"
                                         ".join()");
    EXPECT_EQ(js(shown).toString(), QStringLiteral("none,condyes:block,condno:none"));
    EXPECT_EQ(js("document.getElementById('3').checked + ',' + document.getElementById('4').checked").toString(),
        QStringLiteral("true,false"));
    screenshot(QStringLiteral("fill-in-form"));

    // The user ticks the inline section, unticks the other and writes two lines.
    js("document.getElementById('4').click(); document.getElementById('3').click();");
    EXPECT_EQ(js(shown).toString(), QStringLiteral("none,condno:none,condyes condAppearing:inline"));
    js(type("textarea", "'line 1\\nline 2'"));
    // Changing selectedIndex from a script fires no change event, so it is dispatched here.
    js("var s = document.getElementsByName('Size')[0]; s.selectedIndex = 1;"
       " s.dispatchEvent(new Event('change', {bubbles: true}));");

    // The name is encoded a second time, "%20" becoming "%2520". Greeting is absent because an
    // unticked checkbox is not submitted, and the line break in Notes goes out as "%0D%0A".
    EXPECT_EQ(submit(),
        QStringLiteral("Shipping%2520Address=say+%22hi%22+%26+%3Cbye%3E&Size=b&Notes=line+1%0D%0Aline+2"
                       "&PS=on&Mood=%F0%9F%98%80+%C3%A9"));
}

TEST_F(FillFormBrowserTest, NamesakesInStepFocusAndTheFoldedBody)
{
    // Three records share the name "Name", one of them a text area, and two each share "Size" and
    // "Extra", so a change to one has others to carry over to.
    const QVariantList records {textRecord("Name", "Ann"), popupRecord("Size", {"S", "M", "L"}, "M"),
        textRecord("Name", "Ann"), areaRecord("Name"), popupRecord("Size", {"S", "M", "L"}, "M"),
        partRecord("Extra", 5, false, true), partRecord("Extra", 6, false, false)};
    const QString html = QStringLiteral("Hi %%0 (%%1), again %%2<br>%%3 %%4 %%5x%end%5 %%6y%end%6");

    // Without fields at the top the first body field takes the caret; the page needs no triangle.
    load(records, html);
    js("setFocus();");
    // The caret stands at 3, after the default "Ann", and setFocus() has set formInUse.
    EXPECT_EQ(js("var a = document.activeElement; a.name + ':' + a.selectionStart + ':' + formInUse").toString(),
        QStringLiteral("Name:3:true"));
    EXPECT_EQ(js("document.getElementById('disclosureTriangle') === null").toBool(), true);

    // A script's fields at the top: the body starts folded, the triangle unfolds it.
    load(fieldsAtTop(records, true), html);
    const QString folded = QStringLiteral("getComputedStyle(document.getElementById('disclosedContent')).display");
    EXPECT_EQ(js(folded).toString(), QStringLiteral("none"));
    // Loading alone does not mark the form as in use; the setFocus() call that follows does.
    EXPECT_EQ(js("formInUse").toBool(), false);
    js("setFocus();");
    EXPECT_EQ(js("document.activeElement.closest('.topTextField') !== null").toBool(), true);
    EXPECT_EQ(js("formInUse").toBool(), true);
    js("document.getElementById('disclosureTriangle').dispatchEvent(new MouseEvent('click', {bubbles: true}));");
    EXPECT_EQ(js(folded).toString(), QStringLiteral("block"));

    // Typing in one Name shows the text in every Name, the text area included; a menu moves its namesake.
    js(type("[name=Name]", "'Bob & \"Co\"'"));
    const QString names = QStringLiteral("Array.prototype.map.call(document.getElementsByName('%1'),"
                                         " function (c) { return c.value; }).join('|')");
    // Four values from three records: the top of the page adds a Name of its own. Size likewise
    // appears three times for two records.
    EXPECT_EQ(js(names.arg("Name")).toString(), QStringLiteral("Bob & \"Co\"|Bob & \"Co\"|Bob & \"Co\"|Bob & \"Co\""));
    js("var s = document.getElementsByName('Size')[2]; s.selectedIndex = 2;"
       " s.dispatchEvent(new Event('change', {bubbles: true}));");
    EXPECT_EQ(js(names.arg("Size")).toString(), QStringLiteral("L|L|L"));
    // Ticking one of two same-named sections ticks and shows both.
    js("document.getElementById('6').click();");
    EXPECT_EQ(js("[5, 6].map(function (n) { return document.getElementById(n).checked + ':'"
                 " + document.getElementById('condPart' + n).className; }).join()")
                  .toString(),
        QStringLiteral("true:condyes condAppearing,true:condyes condAppearing"));
    screenshot(QStringLiteral("fill-in-form-top"));

    // Fields go out in document order: Name and Size from the top, then the five body fields in
    // record order, then both ticked sections.
    EXPECT_EQ(submit(),
        QStringLiteral("Name=Bob+%26+%22Co%22&Size=L&Name=Bob+%26+%22Co%22&Size=L&Name=Bob+%26+%22Co%22"
                       "&Name=Bob+%26+%22Co%22&Size=L&Extra=on&Extra=on"));
}

TEST_F(FillFormBrowserTest, TheSubmissionGivesTheFilledTextAndCursor)
{
    const auto snippet = VLQSSnippet::create();
    snippet->setAbbreviation(QStringLiteral("addr"));
    // "%|" marks where the cursor goes. PS starts unticked and is ticked below, while Skip stays
    // off, so its "gone" must not reach the result.
    snippet->setPlainSnippetReplacement(QStringLiteral("To: %filltext:name=Full Name:default=A & B%,%|\n"
                                                       "%fillpart:name=PS%P.S. %fillarea:name=Note%%fillpartend%\n"
                                                       "%fillpart:name=Skip%gone%fillpartend%Bye 😀"));
    VLQSDelegateController controller;
    const VLQSExpansion::Ptr record = controller.htmlFormExpansionForSnippet(
        snippet, QStringLiteral("addr"), QStringLiteral("Insert fill-in: addr"), false);
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(record->fillinForm());
    loadPage(*record->fillinForm());
    EXPECT_EQ(js("document.getElementsByName('Full%20Name')[0].value").toString(), QStringLiteral("A & B"));

    js(type("[name=\"Full%20Name\"]", "'Ada Lé'"));
    js("document.getElementById('1').click();");
    js(type("textarea", "'x\\ny'"));
    const QString query = submit();
    // Splitting at "&" is exact because an ampersand inside a value is still "%26" in the encoded
    // query.
    ASSERT_TRUE(controller.storeFillTextForExpansion(record, query.split(QLatin1Char('&')), false))
        << qPrintable(query);
    const QString expected = QStringLiteral("To: Ada Lé,\nP.S. x\ny\nBye 😀");
    EXPECT_EQ(record->plainText(), expected);
    // The cursor is counted back from the end of the text: 16 here, from the line break after the
    // comma onwards, with the emoji as two UTF-16 units.
    EXPECT_EQ(record->cursorPosStrokes(), expected.size() - QStringLiteral("To: Ada Lé,").size());
    // Skip is reported as false although the query leaves it out, and the submitted "%0D%0A" has
    // become a plain "\n" again.
    EXPECT_EQ(record->fillValuesForJS(),
        QVariantMap({{QStringLiteral("Full Name"), QStringLiteral("Ada Lé")}, {QStringLiteral("PS"), true},
            {QStringLiteral("Note"), QStringLiteral("x\ny")}, {QStringLiteral("Skip"), false}}));
}

TEST_F(FillFormBrowserTest, AHostileFontFamilyAddsNoElement)
{
    platform::Font font;
    // Holds both kinds of quote, tags, an entity and a backslash, so that a family name ending its
    // attribute early would show up as additional elements.
    font.family = QStringLiteral("x'\"><img src=x onerror=alert(1)><b>&amp;\\");
    font.pointSize = 17;
    const platform::AttributedString text(
        QStringLiteral("word"), {{platform::AttributeName::Font, QVariant::fromValue(font)}});
    loadPage(QStringLiteral("<html><body>") + VLQSDelegateController::HTMLFromAttributedString(text)
        + QStringLiteral("</body></html>"));
    // Lists each element in the body: one SPAN means that neither the IMG nor the B was created.
    EXPECT_EQ(js("Array.prototype.map.call(document.body.querySelectorAll('*'), function (e) { return e.tagName; })"
                 ".join()")
                  .toString(),
        QStringLiteral("SPAN"));
    // The text must be the word alone, with no piece of the family name spilled into it.
    EXPECT_EQ(js("document.body.textContent").toString(), QStringLiteral("word"));
}

} // namespace
