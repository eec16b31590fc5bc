// The share action with the real sheet: what each activity leaves behind (pasteboard, mail, overlay, analytics),
// how an action ends, and the one running handler. Fill-in forms need the browser engine: see the engine tests.

#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"
#include "tests/qstouch/Classes/Expansion/FillinStage.h"
#include "tests/qstouch/Classes/Expansion/ShareStage.h"
#include "tests/tools/DesktopSession.h"

#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Text/FlatRtfd.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/ActivitySheet.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/text/ClipboardBridge.h"
#include "Platform/UI/views/NavigationItem.h"
#include "tests/support/TestCase.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QUrlQuery>

namespace {

using Handler = VLQSSnippetActionHandler;
using platform::Pasteboard;
using qstest::boldText;

// Two helper programs: one reads the pasteboard from a process of its own, the other stands in for
// the mail program and writes down the URLs it is given.
const QString kPasteboardPeer = qstest::programPath(QStringLiteral("pasteboard_peer"));
const QString kRecorder = qstest::programPath(QStringLiteral("url_recorder"));

// The screen the share starts from: the top screen of the phone's navigation.
std::shared_ptr<ui::ViewController> presenter(qstest::AppDelegateStage &stage)
{
    // Falls back to the stage's navigation object itself when it is no navigation controller or
    // has no screen on it, so the caller gets something to present from in either case.
    auto *navigation = dynamic_cast<ui::NavigationController *>(stage.navigation.get());
    return navigation && navigation->topViewController() ? navigation->topViewController()->shared_from_this()
                                                         : stage.navigation;
}

// Taps a button of the share sheet by its title. It gives false, without running the queue, when
// no sheet is shown or the sheet has no such button.
bool choose(const QString &title)
{
    // Holding the sheet here keeps it alive while the tap and the queue run, even when the manager
    // drops it on closing.
    const auto sheet = qstest::shownShareSheet();
    if (!sheet || !ui::testing::tapButton(*sheet->view(), title))
        return false;
    // What an activity sets off may be queued, so the queue runs before the callers look at the
    // pasteboard, the overlay or the handler's slot.
    ui::testing::pumpMainQueue();
    return true;
}

QString overlayText(ui::ViewController &controller)
{
    // No overlay and a hidden overlay both give an empty string, so the tests can check for
    // "nothing shown" with one comparison.
    ui::ProgressOverlay *overlay = ui::ProgressOverlay::overlayFor(*controller.view());
    return overlay && overlay->isShowing() ? overlay->label() : QString();
}

QList<platform::RecordingAnalyticsClient::Event> shareEvents(qstest::AppDelegateStage &stage)
{
    QList<platform::RecordingAnalyticsClient::Event> events;
    // The stage records all analytics events. Only those of sharing are kept, so that events from
    // elsewhere do not upset the counts.
    for (const auto &event : stage.analytics->events()) {
        if (event.name.startsWith(QLatin1String("shared_")))
            events.append(event);
    }
    return events;
}

// A failure report with this reason was shown or stored.
bool reported(qstest::AppDelegateStage &stage, const QString &reason)
{
    // A report can be on screen at once or wait among the delegate's outstanding notifications, so
    // both places are searched.
    if (ui::testing::topAlertTitle() == reason)
        return true;
    for (const QVariant &record : stage.delegate->outstandingUserNotifications()) {
        // Looks through the record's values whatever their keys are, so the check does not depend
        // on how a record is laid out.
        if (record.toMap().values().contains(reason))
            return true;
    }
    return false;
}

// The running handler sits in a static slot that outlives a test. The destructor therefore checks
// that the slot is empty, so a leak shows up in the test that caused it and not in the next one.
class VLQSSnippetActionHandlerTest : public ::testing::Test
{
protected:
    VLQSSnippetActionHandlerTest() { platform::Assertion::resetForTesting(); }
    ~VLQSSnippetActionHandlerTest() override
    {
        // Handlers are let go on a later turn of the queue, so the queue has to run before the
        // slot is checked.
        ui::testing::pumpMainQueue();
        EXPECT_EQ(Handler::currentActionHandler(), nullptr);
    }
};

TEST_F(VLQSSnippetActionHandlerTest, APlainSnippetShowsTheSheetAtOnceAndCopyConfirmsForAMoment)
{
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    auto snippet = VLQSSnippetsController::snippetsController()->snippetByUUID(
        stage.install({QStringLiteral("Hello there")}).first());
    ASSERT_NE(snippet, nullptr);
    const auto screen = presenter(stage.stage);
    // A weak reference, so that the test can see the handler go without keeping it alive.
    std::weak_ptr<Handler> weak;
    {
        // The block ends the test's own strong reference. If it lasted until the end of the test,
        // the expiry check after the copy could not hold.
        const auto handler = Handler::snippetActionHandlerFor(snippet, screen);
        weak = handler;
        handler->showAsView();
    }
    ui::testing::pumpMainQueue();
    // Nobody keeps the handler but its slot.
    ASSERT_EQ(Handler::currentActionHandler(), weak.lock());
    ASSERT_NE(qstest::shownShareSheet(), nullptr);
    ui::testing::saveScreenshot(QStringLiteral("share-sheet.png"));

    ASSERT_TRUE(choose(QStringLiteral("Copy")));
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("Hello there"));
    EXPECT_EQ(overlayText(*screen), QStringLiteral("Copied"));
    ASSERT_EQ(shareEvents(stage.stage).size(), 1);
    EXPECT_EQ(shareEvents(stage.stage).first().name, QStringLiteral("shared_snippet"));
    EXPECT_EQ(
        shareEvents(stage.stage).first().parameters, (QVariantMap {{QStringLiteral("action"), ui::kActivityCopy}}));
    // By now the copy has ended the action: the slot is empty, the handler is destroyed and the
    // sheet is off the manager's stack. The overlay alone stays, since it belongs to the screen.
    EXPECT_EQ(Handler::currentActionHandler(), nullptr);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(qstest::shownShareSheet(), nullptr);
    EXPECT_TRUE(VLPopoverAndSheetManager::activeList().isEmpty());

    // The two steps close in on the overlay's life: still shown 0.65 seconds after the copy, gone
    // at 0.75.
    ui::testing::advanceClock(0.65);
    EXPECT_EQ(overlayText(*screen), QStringLiteral("Copied"));
    ui::testing::advanceClock(0.1);
    EXPECT_EQ(overlayText(*screen), QString());
}

TEST_F(VLQSSnippetActionHandlerTest, CopyingFormattedTextLeavesOneItemWithFourTypesThatOthersRead)
{
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    // The bridge needs to exist before the copy, since it carries the pasteboard over to the
    // desktop clipboard that is read at the end.
    ui::ClipboardBridge bridge;
    // The accented letter takes two bytes in UTF-8 and the emoji four, and the emoji is a
    // surrogate pair in a QString. A conversion that only gets ASCII right would fail the
    // comparisons below.
    const QString text = QStringLiteral("Formatted Lé 😀 text");
    const auto screen = presenter(stage.stage);
    Handler::textActionHandler(boldText(text), screen)->showAsView();
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(choose(QStringLiteral("Copy")));
    EXPECT_EQ(overlayText(*screen), QStringLiteral("Copied"));
    ui::testing::saveScreenshot(QStringLiteral("share-copied.png"));
    ASSERT_EQ(shareEvents(stage.stage).size(), 1);
    EXPECT_EQ(shareEvents(stage.stage).first().name, QStringLiteral("shared_text"));

    // Another process reads the item as stored.
    const qstest::ProcessResult peer
        = qstest::runProgram(kPasteboardPeer, {QStringLiteral("types"), QStringLiteral("-")});
    ASSERT_TRUE(peer.ok()) << peer.err.constData();
    QList<QByteArray> lines = peer.out.trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    // The peer prints the number of items first. Taking that line off leaves one line per type:
    // the name, a tab and the data in Base64.
    EXPECT_EQ(lines.takeFirst(), "1");
    // A QMap sorts its keys, so the list compared below does not depend on the order in which the
    // peer prints the types.
    QMap<QString, QByteArray> types;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split('\t');
        ASSERT_EQ(parts.size(), 2) << line.constData();
        // Base64 has no tabs or line breaks, so data that contains them cannot upset the splitting
        // above.
        types.insert(QString::fromUtf8(parts.at(0)), QByteArray::fromBase64(parts.at(1)));
    }
    EXPECT_EQ(types.keys(),
        (QStringList {QStringLiteral("application/x-flat-rtfd"), QStringLiteral("text/html"),
            QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")}));
    EXPECT_EQ(types.value(QStringLiteral("text/plain")), text.toUtf8());
    EXPECT_EQ(types.value(QStringLiteral("text/plain;charset=utf-8")), text.toUtf8());
    EXPECT_TRUE(QString::fromUtf8(types.value(QStringLiteral("text/html"))).contains(QStringLiteral("Formatted")));
    platform::Error error;
    // Reading the container back shows that it is well formed and holds the whole text, which a
    // look at its type name would not.
    const auto rtfd = platform::FlatRtfd::read(types.value(QStringLiteral("application/x-flat-rtfd")), &error);
    ASSERT_TRUE(rtfd) << error.description().toStdString();
    EXPECT_EQ(rtfd->string(), text);

    // The desktop gets plain text, HTML and RTF made from the same text.
    const QMimeData *desktop = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->text(), text);
    EXPECT_TRUE(desktop->html().contains(QStringLiteral("Formatted")));
    // RTF is not among the four stored types, so it has to be made on the way to the desktop.
    EXPECT_TRUE(desktop->data(QStringLiteral("application/rtf")).startsWith("{\\rtf"));
}

TEST_F(VLQSSnippetActionHandlerTest, CopyPlainWritesWhatItCanAndReportsWhatItCannot)
{
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    EXPECT_TRUE(Handler::copyPlain(QStringLiteral("only plain"), std::nullopt));
    // With no formatted text there is one item with the one plain type, not empty entries for the
    // others.
    EXPECT_EQ(Pasteboard::general().items(), (QList<Pasteboard::Item> {{{Pasteboard::PlainTextType, "only plain"}}}));
    ui::testing::pumpMainQueue();
    EXPECT_FALSE(reported(stage.stage, QStringLiteral("Copy Error")));

    // Two ways to have nothing to write: no text of either kind, and a text that ends in half a
    // surrogate pair. 0xDC00 alone is not a character and has no valid UTF-8 form.
    for (const auto &[plain, formatted] :
        {std::pair<std::optional<QString>, std::optional<platform::AttributedString>> {std::nullopt, std::nullopt},
            {QStringLiteral("lone ") + QChar(0xDC00), std::nullopt}}) {
        EXPECT_FALSE(Handler::copyPlain(plain, formatted));
        // A failed copy must leave the pasteboard alone: the text of the first, successful copy is
        // still there.
        EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("only plain"));
        ui::testing::pumpMainQueue();
        EXPECT_TRUE(reported(stage.stage, QStringLiteral("Copy Error")));
        // Closes this round's alert, so that the next round cannot find it still on top and pass
        // without a report of its own.
        ui::testing::answerAlert(QStringLiteral("OK"));
        ui::testing::pumpMainQueue();
    }
}

TEST_F(VLQSSnippetActionHandlerTest, ADismissedSheetEndsTheActionWithoutAWord)
{
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    const auto screen = presenter(stage.stage);
    // The user's Cancel and a close by code take different paths but must end alike. The second
    // round uses the same stage, so it also shows that a new share can start after a cancelled
    // one.
    for (const bool byCode : {false, true}) {
        SCOPED_TRACE(byCode ? "closed by code" : "cancelled");
        Handler::textActionHandler(QStringLiteral("Some text"), screen)->showAsView();
        ui::testing::pumpMainQueue();
        ASSERT_NE(Handler::currentActionHandler(), nullptr);
        if (byCode)
            EXPECT_TRUE(VLPopoverAndSheetManager::dismissPopoverOrSheet(true));
        else
            EXPECT_TRUE(choose(QStringLiteral("Cancel")));
        ui::testing::pumpMainQueue();
        EXPECT_EQ(Handler::currentActionHandler(), nullptr);
        EXPECT_EQ(qstest::shownShareSheet(), nullptr);
        EXPECT_TRUE(VLPopoverAndSheetManager::activeList().isEmpty());
        EXPECT_EQ(overlayText(*screen), QString());
        // Closing the sheet is not sharing: no overlay confirms anything and no event is recorded.
        EXPECT_TRUE(shareEvents(stage.stage).isEmpty());
    }
}

TEST_F(VLQSSnippetActionHandlerTest, ASecondShareReplacesTheFirstWhoseLateEndOnlyLogs)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    const auto screen = presenter(stage.stage);
    // Kept by the test because the second share takes over the slot. Without this reference the
    // first handler could be gone before its late end is played.
    const auto first = Handler::textActionHandler(QStringLiteral("First"), screen);
    first->showAsView();
    ui::testing::pumpMainQueue();
    // The replaced sheet is held as well, so that an activity can still be performed on it later.
    const auto firstSheet = qstest::shownShareSheet();
    ASSERT_NE(firstSheet, nullptr);

    auto second = Handler::textActionHandler(QStringLiteral("Second"), screen);
    second->showAsView();
    ui::testing::pumpMainQueue();
    // Starting a share while another runs is reported as an assertion, yet the new handler still
    // takes the slot.
    EXPECT_EQ(platform::Assertion::lastMessage(), QStringLiteral("already have an active action handler"));
    EXPECT_EQ(Handler::currentActionHandler(), second);

    // The first one's code closing leaves the second one's slot alone.
    first->popoverWasDismissedViaCode(Handler::kActivityIdentifier);
    EXPECT_EQ(Handler::currentActionHandler(), second);

    qstest::startCapturingLog();
    // The user's late tap on the old sheet. Its handler finds another one in the slot, so it logs
    // that and leaves the slot as it is. If it cleared the slot regardless, the second share would
    // lose its owner in the middle of its work.
    firstSheet->perform(ui::kActivityCopy);
    ui::testing::pumpMainQueue();
    qstest::stopCapturingLog();
    EXPECT_TRUE(qstest::takeLogLines().contains(QStringLiteral("Mixed up action handlers?")));
    EXPECT_EQ(Handler::currentActionHandler(), second);

    // Its own closing lets it go, but not before this turn is over.
    std::weak_ptr<Handler> weakSecond = second;
    // Now the slot holds the last strong reference to the second handler.
    second.reset();
    // The handler empties the slot that keeps it alive from inside one of its own methods. Were it
    // destroyed right there, the rest of the method would run on a dead object, so it has to last
    // until the queue has run.
    Handler::currentActionHandler()->popoverWasDismissedViaCode(Handler::kActivityIdentifier);
    EXPECT_EQ(Handler::currentActionHandler(), nullptr);
    EXPECT_FALSE(weakSecond.expired());
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(weakSecond.expired());
    // The callback was called by hand, without closing anything, so whatever the manager still
    // shows is dismissed here and does not reach the next test.
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
}

// Shares by mail through a desktop session in which a recorder is registered for mailto links. The
// first line of the text becomes the subject. The rest becomes the body, without the blank line
// between them.
TEST_F(VLQSSnippetActionHandlerTest, MailHandsSubjectAndBodyToTheDesktopMailProgram)
{
    qstest::DesktopSession desktop;
    QTemporaryDir records;
    ASSERT_TRUE(desktop.isValid() && records.isValid());
    const QString recordFile = records.filePath(QStringLiteral("mail.txt"));
    // The install gives back an empty string when it succeeds. In the Exec line the record file is
    // a fixed argument, and the desktop puts the URL in place of %u.
    ASSERT_EQ(desktop.install(QStringLiteral("qsmail.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Mail Recorder\nExec=" + kRecorder.toUtf8() + " "
                      + recordFile.toUtf8() + " %u\n",
                  {QStringLiteral("x-scheme-handler/mailto")}),
        QString());
    qstest::AppDelegateStage stage(platform::Device::InterfaceIdiom::Phone);
    // This stage is the bare delegate stage, so the test itself puts the navigation into the
    // window and marks the store's settings as loaded.
    stage.session.window().setRootViewController(stage.navigation);
    auto store = VLQSSnippetsController::snippetsController();
    store->exclusive([&] { store->setHaveSettingsLoaded(true); });
    const auto screen = presenter(stage);
    // The ampersand and the quotes are there on purpose. An ampersand left unescaped in the URL
    // would start a new query item and cut the body off after "We meet at 12 ".
    Handler::textActionHandler(QStringLiteral("Lunch on Friday\n\nWe meet at 12 & eat \"outside\"."), screen)
        ->showAsView();
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(choose(QStringLiteral("Mail")));
    EXPECT_EQ(overlayText(*screen), QStringLiteral("Shared"));
    ASSERT_EQ(shareEvents(stage).size(), 1);
    EXPECT_EQ(shareEvents(stage).first().parameters, (QVariantMap {{QStringLiteral("action"), ui::kActivityMail}}));

    // The recorded mailto URLs, once there are `count` of them.
    auto mailURLs = [&](int count) {
        QList<QByteArray> lines;
        qstest::waitUntil([&] {
            QFile file(recordFile);
            lines = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split('\n') : QList<QByteArray>();
            // Splitting an empty file gives one empty line, which would otherwise count as a URL.
            lines.removeAll(QByteArray());
            return lines.size() >= count;
        });
        return lines;
    };
    const QList<QByteArray> first = mailURLs(1);
    ASSERT_EQ(first.size(), 1) << "xdg-email never reached the mailto handler";
    const QUrl url(QString::fromUtf8(first.first()));
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    // Reads the URL as a mail program would: split into items first, then decoded.
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Lunch on Friday"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
        QStringLiteral("We meet at 12 & eat \"outside\"."));

    // Formatted text goes along as an HTML document that only this user may read.
    Handler::textActionHandler(boldText(QStringLiteral("Formatted news\nIn bold")), screen)->showAsView();
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(choose(QStringLiteral("Mail")));
    // The recorder's file keeps the first mail, so this waits for two lines and takes the last.
    const QList<QByteArray> both = mailURLs(2);
    ASSERT_EQ(both.size(), 2);
    const QUrlQuery formattedQuery {QUrl(QString::fromUtf8(both.last()))};
    EXPECT_EQ(
        formattedQuery.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Formatted news"));
    // A mailto body is plain text and cannot hold the formatting, so the URL names a file to
    // attach instead.
    const QString attachment = formattedQuery.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded);
    ASSERT_TRUE(attachment.endsWith(QLatin1String(".html"))) << attachment.toStdString();
    QFile html(attachment);
    // Masks out the owner's bits and wants none of the others. Shared text may be private, and the
    // file lies where other users of the machine might reach it.
    EXPECT_EQ(html.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString document = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(document.startsWith(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>")));
    // The bold run covers both lines of the text. The second one must come out as a bold element
    // of its own.
    EXPECT_TRUE(document.contains(QStringLiteral("<b>In bold</b>")));
    // The mail program needs the file after the share has ended, so it is still there at this
    // point and the test removes it.
    html.remove();
}

// Null stands for a value the caller does not want. Between them the two calls ask for all three
// values once and pass null for each of them once.
TEST_F(VLQSSnippetActionHandlerTest, VersionsFillOnlyWhatIsAsked)
{
    QString os, device, version;
    Handler::fetchIOSVersion(&os, nullptr, nullptr);
    EXPECT_FALSE(os.isEmpty());
    Handler::fetchIOSVersion(nullptr, &device, &version);
    EXPECT_FALSE(device.isEmpty());
    EXPECT_TRUE(version.endsWith(QLatin1Char(')'))) << version.toStdString();
}

} // namespace

namespace {

TEST_F(VLQSSnippetActionHandlerTest, OnTabletsTheSheetIsAPopoverAtTheButtonAndAClickBesideItCancels)
{
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Tablet);
    ui::ViewController *top = stage.stage.navigation->topViewController();
    ASSERT_NE(top, nullptr);
    ui::BarButtonItem button;
    button.setTitle(QStringLiteral("Share"));
    // The popover is placed at this button, so the button has to be on the bar, and the queue has
    // to run, before the share starts.
    top->navigationItem().setRightBarButtonItem(button);
    ui::testing::pumpMainQueue();
    const auto screen = top->shared_from_this();

    Handler::textActionHandler(QStringLiteral("Tablet text"), screen)->showFromBarButtonItem(button);
    ui::testing::pumpMainQueue();
    ASSERT_NE(qstest::shownShareSheet(), nullptr);
    EXPECT_EQ(ui::PopoverController::visiblePopovers().size(), 1);
    ui::testing::saveScreenshot(QStringLiteral("share-sheet-tablet.png"));
    // A click beside the popover counts as Cancel: the slot is freed and no event is recorded.
    EXPECT_TRUE(ui::testing::tapOutsidePopover());
    ui::testing::pumpMainQueue();
    EXPECT_EQ(Handler::currentActionHandler(), nullptr);
    EXPECT_TRUE(ui::PopoverController::visiblePopovers().isEmpty());
    EXPECT_TRUE(shareEvents(stage.stage).isEmpty());

    // Shares again from the same button, which shows that the cancelled popover left nothing
    // behind that blocks the next one.
    Handler::textActionHandler(QStringLiteral("Tablet text"), screen)->showFromBarButtonItem(button);
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(choose(QStringLiteral("Copy")));
    EXPECT_EQ(Handler::currentActionHandler(), nullptr);
    EXPECT_TRUE(ui::PopoverController::visiblePopovers().isEmpty());
    EXPECT_TRUE(VLPopoverAndSheetManager::activeList().isEmpty());
    EXPECT_EQ(overlayText(*screen), QStringLiteral("Copied"));
}

} // namespace

namespace {

// The snippet has a field to fill in, so the form has to come before the sheet. When the form is
// refused there is no text to share, and the action ends with an alert and no sheet.
TEST_F(VLQSSnippetActionHandlerTest, AFormThatCannotShowEndsTheActionWithAnAlert)
{
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    auto snippet = VLQSSnippetsController::snippetsController()->snippetByUUID(
        stage.install({QStringLiteral("Dear %filltext:name=Name%")}).first());
    // Another fill-in is on screen: the form is refused.
    stage.stage.delegate->setCurrentFillinUID(QStringLiteral("ELSEWHERE"));
    Handler::snippetActionHandlerFor(snippet, presenter(stage.stage))->showAsView();
    ui::testing::pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Fill-in Error"));
    // The slot is already free while the alert is still up: the alert does not keep the handler.
    EXPECT_EQ(Handler::currentActionHandler(), nullptr);
    EXPECT_EQ(qstest::shownShareSheet(), nullptr);
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    // The UID was set by hand and no fill-in screen will clear it, so the test does.
    stage.stage.delegate->setCurrentFillinUID(QString());
}

// A sheet asked for during a push has to wait until the transition is over. The test drives the
// clock by hand to see both sides of that moment.
TEST_F(VLQSSnippetActionHandlerTest, TheSheetWaitsForAPushToFinish)
{
    qstest::FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    const auto screen = presenter(stage.stage);
    const auto handler = Handler::textActionHandler(QStringLiteral("Later"), screen);
    const auto sharer
        = VLQSSnippetTextProvider::snippetTextProviderWith(VLQSSnippetTextProvider::Text(QStringLiteral("Later")));
    // The push has to take some time for the test to mean anything, so animations are on for this
    // part.
    ui::Animations::setEnabled(true);
    stage.stage.navigation->push(std::make_shared<ui::ViewController>(), true);
    // Without a transition under way the sheet could show at once, and the test would say nothing
    // about waiting.
    ASSERT_TRUE(stage.stage.navigation->isAnimatingViewTransition());
    handler->afterAnimationShowWithSharer(sharer, std::nullopt);
    ui::testing::pumpMainQueue();
    // The queue has run but the clock has not moved, so the push is not finished and the sheet
    // must not be there yet.
    EXPECT_EQ(qstest::shownShareSheet(), nullptr);
    // Stops at the first step that shows the sheet and gives up after 40 steps of 0.05, which is
    // two seconds on the test clock.
    for (int i = 0; i < 40 && !qstest::shownShareSheet(); ++i)
        ui::testing::advanceClock(0.05);
    // The sheet has just appeared, so a transition still running here would mean that it came too
    // early.
    EXPECT_FALSE(stage.stage.navigation->isAnimatingViewTransition());
    // The setting is global. It is switched off before the assertion below, because a failing
    // ASSERT leaves the test at once and would keep animations on for the tests after it.
    ui::Animations::setEnabled(false);
    ASSERT_NE(qstest::shownShareSheet(), nullptr);
    // Ends the action, so that the fixture finds the handler's slot empty.
    EXPECT_TRUE(choose(QStringLiteral("Cancel")));
}

} // namespace
