// The launch: the window and its top navigation, the launch counter, the choices 0.2 s after an ordinary launch,
// a launch by URL and a launch from a failure notification.

#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIntroViewController.h"

#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/kernel/Window.h"
#include "tests/tools/PeerLibrary.h"

#include <QDeadlineTimer>
#include <QDir>

#include <gtest/gtest.h>

namespace {

using qstest::AppDelegateStage;
using ui::testing::advanceClock;
using ui::testing::presentedStack;

// The count is stored as text, "1" or "2", not as a number.
const QString kCounter = QStringLiteral("TimeOpening");

// The controllers presented above the window's root, bottom first.
QList<ui::ViewController *> presentedAboveRoot()
{
    QList<ui::ViewController *> stack = presentedStack();
    // The root itself is the first entry of a stack that has any, and an empty stack stays empty.
    if (!stack.isEmpty())
        stack.removeFirst();
    return stack;
}

// The counter stops at "2". Absent or empty becomes "1" with the answer no, "1" becomes "2" with
// the only yes, and "2" or a larger value such as "7" stays as it is.
TEST(qsiphoneAppDelegateLaunchTest, TheLaunchCounterAnswersYesOnlyAtTheSecondLaunch)
{
    struct Case
    {
        QVariant stored; // invalid: absent
        bool second;
        QVariant after;
    };
    const Case cases[] = {
        {QVariant(), false, QStringLiteral("1")},
        {QStringLiteral(""), false, QStringLiteral("1")},
        {QStringLiteral("1"), true, QStringLiteral("2")},
        {QStringLiteral("2"), false, QStringLiteral("2")},
        {QStringLiteral("7"), false, QStringLiteral("7")},
    };
    AppDelegateStage stage;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.isValid() ? c.stored.toString().toStdString() : "absent");
        // One stage serves all rows, so each row must set or remove the value itself; the row
        // before has left its own result behind.
        if (c.stored.isValid())
            stage.defaults().setObject(c.stored, kCounter);
        else
            stage.defaults().removeObjectForKey(kCounter);
        // Asking also moves the counter on, so it is called once per row and the stored value is
        // read only afterwards.
        EXPECT_EQ(stage.delegate->isSecondTimeOpening(), c.second);
        EXPECT_EQ(stage.defaults().objectForKey(kCounter), c.after);
    }
}

TEST(qsiphoneAppDelegateLaunchTest, TabletLaunchSetsUpTheWindowAndShowsTheIntroductionAtTheFirstLaunch)
{
    AppDelegateStage stage;
    stage.launch();
    ui::Window &window = stage.session.window();
    EXPECT_EQ(window.rootViewController(), stage.navigation.get());
    EXPECT_EQ(window.tintColor(), QColor(57, 136, 200));
    EXPECT_EQ(stage.split->title(), QStringLiteral("Quillspinner"));
    EXPECT_EQ(qsiphoneAppDelegate::shared(), stage.delegate);
    // The cast picks the services base of the delegate, so that two pointers of the same type are
    // compared.
    EXPECT_EQ(VLQSApplicationServices::shared().get(), static_cast<VLQSApplicationServices *>(stage.delegate.get()));
    // Stops here when nothing was recorded, because constFirst() must not be called on an empty
    // list.
    ASSERT_FALSE(stage.analytics->events().isEmpty());
    EXPECT_EQ(stage.analytics->events().constFirst(),
        (platform::RecordingAnalyticsClient::Event {
            QStringLiteral("SettingsAtLaunch"), {{QStringLiteral("Sync"), QStringLiteral("none")}}}));
    EXPECT_TRUE(stage.delegate->defaultBodyFont().has_value());

    // Nothing before 0.2 s.
    advanceClock(0.19);
    EXPECT_TRUE(presentedAboveRoot().isEmpty());
    EXPECT_FALSE(stage.defaults().objectForKey(QStringLiteral("introFirstLaunch")).isValid());
    // 0.19 and 0.01 make up the 0.2 s at which the choices fall due.
    advanceClock(0.01);
    const QList<ui::ViewController *> presented = presentedAboveRoot();
    ASSERT_EQ(presented.size(), 1);
    EXPECT_NE(dynamic_cast<KRUIntroViewController *>(presented.constFirst()), nullptr);
    // The flag is written as the introduction shows, which keeps it from coming up at a later
    // launch.
    EXPECT_TRUE(stage.defaults().boolForKey(QStringLiteral("introFirstLaunch")));
    // The counter moves from absent to "1" even though the introduction took the screen, so the
    // next launch counts as the second.
    EXPECT_EQ(stage.defaults().stringForKey(kCounter), QStringLiteral("1"));
}

TEST(qsiphoneAppDelegateLaunchTest, TheTipsShowAsAFormSheetAtTheSecondLaunchOnly)
{
    for (const char *counter : {"1", "2"}) {
        SCOPED_TRACE(counter);
        AppDelegateStage stage;
        // With the introduction marked as shown, only the tips are left to appear.
        stage.defaults().setBool(true, QStringLiteral("introFirstLaunch"));
        stage.defaults().setObject(QString::fromLatin1(counter), kCounter);
        stage.launch();
        advanceClock(0.2);
        const QList<ui::ViewController *> presented = presentedAboveRoot();
        // QByteArray compares the characters; comparing the two char pointers directly would
        // compare addresses.
        if (QByteArray(counter) == "1") {
            ASSERT_EQ(presented.size(), 1);
            EXPECT_EQ(presented.constFirst()->modalPresentationStyle(),
                ui::ViewController::ModalPresentationStyle::FormSheet);
        } else {
            EXPECT_TRUE(presented.isEmpty());
        }
        // Both rows end at "2": the first is raised from "1", the second was there already.
        EXPECT_EQ(stage.defaults().stringForKey(kCounter), QStringLiteral("2"));
    }
}

TEST(qsiphoneAppDelegateLaunchTest, ALaunchByOurURLOpensTheGroupsAndSkipsTheChoices)
{
    struct Case
    {
        const char *url;
        bool byURL;
    };
    // The scheme alone decides. The last row carries "qstouch-xc" in its path, yet counts as an
    // ordinary launch.
    const Case cases[] = {
        {"qstouch-xc://x-callback-url/expand?abbr=x", true},
        {"qstouch-settings://x-callback-url/get", true},
        {"qstouch://", true},
        {"https://example.com/qstouch-xc", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        AppDelegateStage stage;
        // A sync method and a start location other than the groups are stored first, so that a
        // suspension and a change of the start location can be seen.
        stage.defaults().setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
        stage.defaults().setObject(QStringLiteral("SnippetListView"), QStringLiteral("startLocation"));
        ui::LaunchOptions options;
        options.url = QUrl(QString::fromLatin1(c.url));
        stage.launch(options);
        advanceClock(0.2);
        // Otherwise the stored half shows, the notes (no "iPadGroupsVsNotes"); on tablets that half is what
        // "iPadGroupsVsNotes" records, and the start location stays as it was.
        EXPECT_EQ(stage.defaults().stringForKey(QStringLiteral("startLocation")),
            c.byURL ? QStringLiteral("GroupView") : QStringLiteral("SnippetListView"));
        // An ordinary launch must leave this false, whether stored as false or absent, since
        // boolForKey reads both alike.
        EXPECT_EQ(stage.defaults().boolForKey(QStringLiteral("iPadGroupsVsNotes")), c.byURL);
        EXPECT_EQ(stage.eventNames().contains(QStringLiteral("SettingsAtLaunch")), !c.byURL);
        EXPECT_EQ(stage.delegate->suspendedDropbox(), c.byURL);
        // The count is shared by the whole class, not kept by one delegate. Three URL rows in a
        // row each expect 1, not 1, 2, 3, so every stage must give its suspension back when it
        // goes.
        EXPECT_EQ(VLQSDropboxController::suspensionCount(), c.byURL ? 1 : 0);
        // The choices ran only at an ordinary launch.
        EXPECT_EQ(presentedAboveRoot().size(), c.byURL ? 0 : 1);
        EXPECT_EQ(stage.defaults().objectForKey(QStringLiteral("introFirstLaunch")).isValid(), !c.byURL);
    }
}

TEST(qsiphoneAppDelegateLaunchTest, APopoverUpAtTheChoicesHoldsThemAllBack)
{
    AppDelegateStage stage;
    stage.launch();
    // The popover goes up after the launch but before the 0.2 s have passed, so it is there when
    // the choices come due.
    VLPopoverAndSheetManager::presentPopoverForController(std::make_shared<ui::ViewController>(),
        QStringLiteral("testPopover"), QRect(10, 10, 20, 20), &stage.session.window(), stage.navigation,
        VLPopoverAndSheetManager::kStyleNormal);
    ui::testing::pumpMainQueue();
    // Makes sure the popover is really up; without it the checks below would prove nothing about
    // holding back.
    ASSERT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), QStringLiteral("testPopover"));
    advanceClock(0.2);
    EXPECT_FALSE(stage.defaults().objectForKey(QStringLiteral("introFirstLaunch")).isValid());
    // The counter is not touched either, so this launch does not use up the introduction or the
    // tips.
    EXPECT_FALSE(stage.defaults().objectForKey(kCounter).isValid());
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), QStringLiteral("testPopover"));
}

TEST(qsiphoneAppDelegateLaunchTest, PhoneLaunchMakesTheNavigationTheRootAndLoadsNothing)
{
    AppDelegateStage stage(platform::Device::InterfaceIdiom::Phone);
    stage.launch();
    EXPECT_EQ(stage.session.window().rootViewController(), stage.navigation.get());
    // The navigation is the root on tablets as well; what sets the phone apart is that there is no
    // split controller and no half recorded.
    EXPECT_EQ(stage.delegate->splitViewController(), nullptr);
    EXPECT_FALSE(stage.defaults().objectForKey(QStringLiteral("iPadGroupsVsNotes")).isValid());
}

TEST(qsiphoneAppDelegateLaunchTest, ALaunchNotificationLowersTheBadgeByItsOwnOnlyWhenItCan)
{
    struct Case
    {
        int applicationBadge;
        int notificationBadge;
        int after;
    };
    // The badge never goes below zero: 3 less 1 gives 2 and 1 less 1 gives 0, while 0 less 1 would
    // be -1 and so stays 0. A notification with a badge of 0 takes nothing away.
    const Case cases[] = {{0, 1, 0}, {3, 1, 2}, {1, 1, 0}, {2, 0, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.applicationBadge << " - " << c.notificationBadge);
        AppDelegateStage stage;
        // Has to be set before the launch, which reads it and writes back the lowered value.
        ui::Application::shared().setApplicationIconBadgeNumber(c.applicationBadge);
        ui::LaunchOptions options;
        // Without a reason only the badge changes.
        options.localNotification = qsiphoneAppDelegate::notificationAsMap({}, c.notificationBadge);
        stage.launch(options);
        EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), c.after);
    }
}

TEST(qsiphoneAppDelegateLaunchTest, ALaunchFromAFailureNotificationShowsThatReportOnceAndForgetsItsRecord)
{
    AppDelegateStage stage;
    const QVariantMap opened {{QStringLiteral("reason"), QStringLiteral("Dropbox_failed")},
        {QStringLiteral("errortitle"), QStringLiteral("Dropbox Sync Stopped")},
        {QStringLiteral("errormsg"), QStringLiteral("The token expired.")},
        {QStringLiteral("notetext"), QStringLiteral("Dropbox Sync Stopped")}};
    // Stores the report as one still to be shown, the state a failure leaves behind before the
    // user opens its notification.
    stage.delegate->addOutstandingUserNotification(opened);
    if (stage.defaults().arrayForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey).isEmpty())
        GTEST_SKIP() << "the stored reports are not built in this tree";

    ui::LaunchOptions options;
    // The same map goes into the record and the notification, so the launch can match the one to
    // the other.
    options.localNotification = qsiphoneAppDelegate::notificationAsMap(opened, 1);
    stage.launch(options);
    // Its record is gone at once, so the first activation does not show it a second time.
    EXPECT_TRUE(stage.defaults().arrayForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey).isEmpty());
    advanceClock(0.1);
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Dropbox Sync Stopped"));
    // The alert must be answered first, or it would still be on top at the last check and hide
    // whether another one followed.
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    ui::testing::pumpMainQueue();
    // A full second gives a repeated report time to appear; an empty title means that no alert is
    // up.
    advanceClock(1.0);
    EXPECT_EQ(ui::testing::topAlertTitle(), QString());
}

// Three groups of two snippets where the load looks, with the group-list proxy beside them; the store forgets them.
void writeSmallLibrary()
{
    const auto store = VLQSSnippetsController::snippetsController();
    const QString package = VLQSSettingsFileManager::classDefaultSettingsURL().toLocalFile();
    ASSERT_FALSE(package.isEmpty());
    // Three groups with two snippets each, put into the store in memory first and written to disk
    // from there.
    qspeer::installLibrary(*store, 3, 2);
    const platform::Error error = qspeer::writeWholePackage(*store, package);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    // The proxy is saved while the groups are still in memory; after the next step there would be
    // none to list.
    store->exclusive([&] { ASSERT_TRUE(store->saveGroupsProxy()); });
    store->exclusive([&] {
        // With memory emptied, the groups can reach the window only by being loaded from what was
        // just written.
        store->setSnippetGroups({});
        store->setSettings(QVariantMap());
    });
}

TEST(qsiphoneAppDelegateLaunchTest, TheLaunchedWindowInEachLayout)
{
    // Written once, as both layouts read the same library.
    writeSmallLibrary();
    for (const auto idiom : {platform::Device::InterfaceIdiom::Tablet, platform::Device::InterfaceIdiom::Phone}) {
        const bool tablet = idiom == platform::Device::InterfaceIdiom::Tablet;
        AppDelegateStage stage(idiom);
        // The introduction marked as shown and the counter at "2" rule out both sheets, so the
        // picture holds the window alone.
        stage.defaults().setBool(true, QStringLiteral("introFirstLaunch"));
        stage.defaults().setObject(QStringLiteral("2"), kCounter);
        // Selects the groups half, the one whose list the pictures are meant to show.
        stage.defaults().setBool(true, QStringLiteral("iPadGroupsVsNotes"));
        stage.launch();
        advanceClock(0.5);
        ui::testing::pumpMainQueue();
        EXPECT_EQ(stage.session.window().rootViewController(), stage.navigation.get());
        EXPECT_TRUE(presentedAboveRoot().isEmpty());
        // The group list's load, when there is one, ends before the next test.
        const QDeadlineTimer deadline(30000);
        // The load needs the main queue to finish, so the wait keeps pumping it, for 30 s at most;
        // after that the test goes on with what is there.
        while (VLQSSnippetsController::snippetsController()->readingSettings() && !deadline.hasExpired())
            ui::testing::pumpMainQueue();
        // Lets half a second of the test clock pass after the load, before the picture is taken.
        advanceClock(0.5);
        EXPECT_TRUE(ui::testing::saveScreenshot(
            tablet ? QStringLiteral("shell-groups-tablet.png") : QStringLiteral("shell-groups-phone.png")));
    }
}

} // namespace
