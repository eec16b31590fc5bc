// The fill-in screen on the fake web view: the result dictionary, each way of cancelling, refused links, failures,
// and exactly one answer per fill-in however often the user presses Done.

#include "tests/qstouch/Classes/Expansion/FillinStage.h"

#include "Platform/UI/kernel/KeyCommand.h"

#include <gtest/gtest.h>

namespace {

using qstest::FillinStage;
using ui::testing::pumpMainQueue;

// Builds the parameters of one fill-in request. The isQStouch key is left out altogether for an
// outside caller instead of being set to a false value, so the tests tell the two callers apart by
// whether the key is there.
QVariantMap request(const QString &uid, bool internal)
{
    QVariantMap parameters {{QStringLiteral("snipUID"), uid}, {QStringLiteral("abrv"), QStringLiteral("fx1")},
        {QStringLiteral("x-source"), QStringLiteral("Other")}};
    if (internal)
        parameters.insert(QStringLiteral("isQStouch"), QStringLiteral("1"));
    return parameters;
}

// The screen is gone and the next fill-in may come.
void expectClosed(const FillinStage &stage)
{
    // Both halves matter: a UID left behind in the delegate would have the next fill-in refused
    // even though no screen is showing.
    EXPECT_EQ(FillinStage::screen(), nullptr);
    EXPECT_TRUE(stage.stage.delegate->currentFillinUID().isEmpty());
}

// Runs four snippets through the form with the name filled in as Bob. The expected numbers count
// from the end of the filled text, not from its start. "Hi %filltext:name=N%%|ab" becomes "Hi
// Bobab" with the caret after "Bob", two characters before the end, so cursorPos is 2.
TEST(VLQSFillinViewControllerTest, TheResultSaysWhereTheCaretGoesAndWhereTheTextWent)
{
    struct Case
    {
        const char *name;
        QString text;
        bool internal;
        int itemsBefore;
        // No value means that the answer carries no dictionary at all, which is different from an
        // empty one. An internal request whose snippet has no cursor mark has nothing to tell.
        std::optional<QVariantMap> result;
    };
    // PbIndex is the number of items that were on the pasteboard before, which is the index of an
    // item appended to them: after three user items it is 3. The internal cases expect no PbIndex,
    // even with three items there. In the last case the caret stands before "Hi Bob", hence 6. In
    // the third, "abcd" lies between the caret and the end of the selection, so cursorPos and
    // selLen are both 4.
    const Case cases[] = {
        {"internal, no cursor", QStringLiteral("Hi %filltext:name=N%!"), true, 0, std::nullopt},
        {"cursor two before the end", QStringLiteral("Hi %filltext:name=N%%|ab"), false, 3,
            QVariantMap {
                {QStringLiteral("cursorPos"), QStringLiteral("2")}, {QStringLiteral("PbIndex"), QStringLiteral("3")}}},
        {"four selected at the cursor", QStringLiteral("Hi %filltext:name=N%%|abcd%\\"), false, 3,
            QVariantMap {{QStringLiteral("cursorPos"), QStringLiteral("4")},
                {QStringLiteral("selLen"), QStringLiteral("4")}, {QStringLiteral("PbIndex"), QStringLiteral("3")}}},
        {"internal, cursor", QStringLiteral("%|Hi %filltext:name=N%"), true, 3,
            QVariantMap {{QStringLiteral("cursorPos"), QStringLiteral("6")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new stage for each case, so that the outcome counts below start at zero.
        FillinStage stage;
        const QStringList uids = stage.install({c.text});
        QList<platform::Pasteboard::Item> items;
        for (int i = 0; i < c.itemsBefore; ++i)
            items.append({{platform::Pasteboard::PlainTextType, QStringLiteral("user item %1").arg(i).toUtf8()}});
        // Set for the case without items too, so that what an earlier case left on the pasteboard
        // cannot shift the index.
        platform::Pasteboard::general().setItems(items);

        stage.request(request(uids.first(), c.internal));
        ASSERT_NE(FillinStage::screen(), nullptr);
        EXPECT_EQ(stage.stage.delegate->currentFillinUID(), uids.first());
        ASSERT_EQ(FillinStage::page()->loads().size(), 1);
        // The form has to submit to the very address that the test navigates to below. Otherwise
        // the simulated submission would pass while the real form went elsewhere.
        EXPECT_TRUE(FillinStage::page()->loads().first().html.contains(QStringLiteral("fillwindow://filled")));

        // False means that the navigation is refused: the address only carries the values to the
        // screen and is no page to load.
        EXPECT_FALSE(FillinStage::submit(QStringLiteral("fillwindow://filled?N=Bob")));
        ASSERT_EQ(stage.outcomes.count(), 1);
        ASSERT_EQ(stage.outcomes.successes.size(), 1);
        EXPECT_FALSE(stage.outcomes.successes.first().cancelled);
        EXPECT_EQ(stage.outcomes.successes.first().result, c.result);
        expectClosed(stage);
    }
}

// Cancels by the bar button, by the Escape key and by the page's own address, and expects the same
// single answer from all three.
TEST(VLQSFillinViewControllerTest, CancelEscapeAndThePagesOwnCancelEachAnswerCancelledOnce)
{
    const std::pair<const char *, std::function<void()>> ways[] = {
        {"Cancel", [] { EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("cancel"))); }},
        {"Escape", [] { EXPECT_TRUE(ui::testing::pressKeyCommand(ui::KeyCommand::kInputEscape, Qt::NoModifier)); }},
        {"fillwindow://cancel", [] { EXPECT_FALSE(FillinStage::submit(QStringLiteral("fillwindow://cancel"))); }},
    };
    for (const auto &[name, cancel] : ways) {
        SCOPED_TRACE(name);
        FillinStage stage;
        stage.request(request(stage.install({QStringLiteral("Hi %filltext:name=N%")}).first(), false));
        ASSERT_NE(FillinStage::screen(), nullptr);
        cancel();
        // Lets work queued by the cancel run first, so that a second answer arriving late would be
        // counted too.
        pumpMainQueue();
        ASSERT_EQ(stage.outcomes.count(), 1);
        ASSERT_EQ(stage.outcomes.successes.size(), 1);
        // Cancelling is answered as a success with the cancelled flag set, not as an error, and it
        // carries no result.
        EXPECT_TRUE(stage.outcomes.successes.first().cancelled);
        EXPECT_FALSE(stage.outcomes.successes.first().result.has_value());
        expectClosed(stage);
    }
}

// Done does not read the values itself. It runs a script that submits the form, and the answer
// comes from the navigation which that submission causes. That leaves a gap in which the user can
// press Done again.
TEST(VLQSFillinViewControllerTest, DoneSubmitsThroughThePageAndOnlyTheFirstSubmissionIsAnswered)
{
    FillinStage stage;
    stage.request(request(stage.install({QStringLiteral("Hi %filltext:name=N%")}).first(), false));
    ASSERT_NE(FillinStage::screen(), nullptr);
    ui::FakeWebView *page = FillinStage::page();
    const QString submit = QStringLiteral("document.forms[0].submit();");

    EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("done")));
    // Control and Return is the keyboard's way to Done, pressed here while the first submission is
    // still under way.
    EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("\r"), Qt::ControlModifier));
    // The fake page records the scripts and does not submit anything, so the test makes the two
    // navigations itself.
    EXPECT_EQ(page->scripts().count(submit), 2);

    // Both submissions reach the page before the screen closes; Cancel comes too late as well.
    EXPECT_FALSE(page->simulateNavigation(
        QUrl(QStringLiteral("fillwindow://filled?N=Bob")), ui::WebNavigationType::FormSubmitted));
    EXPECT_FALSE(page->simulateNavigation(
        QUrl(QStringLiteral("fillwindow://filled?N=Eve")), ui::WebNavigationType::FormSubmitted));
    // The queue has not run since the submissions, so the screen is still there to be called.
    FillinStage::screen()->cancelAction();
    pumpMainQueue();
    ASSERT_EQ(stage.outcomes.count(), 1);
    // Uses value(0) because the count above covers errors as well: if the one answer were an
    // error, first() would read from an empty list.
    EXPECT_FALSE(stage.outcomes.successes.value(0).cancelled);
    expectClosed(stage);
}

TEST(VLQSFillinViewControllerTest, LinksToWebPagesDoNotNavigate)
{
    FillinStage stage;
    stage.request(request(stage.install({QStringLiteral("Hi %filltext:name=N%")}).first(), false));
    ui::FakeWebView *page = FillinStage::page();
    for (const char *url : {"http://example.com/", "https://example.com/a?b=c"})
        EXPECT_FALSE(page->simulateNavigation(QUrl(QString::fromLatin1(url)), ui::WebNavigationType::LinkClicked))
            << url;
    // The check must not refuse everything: an about:blank load that no link caused still goes
    // through.
    EXPECT_TRUE(page->simulateNavigation(QUrl(QStringLiteral("about:blank")), ui::WebNavigationType::Other));
    pumpMainQueue();
    // A refused link is neither an answer nor a failure, so the form stays open for the user.
    EXPECT_EQ(stage.outcomes.count(), 0);
    EXPECT_NE(FillinStage::screen(), nullptr);
}

TEST(VLQSFillinViewControllerTest, FailuresAnswerTheErrorOnceAndClose)
{
    {
        SCOPED_TRACE("the page fails to load");
        FillinStage stage;
        stage.request(request(stage.install({QStringLiteral("Hi %filltext:name=N%")}).first(), false));
        const platform::Error failure(QStringLiteral("NSURLErrorDomain"), -1100, QStringLiteral("gone"));
        FillinStage::page()->failLoad(failure);
        pumpMainQueue();
        ASSERT_EQ(stage.outcomes.errors.size(), 1);
        // The web view's own error is passed on with its code, unlike the next case, where the
        // screen answers with an error of its own.
        EXPECT_EQ(stage.outcomes.errors.first().code(), -1100);
        // One error and a total of one: no success was answered beside it.
        EXPECT_EQ(stage.outcomes.count(), 1);
        expectClosed(stage);
    }
    {
        SCOPED_TRACE("the values cannot be applied");
        FillinStage stage;
        stage.request(request(stage.install({QStringLiteral("Hi %filltext:name=N%")}).first(), false));
        // The value is a broken piece of UTF-8. E0 opens a character of three bytes, but only A4
        // follows, so there is no text to put into the snippet.
        FillinStage::submit(QStringLiteral("fillwindow://filled?N=%E0%A4"));
        ASSERT_EQ(stage.outcomes.errors.size(), 1);
        EXPECT_EQ(stage.outcomes.errors.first().domain(), QStringLiteral("qstouch-xc-error"));
        EXPECT_EQ(stage.outcomes.errors.first().code(), 20);
        EXPECT_EQ(stage.outcomes.errors.first().description(), QStringLiteral("Could not compute fillin text"));
        EXPECT_EQ(stage.outcomes.count(), 1);
        expectClosed(stage);
    }
}

} // namespace
