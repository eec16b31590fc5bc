// Fill-ins typed in a host: the request and its callbacks (accepted once, by their token), the fill pasteboard's
// writer and reader, and the insertion of a result into each kind of text object.

#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/FakeWebView.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/SearchBar.h"
#include "tests/Common/Expansion/ExpansionTestSupport.h"
#include "tests/tools/RequestRecorder.h"

#include <QApplication>
#include <QJSEngine>

#include <gtest/gtest.h>

namespace {

using platform::Pasteboard;
using qstest::makeSnippet;
using qstest::RequestRecorder;
using ui::testing::pumpMainQueue;

// The host's fill delegate: finds its text objects by name and records what it is asked.
class FillHost : public VLQSFillDelegate
{
public:
    // A reverse lookup; an object that is not in the map gives an empty identifier.
    QString identifierForTextArea(QObject *textArea) override { return objects.key(textArea); }
    QObject *makeIdentifiedTextObjectFirstResponder(
        const QString &identifier, bool fillWasCanceled, qint64 *cursorPosition) override
    {
        // Written as identifier, canceled flag and position, so `bar 1 0` is a canceled fill for
        // `bar` at 0. The position is read but not changed, so the insertion stays where the
        // request put it.
        calls << QStringLiteral("%1 %2 %3").arg(identifier).arg(fillWasCanceled).arg(*cursorPosition);
        return objects.value(identifier);
    }
    QMap<QString, QObject *> objects;
    QStringList calls;
};

// Sets up a host window with three text objects the fill delegate can name. The window owns them
// as its children, hence the plain pointers. Members are destroyed in reverse order, so the
// controller member goes before the window, and the window before the session.
class VLQSDelegateControllerFillinsTest : public qstest::ExpansionTest
{
protected:
    void SetUp() override
    {
        ExpansionTest::SetUp();
        view = new ui::TextView(&window);
        field = new ui::TextField(&window);
        bar = new ui::SearchBar(&window);
        // Two identifiers hold characters with a meaning in URLs or quoted text. Unescaped,
        // `field&x=1` would split into a `textID` of `field` and a separate `x`.
        fills->objects = {
            {QStringLiteral("view \"1\""), view}, {QStringLiteral("field&x=1"), field}, {QStringLiteral("bar"), bar}};
        controller->setFillCompletionScheme(QStringLiteral("hostapp"));
        controller->setClientAppName(QStringLiteral("Host App"));
        controller->setFillDelegate(fills);
        // The view and the field report typing to the controller. The search bar gets no such
        // delegate here, so the tests only insert results into it.
        view->setDelegate(controller);
        field->setDelegate(controller);
        window.show();
        // Qt gives keyboard focus only within the active window, and the tests that type depend on
        // it.
        QApplication::setActiveWindow(&window);
        Pasteboard::general().clear();
    }

    // What the application does with a result: puts it after the user's items and opens the success URL.
    QUrl filled(const QUrl &request, const QString &result, qint64 cursorPos = 0, qint64 selLen = 0)
    {
        // Counted before the write, because the result goes after these items: with two present it
        // lands at index 2, which is sent as `PbIndex`.
        const qsizetype userItems = Pasteboard::general().numberOfItems();
        // False as the last argument chooses the general pasteboard; true would choose the named
        // fill pasteboard.
        EXPECT_TRUE(VLQSDelegateController::writeFillPBText(result, std::nullopt, false));
        return QUrl(RequestRecorder::queryValue(request, QStringLiteral("x-success"))
            + QStringLiteral("&PbIndex=%1&cursorPos=%2&selLen=%3").arg(userItems).arg(cursorPos).arg(selLen));
    }

    ui::testing::Session session;
    QWidget window;
    ui::TextView *view = nullptr;
    ui::TextField *field = nullptr;
    ui::SearchBar *bar = nullptr;
    std::shared_ptr<FillHost> fills = std::make_shared<FillHost>();
    std::shared_ptr<VLQSDelegateController> controller = std::make_shared<VLQSDelegateController>();
    qstest::RequestRecorder recorder;
};

TEST_F(VLQSDelegateControllerFillinsTest, ParseURLParams)
{
    struct Case
    {
        const char *query;
        QVariantMap expected;
    };
    // In the first case `b` has no equals sign and `c` has two, so both are dropped, while
    // `%41%42` decodes to `AB`. A plus stays a plus. `%FF` is not valid UTF-8, so `bad` is dropped
    // without harm to `good`. Of two equal keys the last wins, and an empty key is kept.
    const QList<Case> cases {
        {"a=1&b&c=2=3&d=%41%42", {{"a", "1"}, {"d", "AB"}}},
        {"v=a+b", {{"v", "a+b"}}},
        {"", {}},
        {"bad=%FF&good=%E2%82%AC", {{"good", QStringLiteral("\u20ac")}}},
        {"k=1&k=2&=x", {{"k", "2"}, {"", "x"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(VLQSDelegateController::parseURLParams(QString::fromLatin1(c.query)), c.expected);
    }
}

TEST_F(VLQSDelegateControllerFillinsTest, TypedFillinGoesOutAndItsResultComesBackOnceAtTheCaret)
{
    installSnippets({makeSnippet(QStringLiteral("fi"), QStringLiteral("Hi %filltext:name=Who%!"))});
    view->setText(QStringLiteral("Dear "));
    view->setSelectedRange({5, 0});
    view->setFocus();
    pumpMainQueue();
    ui::testing::typeText(QStringLiteral("fi"));
    // The abbreviation is taken out as soon as the request leaves, so the result will go where it
    // stood.
    EXPECT_EQ(view->text(), QStringLiteral("Dear "));

    const QUrl request = recorder.last();
    ASSERT_EQ(request.scheme(), QStringLiteral("qstouch-xc"));
    EXPECT_EQ(request.path(), QStringLiteral("/fillin"));
    EXPECT_EQ(RequestRecorder::queryValue(request, QStringLiteral("x-source")), QStringLiteral("Host App"));
    EXPECT_EQ(RequestRecorder::queryValue(request, QStringLiteral("abrv")), QStringLiteral("fi"));
    const QUrl success(RequestRecorder::queryValue(request, QStringLiteral("x-success")));
    EXPECT_EQ(success.scheme(), QStringLiteral("hostapp"));
    EXPECT_EQ(success.path(), QStringLiteral("/VLQSfilled"));
    // The id travels intact, whatever its characters.
    EXPECT_EQ(RequestRecorder::queryValue(success, QStringLiteral("textID")), QStringLiteral("view \"1\""));
    // The position is that of the abbreviation's start, after the five characters of `Dear `.
    EXPECT_EQ(RequestRecorder::queryValue(success, QStringLiteral("loc")), QStringLiteral("5"));
    EXPECT_EQ(RequestRecorder::queryValue(success, QStringLiteral("token")).size(), 32);

    Pasteboard::general().setItems({{{Pasteboard::PlainTextType, QStringLiteral("mine 1")}},
        {{Pasteboard::PlainTextType, QStringLiteral("mine 2")}}});
    // The caret is moved away on purpose: the result must go to the position in the URL, not to
    // where the caret is now.
    view->setSelectedRange({0, 0});
    const QUrl answer = filled(request, QStringLiteral("Hi Bo!"), 1);
    EXPECT_TRUE(controller->handleFillCompletionURL(answer));
    EXPECT_EQ(view->text(), QStringLiteral("Dear Hi Bo!"));
    // The caret is counted back from the end of the inserted text: 5 + 6 - 1 = 10, just before the
    // exclamation mark.
    EXPECT_EQ(view->selectedRange(), (platform::Range {10, 0}));
    EXPECT_EQ(fills->calls, QStringList {QStringLiteral("view \"1\" 0 5")});
    // The user's own items are back, and only they.
    const QList<Pasteboard::Item> items = Pasteboard::general().items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(1).value(Pasteboard::PlainTextType), QStringLiteral("mine 2"));

    // Replayed, or its cancel URL afterwards: the request is answered, nothing more happens.
    EXPECT_FALSE(controller->handleFillCompletionURL(answer));
    // All callbacks of a request share one token, so the success answer has used up the cancel URL
    // as well.
    EXPECT_FALSE(
        controller->handleFillCompletionURL(QUrl(RequestRecorder::queryValue(request, QStringLiteral("x-cancel")))));
    EXPECT_EQ(view->text(), QStringLiteral("Dear Hi Bo!"));
    EXPECT_EQ(fills->calls.size(), 1);
}

TEST_F(VLQSDelegateControllerFillinsTest, TypedInAFieldTheRequestNamesTheFieldAndWhereTheAbbreviationWas)
{
    installSnippets({makeSnippet(QStringLiteral("fi"), QStringLiteral("Hi %filltext:name=Who%!"))});
    field->setText(QStringLiteral("ab"));
    field->setFocus();
    field->setSelectedRange({2, 0});
    pumpMainQueue();
    ui::testing::typeText(QStringLiteral("fi"));
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    const QUrl success(RequestRecorder::queryValue(recorder.last(), QStringLiteral("x-success")));
    EXPECT_EQ(RequestRecorder::queryValue(success, QStringLiteral("textID")), QStringLiteral("field&x=1"));
    EXPECT_EQ(RequestRecorder::queryValue(success, QStringLiteral("loc")), QStringLiteral("2"));

    // Without a fill delegate no fill-in is offered: nothing goes out.
    controller->setFillDelegate({});
    // Compares the number of requests, because `last()` would still return the earlier one.
    const qsizetype sent = recorder.requests.size();
    ui::testing::typeText(QStringLiteral(" fi"));
    EXPECT_EQ(recorder.requests.size(), sent);
}

TEST_F(VLQSDelegateControllerFillinsTest, ForgedStaleAndForeignCallbacksInsertNothing)
{
    const auto expansion = VLQSExpansion::expansionWithSnippet(VLQSSnippet::create(), QStringLiteral("fi"));
    expansion->setFillTextID(QStringLiteral("bar"));
    // Sent directly, not typed, so the snippet can be empty: only the text object's identifier and
    // the position matter here.
    ASSERT_TRUE(controller->sendFillRequest(expansion, 0));
    const QUrl request = recorder.last();
    const QString success = RequestRecorder::queryValue(request, QStringLiteral("x-success"));
    const QString token = RequestRecorder::queryValue(QUrl(success), QStringLiteral("token"));
    // An empty token would make the case without a token meaningless.
    ASSERT_FALSE(token.isEmpty());

    const QStringList refused {
        // No token, or one never sent.
        QStringLiteral("hostapp://x-callback-url/VLQSfilled?textID=bar&loc=0&PbIndex=0"),
        QStringLiteral("hostapp://x-callback-url/VLQSerror?textID=bar&loc=0&token=%1").arg(QString(32, u'0')),
        // The right token on another scheme or host.
        QString(success).replace(QStringLiteral("hostapp:"), QStringLiteral("other:")),
        QString(success).replace(QStringLiteral("x-callback-url"), QStringLiteral("elsewhere")),
    };
    for (const QString &url : refused) {
        SCOPED_TRACE(url.toStdString());
        // Called only to put a result on the pasteboard; its URL is ignored. A callback accepted
        // by mistake would then have a text to insert.
        filled(request, QStringLiteral("planted"));
        EXPECT_FALSE(controller->handleFillCompletionURL(QUrl(url)));
        EXPECT_EQ(bar->text(), QString());
    }
    EXPECT_TRUE(fills->calls.isEmpty());
    // The genuine answer still counts.
    EXPECT_TRUE(
        controller->handleFillCompletionURL(QUrl(RequestRecorder::queryValue(request, QStringLiteral("x-cancel")))));
    // The refused URLs did not use up the token. The 1 marks the fill as canceled, and the bar
    // stays empty.
    EXPECT_EQ(fills->calls, QStringList {QStringLiteral("bar 1 0")});
    EXPECT_EQ(bar->text(), QString());

    // The log switch needs neither a token nor a fill delegate.
    controller->setFillDelegate({});
    EXPECT_TRUE(controller->handleFillCompletionURL(QUrl(QStringLiteral("any://x-callback-url/VLQSsetlog?log=on"))));
}

TEST_F(VLQSDelegateControllerFillinsTest, DetailedLoggingFromALinkWaitsForTheUsersYes)
{
    ui::testing::Session session;
    session.window().setRootViewController(std::make_shared<ui::ViewController>());
    const auto logger = VLQSLogging::logger();
    const QUrl detailed(QStringLiteral("any://x-callback-url/VLQSsetlog?log=detailed"));
    // The order matters: after `Turn On` detailed logging stays on, and the check made before the
    // question is answered would fail in a following round.
    for (const char *answer : {"Cancel", "Turn On"}) {
        SCOPED_TRACE(answer);
        // The link counts as handled at once, before the user has decided; the question appears
        // when the main queue runs.
        EXPECT_TRUE(controller->handleFillCompletionURL(detailed));
        ui::testing::pumpMainQueue();
        EXPECT_FALSE(logger->chattyLoggingEnabled());
        ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Turn On Detailed Logging?"));
        ASSERT_TRUE(ui::testing::answerAlert(QString::fromLatin1(answer)));
        ui::testing::pumpMainQueue();
        EXPECT_EQ(logger->chattyLoggingEnabled(), QByteArray(answer) == "Turn On");
    }
    // Plain logging and switching it off need no question.
    EXPECT_TRUE(controller->handleFillCompletionURL(QUrl(QStringLiteral("any://x-callback-url/VLQSsetlog?log=off"))));
    // The last round left detailed logging on, so this shows that `off` clears both switches.
    EXPECT_FALSE(logger->loggingEnabled());
    EXPECT_FALSE(logger->chattyLoggingEnabled());
    EXPECT_TRUE(ui::testing::topAlertTitle().isEmpty());
}

TEST_F(VLQSDelegateControllerFillinsTest, ErrorAndCancelAnswers)
{
    // `callback` names the parameter of the request that holds the URL to answer with, `appended`
    // is what the application adds to it, and `call` is the line the fill host should record.
    struct Case
    {
        const char *callback;
        const char *appended;
        QString text;
        const char *call;
    };
    // An error is inserted as text at position 2, between `ab` and `cd`, and is passed to the host
    // as not canceled. A cancel inserts nothing but sets the flag.
    const QList<Case> cases {
        {"x-error", "&error-Code=3&errorMessage=Another%20fill-in%20in%20progress",
            QStringLiteral("abFill error 3: Another fill-in in progresscd"), "field&x=1 0 2"},
        {"x-cancel", "", QStringLiteral("abcd"), "field&x=1 1 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callback);
        field->setText(QStringLiteral("abcd"));
        fills->calls.clear();
        const auto expansion = VLQSExpansion::expansionWithSnippet(VLQSSnippet::create(), QStringLiteral("f"));
        expansion->setFillTextID(QStringLiteral("field&x=1"));
        // Every round sends its own request, because a token is accepted once.
        ASSERT_TRUE(controller->sendFillRequest(expansion, 2));
        const QUrl request = recorder.last();
        const QUrl answer(
            RequestRecorder::queryValue(request, QString::fromLatin1(c.callback)) + QString::fromLatin1(c.appended));
        EXPECT_TRUE(controller->handleFillCompletionURL(answer));
        EXPECT_EQ(field->text(), c.text);
        EXPECT_EQ(fills->calls, QStringList {QString::fromLatin1(c.call)});
    }
}

TEST_F(VLQSDelegateControllerFillinsTest, GeneralPasteboardIsReadFromTheIndexOnly)
{
    // This user item carries the fill type as well, so a search by type alone would take `secret`
    // for the result.
    const Pasteboard::Item mine {{Pasteboard::PlainTextType, QStringLiteral("mine")},
        {VLQSDelegateController::plainTextFillType, QByteArray("secret")}};
    const Pasteboard::Item other {{Pasteboard::PlainTextType, QStringLiteral("other")}};
    const Pasteboard::Item result {{Pasteboard::PlainTextType, QStringLiteral("abc")},
        {VLQSDelegateController::plainTextFillType, QByteArray("abc")}};
    struct Case
    {
        const char *name;
        QList<Pasteboard::Item> items;
        quint64 index;
        std::optional<QString> found;
        QList<Pasteboard::Item> after;
    };
    // An index within the items cuts everything from there on, whether or not a result was found:
    // in the third case `other` has no fill type, so nothing is read, yet it goes. If the result
    // was the only item, a short text takes its place.
    const QList<Case> cases {
        {"result after two", {mine, other, result}, 2, QStringLiteral("abc"), {mine, other}},
        {"result alone", {result}, 0, QStringLiteral("abc"),
            {{{Pasteboard::PlainTextType, QStringLiteral("Quillspinner touch fill-in")}}}},
        // The user's own items never count as a result, and an index past the items leaves them alone.
        {"no result after the user's", {mine, other}, 1, std::nullopt, {mine}},
        {"index at the count", {mine, other}, 2, std::nullopt, {mine, other}},
        {"index past the count", {mine}, 7, std::nullopt, {mine}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pasteboard::general().setItems(c.items);
        QString text;
        EXPECT_EQ(VLQSDelegateController::fetchFillPBText(&text, nullptr, false, c.index), c.found.has_value());
        // When nothing is found the text stays empty, as it was before the call.
        EXPECT_EQ(text, c.found.value_or(QString()));
        EXPECT_EQ(Pasteboard::general().items(), c.after);
    }
}

TEST_F(VLQSDelegateControllerFillinsTest, FillPasteboardCarriesPlainAndFormattedResults)
{
    platform::AttributedString formatted(QStringLiteral("bold"));
    // True selects the named fill pasteboard, so these results never mix with the user's items and
    // are read from index 0.
    ASSERT_TRUE(VLQSDelegateController::writeFillPBText(QStringLiteral("bold"), formatted, true));
    QString text;
    std::optional<platform::AttributedString> read;
    EXPECT_TRUE(VLQSDelegateController::fetchFillPBText(&text, &read, true, 0));
    EXPECT_EQ(text, QStringLiteral("bold"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string(), QStringLiteral("bold"));

    // A plain result alone is the named pasteboard's string.
    ASSERT_TRUE(VLQSDelegateController::writeFillPBText(QStringLiteral("plain"), std::nullopt, true));
    EXPECT_EQ(
        Pasteboard::withName(VLQSDelegateController::fillPasteboardName, false)->string(), QStringLiteral("plain"));
    EXPECT_TRUE(VLQSDelegateController::fetchFillPBText(&text, &read, true, 0));
    EXPECT_EQ(text, QStringLiteral("plain"));
    // `read` still held the formatted text from the first part, so finding it empty shows that the
    // fetch clears it when the result is plain.
    EXPECT_FALSE(read);
}

TEST_F(VLQSDelegateControllerFillinsTest, InsertsAtTheLocationInEveryKindOfTextObject)
{
    struct Case
    {
        const char *name;
        QObject *object;
        qint64 location;
        QString text;
        qint64 caret; // -1: not checked
    };
    // The caret is position plus inserted length minus the step back: 5 + 3 - 1 = 7. A position of
    // 99 is first cut to the 11 characters of the text, which gives 11 + 3 - 1 = 13.
    const QList<Case> cases {
        {"view", view, 5, QStringLiteral("Helloabc world"), 7},
        {"view past the end", view, 99, QStringLiteral("Hello worldabc"), 13},
        {"field", field, 5, QStringLiteral("Helloabc world"), 7},
        {"field past the end", field, 99, QStringLiteral("Hello worldabc"), 13},
        {"search bar", bar, 6, QStringLiteral("Hello abcworld"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All three objects get the same text again in each round, so no insertion carries over
        // into the next case.
        view->setText(QStringLiteral("Hello world"));
        field->setText(QStringLiteral("Hello world"));
        bar->setText(QStringLiteral("Hello world"));
        controller->insertFillText(QStringLiteral("abc"), std::nullopt, c.object, c.location, 1, 0);
        if (c.object == view) {
            EXPECT_EQ(view->text(), c.text);
            EXPECT_EQ(view->selectedRange(), (platform::Range {c.caret, 0}));
        } else if (c.object == field) {
            EXPECT_EQ(field->text(), c.text);
            EXPECT_EQ(field->selectedRange(), (platform::Range {c.caret, 0}));
        } else {
            EXPECT_EQ(bar->text(), c.text);
        }
    }
    // A selection asked for is made within the text.
    field->setText(QStringLiteral("xy"));
    // The inserted text ends at 1 + 4 = 5; three back from there is 2, and two characters are
    // selected: `bc`.
    controller->insertFillText(QStringLiteral("abcd"), std::nullopt, field, 1, 3, 2);
    EXPECT_EQ(field->text(), QStringLiteral("xabcdy"));
    EXPECT_EQ(field->selectedRange(), (platform::Range {2, 2}));
}

TEST_F(VLQSDelegateControllerFillinsTest, WebElementScriptTakesIdsAndTextLiterally)
{
    struct Case
    {
        QString id;
        QString name;
        QString element;
    };
    // The identifier tries to close its string and call `alert`; the name holds a line break and a
    // closing script tag. With an empty identifier the element is looked up by name instead.
    const QList<Case> cases {
        {QStringLiteral("a\"b\\c%3');alert(1)//"), QStringLiteral("n"), QStringLiteral("id:a\"b\\c%3');alert(1)//")},
        {QString(), QStringLiteral("na\"me\n</script>"), QStringLiteral("name:na\"me\n</script>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element.toStdString());
        const QString script = VLQSDelegateController::fillReplaceScript(
            c.id, c.name, 4, 1, 2, QStringLiteral("VWRKQXReplaceElement"), QStringLiteral("t\"\\%0A"));
        QJSEngine engine;
        engine.evaluate(QStringLiteral("var seen = null;"
                                       "var document = { getElementById: function (i) { return 'id:' + i; },"
                                       "                 getElementsByName: function (n) { return ['name:' + n]; } };"
                                       "function VWRKQXReplaceElement(e, pos, len, back, sel, text) {"
                                       "  seen = [e, pos, len, back, sel, text].join('|'); }"));
        const QJSValue value = engine.evaluate(script);
        // Wrong quoting shows up either here, as a syntax error or a call of `alert`, which this
        // engine does not have, or below as a changed string.
        ASSERT_FALSE(value.isError()) << script.toStdString();
        // The script adds the 0 after the position itself: it is the length to replace, so
        // existing text is kept. The sequence `%0A` arrives as three characters, not as a line
        // break.
        EXPECT_EQ(engine.globalObject().property(QStringLiteral("seen")).toString(),
            c.element + QStringLiteral("|4|0|1|2|t\"\\%0A"));
    }
}

TEST_F(VLQSDelegateControllerFillinsTest, AWebElementsResultGoesToThePageScriptsOwnWorld)
{
    ui::FakeWebView view;
    // A web element is any object with these properties: the web view it belongs to and its
    // identifier in the page.
    QObject element(&view);
    // The explicit type stores the view as a plain `QObject *`, not as a pointer to the fake
    // view's own class.
    element.setProperty("theUIWebView", QVariant::fromValue<QObject *>(&view));
    element.setProperty("theElementID", QStringLiteral("a\"b\\c"));
    VLQSDelegateController controller;
    controller.insertFillText(QStringLiteral("Dear Ada"), std::nullopt, &element, 3, 0, 0);
    // The script does not have to reach the view within the call, so the test waits for it for up
    // to 5 seconds.
    platform::MainQueue::runUntil([&] { return !view.isolatedScripts().isEmpty(); }, 5000);
    EXPECT_TRUE(view.scripts().isEmpty());
    // The identifier is escaped as a JavaScript string, while the text is percent-encoded by
    // `insertFillText` before it enters the script. The zeros are the length to replace, the step
    // back and the selection.
    EXPECT_EQ(view.isolatedScripts(),
        QStringList {QStringLiteral("VWRKQXReplaceElement(document.getElementById(\"a\\\"b\\\\c\"), 3, 0, 0, 0, "
                                    "\"Dear%20Ada\");")});
}

} // namespace
