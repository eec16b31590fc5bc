/*
 * Checks snippet expansion in a live web engine page, from the key press to the text left in the
 * field. The fixture hands its view to the delegate controller and chains a recording host behind
 * that, so a test can see both what the page ended up with and what the host was asked. A typical
 * test installs snippets, loads a page, types with real key events and polls the page by script,
 * since everything beyond the key press arrives asynchronously. Installing comes before loading,
 * and loading before typing. The last test needs no page and checks how a report URL is split into
 * its parts.
 */
#include "qstouch/SDK/VLQSDelegateController.h"
#include "qstouch/SDK/VLQSHTMLEditorController.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/UI/web/WebView.h"
#include "tests/Common/Expansion/ExpansionTestSupport.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <memory>

// The delegate in pages of the real browser engine: keys typed into the view's focus proxy, reports over the view's
// private transport, replacements made by the page script.
namespace {

using qstest::makeSnippet;

constexpr int kWaitMs = 20000;

// The host's own web delegate: records what it is asked and answers from `answer`.
class Host : public ui::WebViewDelegate
{
public:
    // Entries made while the controller is expanding get the prefix "expansion ", so a report
    // reads "expansion x-com.veltoworks.qstouch" and a page's own navigation to that scheme reads
    // just "x-com.veltoworks.qstouch". Tests tell the two apart by that prefix.
    bool shouldStartLoad(ui::WebView &, const QUrl &url, bool, ui::WebNavigationType) override
    {
        asked << QStringLiteral("%1%2").arg(
            controller && controller->isAttemptingToExpandText() ? QStringLiteral("expansion ") : QString(),
            url.scheme());
        // An empty `answer` allows the load, so tests that set none behave like a permissive host.
        return answer ? answer(url) : true;
    }
    void didFinishLoad(ui::WebView &) override { ++finished; }

    // A plain pointer: the fixture holds the controller, and the host does not keep it alive.
    VLQSDelegateController *controller = nullptr;
    std::function<bool(const QUrl &)> answer;
    QStringList asked;
    // A running count, not a flag: callers remember the value before a load and wait for it to
    // grow.
    int finished = 0;
};

// Runs a local event loop for `ms` instead of sleeping, because script answers and key reports are
// delivered through this thread's events.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The condition is tested before the clock, so one that already holds returns at once without
// spinning. The limit is looked at between tests of the condition, so a condition that itself
// waits, as one calling evaluate() does, can run past `ms`.
bool waitUntil(const std::function<bool()> &condition, int ms = kWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        spin(10);
    }
    return true;
}

class VLQSDelegateControllerWebTest : public qstest::ExpansionTest
{
protected:
    // Runs once, ahead of the first SetUp(), so the schemes are set before this suite creates a
    // view.
    static void SetUpTestSuite()
    {
        ui::WebView::setCustomSchemes({QStringLiteral("fillwindow"), QStringLiteral("x-com.veltoworks.qstouch")});
    }

    void SetUp() override
    {
        ExpansionTest::SetUp();
        platform::UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("VLQSLogChatty"));
        platform::UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("PlaySound"));
        // The link back to the controller is made before the view exists, so the first load the
        // host hears of can already be labelled.
        host->controller = controller.get();
        controller->setNextDelegate(host);
        useView(ui::WebView::create());
    }

    void TearDown() override
    {
        // One of the two is null: a view the fixture made is in `owned`, an adopted one belongs to
        // `hostView`. The widgets go while the controller and host are still alive.
        delete owned;
        delete hostView;
        // The expansion switch and the logger are shared by the whole process, so they are put
        // back here whatever the test did, or the next test would inherit them.
        VLQSDelegateController::setExpansionEnabled(true);
        VLQSLogging::logger()->setChattyLoggingEnabled(false);
        VLQSLogging::logger()->setLoggingEnabled(false);
        ExpansionTest::TearDown();
    }

    // Makes `made` the view under test and shows it. For an adopted view `hostView` must be set
    // beforehand: it decides which widget is shown and whether the fixture takes ownership.
    void useView(ui::WebView *made)
    {
        ASSERT_NE(made, nullptr) << qPrintable(ui::WebView::engineLoadError().description());
        view = made;
        view->setDelegate(controller);
        QWidget *shown = hostView ? static_cast<QWidget *>(hostView) : view;
        if (!hostView)
            owned = view;
        shown->resize(480, 240);
        shown->show();
        // Keyboard focus takes effect in the active window, so setFocus() in loadPage() relies on
        // this.
        QApplication::setActiveWindow(shown->window());
    }

    static void install(const QList<qstest::SnippetPtr> &snippets, const QVariantMap &settings = {})
    {
        installWithSettings(snippets, settings);
    }
    // With this setting "sig" stays as typed until a delimiter such as a space follows; with the
    // default empty settings it expands on the "g".
    static QVariantMap delimited() { return {{QStringLiteral("ExpandImmediately"), false}}; }

    // Turns the callback interface into a plain return value by running events until the callback
    // has fired. With `isolated` the script runs in the delegate's own world, where its functions
    // are visible; otherwise it runs in the page's world, which shares the document but not those
    // functions.
    QVariant evaluate(const QString &script, bool isolated = false)
    {
        QVariant result;
        bool answered = false;
        auto done = [&](const QVariant &value) {
            result = value;
            answered = true;
        };
        if (isolated)
            view->evaluateIsolatedJavaScript(script, done);
        else
            view->evaluateJavaScript(script, done);
        waitUntil([&] { return answered; });
        return result;
    }

    // Loads a page with `body`, waits for the delegate's script and focuses the element `selector` finds.
    void loadPage(const QString &body, const QString &selector)
    {
        // Taken before the load, so that pages finished earlier do not count: after two loads this
        // waits for the third.
        const int before = host->finished;
        view->loadHTMLString(QStringLiteral("<!DOCTYPE html><html><body><input id='probe'>%1</body></html>").arg(body),
            QUrl(QStringLiteral("https://localhost/")));
        ASSERT_TRUE(waitUntil([&] { return host->finished > before; }));
        // A finished load does not by itself show that the delegate's script is in place, so its
        // replace function is looked for in the isolated world.
        ASSERT_TRUE(waitUntil([&] {
            return evaluate(QStringLiteral("typeof VWRKQXReplace"), true).toString() == QStringLiteral("function");
        }));
        focusProxy()->setFocus();
        // The page takes keys a while after it loaded: a probe field shows when.
        evaluate(QStringLiteral("document.getElementById('probe').focus()"));
        // Several keys may be sent before one lands, so the test is for a non-empty probe and not
        // for a certain text. The stray letters stay in the probe, and the tested element starts
        // empty.
        ASSERT_TRUE(waitUntil([&] {
            QTest::keyClick(focusProxy(), Qt::Key_X);
            spin(50);
            return !value(QStringLiteral("#probe")).isEmpty();
        }));
        // The focus report empties the key log.
        evaluate(QStringLiteral("document.querySelector('%1').focus()").arg(selector));
        spin(50);
    }

    // The engine takes input in a child widget, its focus proxy, so keys have to be sent there. It
    // is looked up on every call because tests replace `view`.
    QWidget *focusProxy()
    {
        auto *engine = hostView ? hostView : view->findChild<QWebEngineView *>();
        return engine && engine->focusProxy() ? engine->focusProxy() : view;
    }

    // Types into the page as a keyboard does, and lets the reports arrive.
    void type(const QString &text)
    {
        for (const QChar c : text) {
            if (c == u'\b')
                QTest::keyClick(focusProxy(), Qt::Key_Backspace);
            else if (c == u'\r')
                QTest::keyClick(focusProxy(), Qt::Key_Return);
            else
                QTest::keyClicks(focusProxy(), QString(c));
            // The pause lets the report of one key arrive before the next is pressed; the longer
            // one after the loop covers a replacement set off by the last key.
            spin(30);
        }
        spin(100);
    }

    QString value(const QString &id)
    {
        return evaluate(QStringLiteral("document.querySelector('%1').value").arg(id)).toString();
    }
    // Gives start and end as "2,4"; equal numbers mean a caret with no selection. Works for inputs
    // and text areas, not for the content-editable element.
    QString caret(const QString &id)
    {
        return evaluate(QStringLiteral("(function(e){return e.selectionStart + ',' + e.selectionEnd})("
                                       "document.querySelector('%1'))")
                            .arg(id))
            .toString();
    }
    // Serialised markup, so literal text comes back escaped: "<b>" inserted as text reads
    // "&lt;b&gt;".
    QString html(const QString &id)
    {
        return evaluate(QStringLiteral("document.querySelector('%1').innerHTML").arg(id)).toString();
    }

    // Does nothing unless QS_SCREENSHOT_DIR is set; then the folder is created if needed and the
    // widget on screen is saved in it as a PNG.
    void screenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QWidget *shown = hostView ? static_cast<QWidget *>(hostView) : view;
        shown->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<VLQSDelegateController> controller = std::make_shared<VLQSDelegateController>();
    ui::WebView *view = nullptr;
    // Set when the fixture must delete the view itself; null for an adopted one. `view` may point
    // elsewhere for a while, so it is never the one deleted.
    ui::WebView *owned = nullptr;
    QWebEngineView *hostView = nullptr;
};

// One element for each way a report can name its target: by id, by name alone, or by neither, plus
// the text area, content-editable and password kinds.
const QString kInput = QStringLiteral("<input id='f' name='n'><textarea id='t'></textarea>"
                                      "<div id='e' contenteditable='true'></div><input class='none'>"
                                      "<input name='only'><input id='p' type='password'>");

TEST_F(VLQSDelegateControllerWebTest, TypedAbbreviationsExpandInEveryKindOfElement)
{
    // `expands` defaults to true and says whether the host should have been asked once or not at
    // all.
    struct Case
    {
        const char *name;
        QString abbreviation;
        QString snippet;
        QVariantMap settings;
        QString element; // a selector
        QString typed;
        QString value; // the value, or the inner HTML of the content-editable element
        QString caret; // for inputs and text areas
        bool expands = true;
    };
    // The carets follow from the text: "Best regards" is 12 characters, and "a " before it makes
    // 14. In "he%|ll%\o" the markers vanish and select "ll", offsets 2 to 4. The backspace row
    // types s, x, backspace, i, g, space, so the log reads "sig" when the delimiter comes. In
    // delimiter mode the space is replaced along with the abbreviation.
    const QList<Case> cases {
        {"delimiter mode in an input", "sig", "Best regards", delimited(), "#f", "sig ", "Best regards", "12,12"},
        {"immediate mode after other text", "sig", "Best regards", {}, "#f", "a sig", "a Best regards", "14,14"},
        {"cursor and selection markers", "sig", "he%|ll%\\o", {}, "#f", "sig", "hello", "2,4"},
        {"quotes, backslashes and markup arrive literally", "q", "\"a\\b</script>\"", {}, "#f", "q",
            "\"a\\b</script>\"", "14,14"},
        {"line breaks in a text area", "ml", "one\ntwo\nthree", {}, "#t", "ml", "one\ntwo\nthree", "13,13"},
        {"keys that are encoded by name", "a/b.c'", "ok", {}, "#f", "a/b.c'", "ok", "2,2"},
        {"backspace takes a character from the key log", "sig", "done", delimited(), "#f", "sx\big ", "done", "4,4"},
        {"return is never reported", "sig", "done", delimited(), "#t", "sig\r", "sig\n", "4,4", false},
        {"an element with neither id nor name", "sig", "done", {}, ".none", "sig", "done", "4,4"},
        {"an element with a name only", "sig", "done", {}, "[name=only]", "sig", "done", "4,4"},
        {"multi-line text in a content-editable element", "ml", "one\ntwo", {}, "#e", "ml", "one<br>two", ""},
        {"markup stays text in a content-editable element", "q", "<b>x</b>", {}, "#e", "q", "&lt;b&gt;x&lt;/b&gt;", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install({makeSnippet(c.abbreviation, c.snippet)}, c.settings);
        loadPage(kInput, c.element);
        // Loading asks the host too, so its record is emptied before the typing that is to be
        // judged.
        host->asked.clear();
        const bool editable = c.element == QStringLiteral("#e");
        type(c.typed);
        // The replacement comes back from the page script after type() returns, hence the polling;
        // the text after << shows what was really there if it never matched.
        EXPECT_TRUE(waitUntil([&] { return (editable ? html(c.element) : value(c.element)) == c.value; }, 3000))
            << qPrintable(editable ? html(c.element) : value(c.element));
        if (!c.caret.isEmpty()) {
            EXPECT_EQ(caret(c.element), c.caret);
        }
        // The host heard of the expansion only, as a refused report.
        EXPECT_EQ(host->asked,
            c.expands ? QStringList {QStringLiteral("expansion x-com.veltoworks.qstouch")} : QStringList());
        // The row's index in the table numbers the picture, from 0 to 11.
        screenshot(QStringLiteral("web-expansion-%1").arg(&c - cases.data()));
    }
}

TEST_F(VLQSDelegateControllerWebTest, FormattedSnippetsGoInAsHTMLWhereTheElementTakesIt)
{
    const auto snippet = makeSnippet(QStringLiteral("fm"), QStringLiteral("hello"));
    // The flag and the attributed text are both set; the underline gives the snippet formatting
    // that its plain text lacks.
    snippet->setIsFormattedSnippet(true);
    snippet->setFormattedText(
        platform::AttributedString(QStringLiteral("hello"), {{platform::AttributeName::UnderlineStyle, 1}}));
    struct Case
    {
        const char *name;
        QString element;
        bool plainOnly;
        QString call;
    };
    // The opening bracket is part of the match: "VWRKQXReplace(" does not occur in
    // "VWRKQXReplaceHTML(", so the log line shows which of the two was called.
    const QList<Case> cases {
        {"content-editable element", "#e", false, "VWRKQXReplaceHTML("},
        {"content-editable element, plain text only", "#e", true, "VWRKQXReplace("},
        {"input", "#f", false, "VWRKQXReplace("},
    };
    // A div has no `value` property, so its text content is read instead; one script serves all
    // rows.
    const QString text = QStringLiteral("(function(e){ return e.value !== undefined ? e.value : e.textContent; })"
                                        "(document.querySelector('%1'))");
    // The call is recognised by its log line, so logging must be on before the typing starts.
    VLQSLogging::logger()->setLoggingEnabled(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install({snippet});
        controller->setExpandPlainTextOnly(c.plainOnly);
        loadPage(kInput, c.element);
        qstest::startCapturingLog();
        type(QStringLiteral("fm"));
        qstest::stopCapturingLog();
        EXPECT_TRUE(
            waitUntil([&] { return evaluate(text.arg(c.element)).toString() == QStringLiteral("hello"); }, 3000))
            << qPrintable(html(c.element));
        QMutexLocker locker(&qstest::LogLines::mutex);
        EXPECT_TRUE(qstest::LogLines::lines.join(u'\n').contains(QStringLiteral("QSt: JS replace: ") + c.call))
            << qPrintable(qstest::LogLines::lines.join(u'\n'));
        // Emptied under the same lock, so the next row cannot match a line left by this one.
        qstest::LogLines::lines.clear();
    }
}

TEST_F(VLQSDelegateControllerWebTest, CompositionIsLoggedAtItsEnd)
{
    struct Case
    {
        const char *name;
        QVariantMap settings;
        QString expected;
    };
    const QList<Case> cases {
        {"immediate mode expands the composed text", {}, "done"},
        {"delimiter mode waits for a space key", delimited(), "sig"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install({makeSnippet(QStringLiteral("sig"), QStringLiteral("done"))}, c.settings);
        loadPage(kInput, QStringLiteral("#f"));
        // An input method first shows "si" as unfinished text and then commits "sig"; no ordinary
        // key events are sent to the page for these letters.
        QInputMethodEvent preedit(QStringLiteral("si"), {});
        QApplication::sendEvent(focusProxy(), &preedit);
        spin(50);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("sig"));
        QApplication::sendEvent(focusProxy(), &commit);
        EXPECT_TRUE(waitUntil([&] { return value(QStringLiteral("#f")) == c.expected; }, 3000))
            << qPrintable(value(QStringLiteral("#f")));
        // In the delimiter row "sig" is right as soon as it is committed, so the first check could
        // pass ahead of a late expansion. The second look after a pause would catch that.
        spin(100);
        EXPECT_EQ(value(QStringLiteral("#f")), c.expected);
        EXPECT_FALSE(controller->webViewUsingInputMethod());
    }
}

TEST_F(VLQSDelegateControllerWebTest, PageScriptsCannotForgeReports)
{
    // Immediate mode, so no delimiter would be needed if an imitated "g" were taken for a real
    // one.
    install({makeSnippet(QStringLiteral("sig"), QStringLiteral("EXPANDED"))});
    loadPage(kInput, QStringLiteral("#f"));
    // The page sees nothing of the delegate's world.
    EXPECT_EQ(evaluate(QStringLiteral("typeof VWRKQXReplace + typeof qsReport + typeof qt")).toString(),
        QStringLiteral("undefinedundefinedundefined"));
    // Imitates reports by a frame, by synthetic key, focus and composition events, and by a
    // top-level navigation. The field already holds "sig", so an accepted imitation could show as
    // changed text or as a filled key log.
    evaluate(QStringLiteral(R"JS(
        var f = document.getElementById('f');
        f.value = 'sig';
        var frame = document.createElement('iframe');
        frame.src = 'x-com.veltoworks.qstouch:///g/103/2/targetID=f';
        document.documentElement.appendChild(frame);
        for (var i = 0; i < 3; ++i)
            f.dispatchEvent(new KeyboardEvent('keypress', {charCode: 103, keyCode: 103, bubbles: true}));
        f.dispatchEvent(new KeyboardEvent('keyup', {keyCode: 8, bubbles: true}));
        f.dispatchEvent(new FocusEvent('focusin', {bubbles: true}));
        f.dispatchEvent(new CompositionEvent('compositionend', {data: 'sig', bubbles: true}));
        window.location = 'x-com.veltoworks.qstouch:///g/103/3/targetID=f';
    )JS"));
    // Nothing is expected to happen, so there is no condition to poll for and a fixed pause has to
    // do.
    spin(300);
    EXPECT_EQ(value(QStringLiteral("#f")), QStringLiteral("sig"));
    // A missing log and an empty one count as the same here.
    EXPECT_EQ(controller->keyLog().value_or(QString()), QString());
    // The navigations reached the host as navigations, and none loaded.
    EXPECT_FALSE(host->asked.join(u' ').contains(QStringLiteral("expansion")));
    // A real key still works after all that.
    evaluate(QStringLiteral("var f = document.getElementById('f'); f.value = ''; f.blur(); f.focus()"));
    // The field had focus already, so it was blurred first to get a new focus report. That report
    // empties the key log and must arrive before the "s", or it would wipe typed letters.
    spin(50);
    type(QStringLiteral("sig"));
    EXPECT_TRUE(waitUntil([&] { return value(QStringLiteral("#f")) == QStringLiteral("EXPANDED"); }, 3000));
}

TEST_F(VLQSDelegateControllerWebTest, PasswordInputsExpandWithoutLoggingTheirCharacters)
{
    // In delimiter mode both letters are reported and logged before the space sets off the
    // expansion, so each has a chance to show up in the log.
    install({makeSnippet(QStringLiteral("qz"), QStringLiteral("Xyzzy#42"))}, delimited());
    VLQSLogging::logger()->setLoggingEnabled(true);
    VLQSLogging::logger()->setChattyLoggingEnabled(true);
    loadPage(kInput, QStringLiteral("#p"));
    qstest::startCapturingLog();
    type(QStringLiteral("qz "));
    // Polled while the capture is still running, so lines written during the replacement are
    // caught as well.
    const bool expanded = waitUntil([&] { return value(QStringLiteral("#p")) == QStringLiteral("Xyzzy#42"); }, 3000);
    qstest::stopCapturingLog();
    EXPECT_TRUE(expanded);
    QStringList lines;
    {
        // The lines are copied under the lock and checked after it is released.
        QMutexLocker locker(&qstest::LogLines::mutex);
        lines = qstest::LogLines::lines;
        qstest::LogLines::lines.clear();
    }
    // Shows that logging really was on; without it the checks below would pass on an empty list.
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("QSt: JS replace:"))) << qPrintable(lines.join(u'\n'));
    for (const QString &line : std::as_const(lines)) {
        // The expansion, the two single-key reports and the joined abbreviation are looked for
        // separately, since a line could give away one without the others.
        EXPECT_FALSE(line.contains(QStringLiteral("Xyzzy"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("rcvd: q"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("rcvd: z"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("qz"))) << qPrintable(line);
    }
}

TEST_F(VLQSDelegateControllerWebTest, HostOrSwitchStopsTheExpansion)
{
    install({makeSnippet(QStringLiteral("sig"), QStringLiteral("EXPANDED"))});
    // Refuses just the report scheme, so the page itself still loads.
    host->answer = [](const QUrl &url) { return url.scheme() != QStringLiteral("x-com.veltoworks.qstouch"); };
    loadPage(kInput, QStringLiteral("#f"));
    host->asked.clear();
    type(QStringLiteral("sig"));
    EXPECT_EQ(value(QStringLiteral("#f")), QStringLiteral("sig"));
    // Exactly one entry for three keys: the host is asked when the abbreviation is complete, not
    // for every letter.
    EXPECT_EQ(host->asked, QStringList {QStringLiteral("expansion x-com.veltoworks.qstouch")});

    // The host allows everything again, so the second half depends on the switch alone.
    host->answer = nullptr;
    host->asked.clear();
    VLQSDelegateController::setExpansionEnabled(false);
    // The page is loaded after the record was emptied, so the record may hold that load; the check
    // below therefore looks for the expansion prefix and not for an empty list.
    loadPage(kInput, QStringLiteral("#f"));
    type(QStringLiteral("sig"));
    EXPECT_EQ(value(QStringLiteral("#f")), QStringLiteral("sig"));
    EXPECT_FALSE(host->asked.join(u' ').contains(QStringLiteral("expansion")));
}

TEST_F(VLQSDelegateControllerWebTest, AdoptedHostViewExpands)
{
    install({makeSnippet(QStringLiteral("sig"), QStringLiteral("ADOPTED"))});
    // The view from SetUp() goes first, and the pointer is cleared so that TearDown() does not
    // delete it again.
    delete owned;
    owned = nullptr;
    // Assigned before useView(), which then shows this widget and leaves `owned` null.
    hostView = new QWebEngineView;
    useView(ui::WebView::adopt(hostView));
    // A plain widget is no engine view and yields null. It is made a child of `hostView`, so it is
    // freed along with it.
    EXPECT_EQ(ui::WebView::adopt(new QWidget(hostView)), nullptr);
    loadPage(kInput, QStringLiteral("#f"));
    type(QStringLiteral("sig"));
    EXPECT_TRUE(waitUntil([&] { return value(QStringLiteral("#f")) == QStringLiteral("ADOPTED"); }, 3000));
    // Navigations to the report scheme are refused in the host's page too.
    host->asked.clear();
    evaluate(QStringLiteral("window.location = 'x-com.veltoworks.qstouch:///clear'"));
    spin(200);
    // The page was loaded with an https base address, so an unchanged scheme means the navigation
    // did not take place.
    EXPECT_EQ(view->currentURL().scheme(), QStringLiteral("https"));
    screenshot(QStringLiteral("web-adopted"));
}

TEST_F(VLQSDelegateControllerWebTest, EditorScreenExpandsInItsTestPage)
{
    install({makeSnippet(QStringLiteral("sig"), QStringLiteral("done"))});
    VLQSHTMLEditorController editor;
    editor.setQuillSpinner(controller);
    // Counted before view() is called, in case that call already starts the load. The host hears
    // of it because the editor was given the same controller.
    const int before = host->finished;
    QWidget *screen = editor.view();
    screen->resize(480, 320);
    screen->show();
    QApplication::setActiveWindow(screen);
    EXPECT_EQ(editor.title(), QStringLiteral("HTML Testing"));
    // From here the fixture's helpers act on the editor's inner view, since they all go through
    // `view`.
    view = screen->findChild<ui::WebView *>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return host->finished > before; }));
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(QStringLiteral("typeof VWRKQXReplace"), true).toString() == QStringLiteral("function");
    }));
    focusProxy()->setFocus();
    // Collapsing the range with false puts the caret at its end; the test needs to type after the
    // existing text.
    const QString caretAtEnd = QStringLiteral(
        "var e = document.getElementById('textBox'); e.focus(); var r = document.createRange(); "
        "r.selectNodeContents(e); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r);");
    evaluate(caretAtEnd);
    // The page takes keys a while after it loaded.
    ASSERT_TRUE(waitUntil([&] {
        QTest::keyClick(focusProxy(), Qt::Key_X);
        spin(50);
        return evaluate(QStringLiteral("document.getElementById('textBox').textContent")).toString()
            != QStringLiteral("Lorem ipsum");
    }));
    // Takes back the probing letter, as this page has no separate probe field.
    QTest::keyClick(focusProxy(), Qt::Key_Backspace);
    spin(50);
    // Leaving and entering the element again yields a focus report, which clears the probing keys
    // from the log; the caret is then set to the end once more.
    evaluate(QStringLiteral("document.getElementById('textBox').blur()"));
    evaluate(caretAtEnd);
    spin(50);
    // "Lorem ipsum" is 11 characters; the space and "done" make 16, which is the caret offset
    // expected below.
    type(QStringLiteral(" sig"));
    EXPECT_TRUE(waitUntil(
        [&] {
            // A typed space at the end of a paragraph is a no-break space.
            return evaluate(QStringLiteral("document.getElementById('textBox').textContent.replace(/\\u00a0/g, ' ')"))
                       .toString()
                == QStringLiteral("Lorem ipsum done");
        },
        3000))
        << qPrintable(html(QStringLiteral("#textBox")));
    // The caret stands after the expansion, selecting nothing.
    EXPECT_EQ(evaluate(QStringLiteral("getSelection().isCollapsed + ' ' + getSelection().focusOffset")).toString(),
        QStringLiteral("true 16"));
    screenshot(QStringLiteral("web-editor-screen"));
    // The editor and its view are destroyed when this test body ends, so the fixture's pointer
    // goes back to its own view.
    view = owned;
}

TEST(VLQSDelegateControllerKeyReport, ParsesEveryComponent)
{
    struct Case
    {
        QString url;
        QString key;
        qint64 keyCode;
        qint64 caret;
        // Absent and empty are different results, so "-" stands for absent and "" for present but
        // empty.
        QString target; // "-" for none
        bool formatting;
        QString composed; // "-" for none
        bool undecodable;
    };
    // Keys are decoded twice: "%2527" becomes "%27" in the URL and then an apostrophe. Targets are
    // decoded once, so "a%252Fb" stays "a%2Fb". A key that fails the second decoding, like "%zz",
    // is kept as it is and flagged, while a lone "%" is accepted. Numbers that are missing,
    // malformed or too large become 0. After "compositionend" the composed text takes the place of
    // the key code, so the caret follows it directly.
    const QList<Case> cases {
        {"x-com.veltoworks.qstouch:///a/97/3/targetID=f", "a", 97, 3, "targetID=f", false, "-", false},
        {"x-com.veltoworks.qstouch:///dot/46/0/unknown/allowfmt", ".", 46, 0, "unknown", true, "-", false},
        {"x-com.veltoworks.qstouch:///slash/47", "/", 47, 0, "-", false, "-", false},
        {"x-com.veltoworks.qstouch:///%25/37/1/targetName=a%252Fb", "%", 37, 1, "targetName=a%2Fb", false, "-", false},
        {"x-com.veltoworks.qstouch:///%2527/39/x/y", "'", 39, 0, "y", false, "-", false},
        {"x-com.veltoworks.qstouch:///%25zz/1/2", "%zz", 1, 2, "-", false, "-", true},
        {"x-com.veltoworks.qstouch:///compositionend/%25E3%2581%2582/4/unknown", "compositionend", 0, 4, "unknown",
            false, QStringLiteral("\u3042"), false},
        {"x-com.veltoworks.qstouch:///compositionend", "compositionend", 0, 0, "-", false, "", false},
        {"x-com.veltoworks.qstouch:///compositionend//3/unknown/", "compositionend", 0, 3, "unknown", false, "", false},
        {"x-com.veltoworks.qstouch:///", "", 0, 0, "-", false, "-", false},
        {"x-com.veltoworks.qstouch:///%25FF/-5/99999999999999999999999", "%FF", -5, 0, "-", false, "-", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.url));
        const auto report = VLQSDelegateController::parseKeyReport(QUrl(c.url));
        EXPECT_EQ(report.key, c.key);
        EXPECT_EQ(report.keyCode, c.keyCode);
        EXPECT_EQ(report.caretPosition, c.caret);
        EXPECT_EQ(report.target.value_or(QStringLiteral("-")), c.target);
        EXPECT_EQ(report.allowsFormatting, c.formatting);
        EXPECT_EQ(report.composedText.value_or(QStringLiteral("-")), c.composed);
        EXPECT_EQ(report.keyUndecodable, c.undecodable);
    }
    // The flag comes from the query and not from a path component, and no row above has a query.
    EXPECT_TRUE(
        VLQSDelegateController::parseKeyReport(QUrl(QStringLiteral("x-com.veltoworks.qstouch:///a?secure"))).secure);
}

} // namespace
