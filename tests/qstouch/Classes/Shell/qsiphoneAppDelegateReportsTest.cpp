// Failure reports: alerts in front, desktop notifications and stored records behind, and the reports that wait for
// the shell's questions.

#include "tests/qstouch/Classes/Shell/DelegateStage.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/System/LocalNotifications.h"
#include "tests/support/TestCase.h"
#include "tests/tools/PrivateSessionBus.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using platform::MainQueue;

// The reason is the key by which reports are matched and removed; the title and message are what
// the user reads.
const QString kReason = QStringLiteral("Dropbox_failed");
const QString kTitle = QStringLiteral("Dropbox Sync Stopped");
const QString kMessage = QStringLiteral("The folder is gone.");

// The process's session bus from its first use on (LocalNotifications::shared keeps the connection it makes).
const QString &privateSessionBus()
{
    // Both statics are set up once, on the first call, and the bus comes first because the address
    // is made from it. The variable has to be in the environment before anything connects, since a
    // connection made earlier would stay on the user's own bus.
    static qstest::PrivateSessionBus bus;
    static const QString address = [] {
        const QString started = bus.start();
        qputenv("DBUS_SESSION_BUS_ADDRESS", started.toUtf8());
        return started;
    }();
    return address;
}

// Started before the first test, so that whichever test first reaches the session bus (the delegate's keyboard
// signal, desktop notifications) finds this one: the process keeps the first connection it makes.
class PrivateBusEnvironment : public ::testing::Environment
{
public:
    // An empty address is not reported here; the test that needs the bus asserts it, and the
    // others can run without.
    void SetUp() override { privateSessionBus(); }
};
// Registered while statics are initialised, before the tests run. The framework takes ownership of
// the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment *const kPrivateBus
    = ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

// The least a stored record holds. Records are compared as whole maps, so an omitted note or
// address must be an absent key, not an empty value.
QVariantMap record(const QString &reason, const QString &title, const QString &message)
{
    return {{QStringLiteral("reason"), reason}, {QStringLiteral("errortitle"), title},
        {QStringLiteral("errormsg"), message}};
}

TEST(qsiphoneAppDelegateReportsTest, BackgroundReportsBecomeOneNotificationAndRecordPerReason)
{
    const QString address = privateSessionBus();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
    qstest::RecordingNotificationService service;
    // Listening before the first report, so that no call is sent to a bus without a notification
    // service.
    ASSERT_TRUE(service.start(address));
    qstest::DelegateStage stage;
    // Turns a clicked notification into the map the delegate expects, so the click takes the
    // delegate's own path from here on.
    platform::LocalNotifications::shared().setActivationHandler(
        [delegate = stage.delegate](const platform::LocalNotification &notification) {
            delegate->didReceiveLocalNotification(
                qsiphoneAppDelegate::notificationAsMap(notification.userInfo, notification.badgeNumber));
        });
    ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Minimized);
    // Checked because the state decides the route: in front, the same reports would come up as
    // alerts.
    ASSERT_EQ(ui::Application::shared().state(), ui::Application::State::Background);

    // The same reason twice: the second is dropped. Without note text the notification says the title.
    stage.delegate->handleFailReason(kReason, kTitle, kMessage, QString(), QVariant());
    // The message and the note differ, yet only the reason counts. The stored record below still
    // has the first message, not "Again."
    stage.delegate->handleFailReason(kReason, kTitle, QStringLiteral("Again."), QStringLiteral("note"), QVariant());
    stage.delegate->handleFailReason(QStringLiteral("Copy Error"), QStringLiteral("Copy Error"),
        QStringLiteral("No room."), QStringLiteral("Could not copy"), QStringLiteral("https://example.invalid/copy"));

    const std::optional<QJsonObject> first = service.nextCall(QStringLiteral("Notify"));
    const std::optional<QJsonObject> second = service.nextCall(QStringLiteral("Notify"));
    // Both are dereferenced below, so a missing call has to end the test here.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->value(QStringLiteral("body")).toString(), kTitle);
    EXPECT_EQ(second->value(QStringLiteral("body")).toString(), QStringLiteral("Could not copy"));
    // Three reports went in and two calls came out; the wait gives a late third one the chance to
    // show up.
    EXPECT_FALSE(service.nextCall(QStringLiteral("Notify"), 300));
    QVariantMap dropbox = record(kReason, kTitle, kMessage);
    // The title that stood in for the missing note is stored as the note, so the record matches
    // what was shown.
    dropbox.insert(QStringLiteral("notetext"), kTitle);
    QVariantMap copy = record(QStringLiteral("Copy Error"), QStringLiteral("Copy Error"), QStringLiteral("No room."));
    copy.insert(QStringLiteral("notetext"), QStringLiteral("Could not copy"));
    copy.insert(QStringLiteral("infoURL"), QStringLiteral("https://example.invalid/copy"));
    EXPECT_EQ(stage.storedReports(), (QVariantList {dropbox, copy}));
    // The badge does not count records: two are stored and it says 1.
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 1);
    EXPECT_TRUE(stage.currentAlert().isEmpty());

    // Opening the first: its alert, its record gone, the other kept; the badge goes down by one.
    ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Restored);
    // "default" is the action a desktop sends when the notification itself is clicked. The id is
    // the one from the first call, so the first report is opened and not the latest.
    service.invoke(first->value(QStringLiteral("id")).toInteger(), QStringLiteral("default"));
    // The click comes back over the bus at its own pace, so the queue is run until the alert
    // appears instead of being pumped once.
    ASSERT_TRUE(MainQueue::runUntil([] { return !ui::testing::topAlertTitle().isEmpty(); }, 10000));
    EXPECT_EQ(ui::testing::topAlertTitle(), kTitle);
    EXPECT_EQ(ui::testing::topAlertButtons(), QStringList {QStringLiteral("OK")});
    EXPECT_EQ(stage.currentAlert(), QStringLiteral("notifyAlert"));
    EXPECT_EQ(stage.storedReports(), QVariantList {copy});
    // The delegate's list and the stored one have to agree after the removal.
    EXPECT_EQ(stage.delegate->outstandingUserNotifications(), QVariantList {copy});
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 0);
    // The handler sits in a shared object and captured the delegate; left there, it would outlast
    // the stage and act in later tests.
    platform::LocalNotifications::shared().setActivationHandler({});
}

TEST(qsiphoneAppDelegateReportsTest, AReportWaitsForTheGroupQuestionAndShowsAfterCancel)
{
    // A phone, because the group question is not asked on tablets.
    qstest::DelegateStage stage(Idiom::Phone);
    stage.delegate->groupReceived({QStringLiteral("VLQSBonjourGroupReceived"), QVariant(),
        {{QStringLiteral("name"), QStringLiteral("Signatures")},
            {QStringLiteral("uuidString"), QStringLiteral("G1")}}});
    ui::testing::pumpMainQueue();
    ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Group Received"));

    // Stored as often as it comes while the question is up, and not shown.
    stage.delegate->handleFailReason(kReason, kTitle, kMessage, QString(), QVariant());
    stage.delegate->handleFailReason(kReason, kTitle, kMessage, QString(), QVariant());
    // Unlike in the background, a repeated reason is not dropped here. The records hold no note
    // key, because no note was given and no notification was made.
    EXPECT_EQ(
        stage.storedReports(), (QVariantList {record(kReason, kTitle, kMessage), record(kReason, kTitle, kMessage)}));
    EXPECT_EQ(stage.currentAlert(), QStringLiteral("groupAddAlert"));

    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    // The waiting report comes up 0.1 s after the question closes: at 0.09 s there is nothing yet,
    // at 0.11 s it is there.
    ui::testing::advanceClock(0.09);
    EXPECT_TRUE(stage.currentAlert().isEmpty());
    ui::testing::advanceClock(0.02);
    EXPECT_EQ(stage.currentAlert(), QStringLiteral("notifyAlert"));
    EXPECT_EQ(ui::testing::topAlertTitle(), kTitle);
    // Showing a report uses up one record, so of the two equal ones the second stays.
    EXPECT_EQ(stage.storedReports(), QVariantList {record(kReason, kTitle, kMessage)});

    // The failure alert is no reason to show the next one.
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    ui::testing::advanceClock(0.5);
    // One record is still stored, and half a second is far beyond the 0.1 s delay, so the wait
    // would have brought it up if closing this alert counted as a trigger.
    EXPECT_TRUE(stage.currentAlert().isEmpty());
}

TEST(qsiphoneAppDelegateReportsTest, MoreInfoOnlyWithAnAddress)
{
    const struct
    {
        // A variant, because callers may hand over a string or a URL. An empty string counts as no
        // address, just like an invalid value.
        QVariant address;
        QStringList buttons;
    } cases[] = {
        {QVariant(), {QStringLiteral("OK")}},
        {QString(), {QStringLiteral("OK")}},
        {QStringLiteral("https://example.invalid/help"), {QStringLiteral("OK"), QStringLiteral("More Info")}},
        {QUrl(QStringLiteral("https://example.invalid/help")), {QStringLiteral("OK"), QStringLiteral("More Info")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toString().toStdString());
        qstest::DelegateStage stage;
        stage.delegate->handleFailReason(kReason, kTitle, kMessage, QString(), c.address);
        ui::testing::pumpMainQueue();
        EXPECT_EQ(ui::testing::topAlertTitle(), kTitle);
        EXPECT_EQ(ui::testing::topAlertButtons(), c.buttons);
        // Compared as text, so that the string and the URL cases share one check and both empty
        // cases give an empty string.
        EXPECT_EQ(stage.delegate->curNotifyMoreInfoURL().toString(), c.address.toString());
        // In front and with no question up, a report goes straight to the alert and never passes
        // through the store.
        EXPECT_TRUE(stage.storedReports().isEmpty());
    }
}

TEST(qsiphoneAppDelegateReportsTest, AReportWithoutReasonTitleOrMessageIsAProgrammingError)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    const struct
    {
        QString reason, title, message;
    } cases[] = {
        {QString(), kTitle, kMessage},
        {kReason, QString(), kMessage},
        {kReason, kTitle, QString()},
    };
    // Both routes are tried, because the check has to come before the choice between alert and
    // notification.
    for (const bool background : {false, true}) {
        for (const auto &c : cases) {
            // The gap between the slashes tells which part is missing, as in "false
            // Dropbox_failed//The folder is gone."
            SCOPED_TRACE(testing::Message() << background << " " << c.reason.toStdString() << "/"
                                            << c.title.toStdString() << "/" << c.message.toStdString());
            qstest::DelegateStage stage;
            if (background)
                ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Minimized);
            // A note is always given, to show that it does not stand in for a missing title or
            // message.
            stage.delegate->handleFailReason(c.reason, c.title, c.message, QStringLiteral("note"), QVariant());
            ui::testing::pumpMainQueue();
            // One failure in each of the six rounds, so the count must start again from zero with
            // each stage.
            EXPECT_EQ(platform::Assertion::failureCount(), 1);
            EXPECT_EQ(platform::Assertion::lastMessage(),
                QStringLiteral("Must provide reason, title, and error message to be displayed"));
            EXPECT_TRUE(stage.currentAlert().isEmpty());
            EXPECT_TRUE(stage.storedReports().isEmpty());
            // A refused report leaves nothing behind: no alert, no stored record and none in
            // memory.
            EXPECT_TRUE(stage.delegate->outstandingUserNotifications().isEmpty());
        }
    }
}

TEST(qsiphoneAppDelegateReportsTest, StoredRecordsComeBackOldestFirstAndTheDefaultGoesWhenEmpty)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    // Kept from an earlier run. The launch's activation shows the first (the oldest) 0.1 s later.
    qstest::DelegateStage stage(platform::Device::InterfaceIdiom::Phone,
        QVariantList {record(QStringLiteral("z"), QStringLiteral("Z"), QStringLiteral("m")),
            record(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("m")),
            record(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("m")),
            record(QStringLiteral("a"), QStringLiteral("A2"), QStringLiteral("m"))});
    ui::testing::advanceClock(0.1);
    // First by position, not by name: "Z" comes before both "A" records.
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Z"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));

    // Removal by reason takes the last record of that reason only.
    stage.delegate->removeOutstandingUserNotificationWithReason(QStringLiteral("a"));
    // Z left the list when it was shown, which made it A, B, A2. Removing "a" searches from the
    // end and takes A2, so A and B remain in their order.
    EXPECT_EQ(stage.storedReports(),
        (QVariantList {record(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("m")),
            record(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("m"))}));
    // Asked for directly, the next record needs no delay; a pump is enough. It takes A and leaves
    // only B.
    stage.delegate->alertForFirstOutstandingUserNotification();
    ui::testing::pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("A"));
    stage.delegate->removeOutstandingUserNotificationWithReason(QStringLiteral("b"));
    // With B gone the key itself is removed, so an empty list is never stored.
    EXPECT_FALSE(stage.defaults().objectForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey).isValid());

    // A record without a reason is refused.
    stage.delegate->addOutstandingUserNotification(record(QString(), QStringLiteral("T"), QStringLiteral("m")));
    EXPECT_EQ(platform::Assertion::lastMessage(), QStringLiteral("Must provide a notification reason"));
    // The refusal comes before the write, so the key is still absent.
    EXPECT_FALSE(stage.defaults().objectForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey).isValid());
}

TEST(qsiphoneAppDelegateReportsTest, TransfersShowTheActivityIndicatorUntilTheLastEnds)
{
    qstest::DelegateStage stage;
    // Pumps first, so that a change still waiting in the main queue is counted.
    const auto visible = [] {
        ui::testing::pumpMainQueue();
        return ui::Application::shared().isNetworkActivityIndicatorVisible();
    };
    // The count is shared by the whole process, so the test relies on starting from no open
    // transfers.
    ASSERT_FALSE(visible());
    VLQSApplicationServices::enableNetworkActivity();
    VLQSApplicationServices::enableNetworkActivity();
    EXPECT_TRUE(visible());
    VLQSApplicationServices::disableNetworkActivity();
    // Two starts and one end leave one transfer open, so a plain on/off switch would fail here.
    EXPECT_TRUE(visible());
    VLQSApplicationServices::disableNetworkActivity();
    EXPECT_FALSE(visible());
    // A surplus end leaves nothing owed: the next transfer shows it again.
    VLQSApplicationServices::disableNetworkActivity();
    EXPECT_FALSE(visible());
    // Had the surplus end taken the count to -1, this start would only bring it to 0 and the
    // indicator would stay hidden.
    VLQSApplicationServices::enableNetworkActivity();
    EXPECT_TRUE(visible());
    // Balances the last start, so that later tests begin from zero again.
    VLQSApplicationServices::disableNetworkActivity();
    EXPECT_FALSE(visible());
}

} // namespace
