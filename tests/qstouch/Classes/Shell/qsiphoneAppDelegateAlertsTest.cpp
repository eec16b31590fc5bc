// The shell's own alerts: what their buttons do to the library, and which answers bring the next stored report.

#include "tests/qstouch/Classes/Shell/DelegateStage.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/Pasteboard.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using platform::NotificationCenter;

// Counts the store's notifications and keeps the snippets notes.
struct StoreNotifications
{
    // Each observer captures this, so the object must stay at one address for as long as its
    // registrations last. Nothing is counted before construction, which lets a test build its
    // library first and count only what follows.
    StoreNotifications()
    {
        for (const QString &name : {VLQSSnippetsUpdatedNotification, VLQSSettingsUpdatedNotification,
                 VLQSSyncUpdatedNotification, VLQSAuxStuffUpdatedNotification}) {
            tokens.append(
                NotificationCenter::defaultCenter().addObserver(name, [this](const platform::Notification &n) {
                    counts[n.name] += 1;
                    // Only the snippets notification's userInfo is kept, in order of arrival. So
                    // notes[0] and notes[1] belong to successive library changes, and the size of
                    // the list tells how many changes were announced.
                    if (n.name == VLQSSnippetsUpdatedNotification)
                        notes.append(n.userInfo);
                }));
        }
    }
    // The registrations must end with the object, because a notification delivered later would
    // write into counts and notes that no longer exist.
    ~StoreNotifications()
    {
        for (const auto token : tokens)
            NotificationCenter::defaultCenter().removeObserver(token);
    }
    QList<NotificationCenter::Token> tokens;
    QMap<QString, int> counts;
    QList<QVariantMap> notes;
};

// The library's queued changes done and their notifications delivered.
void settle(VLQSSnippetsController &store)
{
    // Finished store work can post to the main queue, and what runs there can queue more store
    // work, so the two are drained in turn. Three rounds is a fixed bound, not a test for
    // idleness: a longer chain of hand-overs would need more.
    for (int i = 0; i < 3; ++i) {
        store.waitForQueuedWork();
        ui::testing::pumpMainQueue();
    }
}

// The tests share one store, reached through a static accessor, so SetUp and TearDown must leave
// it the same way each time. The delegate stage is built inside each test instead, after the
// library is in place.
class qsiphoneAppDelegateAlertsTest : public ::testing::Test
{
protected:
    // The library counts as loaded, so that the settings-loaded guard answers at once and loads nothing.
    void SetUp() override
    {
        // Two groups of two snippets. The tests below count on the names "Group 0" and "Group 1"
        // and on the UIDs that PeerLibrary derives from these indexes.
        qspeer::installLibrary(store(), 2, 2);
        store().setHaveSettingsLoaded(true);
    }
    void TearDown() override
    {
        // Changes still queued by the test have to land before the library is cleared; otherwise
        // they could put content back for the next test.
        settle(store());
        qspeer::clearLibrary(store());
        store().setHaveSettingsLoaded(false);
    }
    static VLQSSnippetsController &store() { return *VLQSSnippetsController::snippetsController(); }
    // Builds the plist of a group with one snippet. The snippet's UID is fixed at S-new, so only
    // the group's UID and name differ between the calls.
    static QVariantMap received(const QString &uuid, const QString &name)
    {
        return {{QStringLiteral("uuidString"), uuid}, {QStringLiteral("name"), name},
            {QStringLiteral("snippetPlists"),
                QVariantList {QVariantMap {{QStringLiteral("uuidString"), QStringLiteral("S-new")},
                    {QStringLiteral("abbreviation"), QStringLiteral("zzz")},
                    {QStringLiteral("plainText"), QStringLiteral("received text")}}}}};
    }
    static void receive(qstest::DelegateStage &stage, const QVariantMap &plist)
    {
        // The notification is built as name, object and userInfo, and the group's plist is the
        // userInfo. Pumping the main queue afterwards brings the question up, so the caller can
        // answer it straight away.
        stage.delegate->groupReceived({QStringLiteral("VLQSBonjourGroupReceived"), QVariant(), plist});
        ui::testing::pumpMainQueue();
    }
    static QStringList groupNames()
    {
        // The names come in library order, so the comparisons below check the position of a group
        // as well as its presence.
        QStringList names;
        for (const auto &group : store().snippetGroups())
            names.append(group->name());
        return names;
    }
};

TEST_F(qsiphoneAppDelegateAlertsTest, AddingAReceivedGroupAndReplacingOneWithItsUID)
{
    qstest::DelegateStage stage;
    StoreNotifications seen;

    // A new UID: added at the end, with the added-group note.
    receive(stage, received(QStringLiteral("R-1"), QStringLiteral("Received")));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Add")));
    settle(store());
    EXPECT_EQ(groupNames(), (QStringList {"Group 0", "Group 1", "Received"}));
    ASSERT_EQ(seen.notes.size(), 1);
    EXPECT_EQ(seen.notes[0].value(kSnipNoteAddedGroup), QStringLiteral("R-1"));
    // The plist waiting for an answer must be gone once the group is in, as must the alert's name.
    // Anything left over would mix with the next received group.
    EXPECT_FALSE(stage.delegate->groupToAddPlist());
    EXPECT_TRUE(stage.currentAlert().isEmpty());

    // An existing UID: the replace question, without a title; Cancel keeps the library.
    const QString existing = qspeer::groupUID(0);
    receive(stage, received(existing, QStringLiteral("Replacement")));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Add")));
    settle(store());
    // The UID belongs to Group 0, so Add does not change the library yet: it leads to a second
    // question, and the plist has to survive until that one is answered.
    EXPECT_EQ(stage.currentAlert(), QStringLiteral("groupExistsAlert"));
    EXPECT_EQ(ui::testing::topAlertTitle(), QString());
    EXPECT_EQ(ui::testing::topAlertButtons(), (QStringList {"Cancel", "Replace"}));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    settle(store());
    EXPECT_EQ(groupNames(), (QStringList {"Group 0", "Group 1", "Received"}));
    // Still the one note from the first part: a cancelled replacement announces nothing.
    EXPECT_EQ(seen.notes.size(), 1);
    EXPECT_FALSE(stage.delegate->groupToAddPlist());

    // Replace: the old group out and the received one in, one transaction and one note.
    receive(stage, received(existing, QStringLiteral("Replacement")));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Add")));
    settle(store());
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Replace")));
    settle(store());
    // The replacement does not take the old group's place. Group 0 leaves the front and the
    // received group goes to the end, which gives Group 1, Received, Replacement.
    EXPECT_EQ(groupNames(), (QStringList {"Group 1", "Received", "Replacement"}));
    ASSERT_EQ(seen.notes.size(), 2);
    // The note carries the UID that both the old and the new group have, so it is the name and the
    // snippets checked next that prove the exchange.
    EXPECT_EQ(seen.notes[1].value(kSnipNoteAddedGroup), existing);
    EXPECT_EQ(store().groupByUUID(existing)->name(), QStringLiteral("Replacement"));
    // The old group's snippets leave with it: a look-up by the UID of its first snippet finds
    // nothing.
    EXPECT_EQ(store().snippetByUUID(qspeer::snippetUID(0, 0)), nullptr);
    EXPECT_FALSE(stage.delegate->groupToAddPlist());
}

TEST_F(qsiphoneAppDelegateAlertsTest, DefaultsEmptiesTheSharedCopyAndLoadsTheDefaults)
{
    qstest::DelegateStage stage;
    StoreNotifications seen;
    // A date shared before stays; the shared text is emptied.
    ASSERT_TRUE(store().markSettingsAsUpdated(QDateTime::fromSecsSinceEpoch(1000, Qt::UTC)));
    const auto datePasteboard
        = platform::Pasteboard::withName(VLQSSnippetsController::kSettingsUpdatedPasteboardName, false);
    ASSERT_TRUE(datePasteboard);
    const QList<platform::Pasteboard::Item> dateBefore = datePasteboard->items();
    platform::Pasteboard::withName(VLQSSnippetsController::kSettingsPasteboardName, true)
        ->setString(QStringLiteral("shared"));
    stage.delegate->possiblyReinstalledAlert();
    ui::testing::pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Discovered Settings"));
    EXPECT_EQ(ui::testing::topAlertButtons(), (QStringList {"Found", "Defaults"}));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Defaults")));
    // The defaults load in the background, so both conditions are needed. The lock alone could
    // look free before the work has begun, and the notification alone could arrive while the
    // settings are still locked.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return seen.counts.value(VLQSSnippetsUpdatedNotification) > 0 && !store().settingsAreLocked(); }, 20000));
    settle(store());

    EXPECT_EQ(
        platform::Pasteboard::withName(VLQSSnippetsController::kSettingsPasteboardName, false)->string(), QString());
    EXPECT_EQ(datePasteboard->items(), dateBefore);
    EXPECT_TRUE(store().haveSettingsLoaded());
    EXPECT_EQ(store().snippetByUUID(qspeer::snippetUID(0, 0)), nullptr);
    // Every change notification once from the release; the load announces its new library itself as well.
    EXPECT_GE(seen.counts.value(VLQSSnippetsUpdatedNotification), 1);
    // These three must arrive exactly once. Two would mean that the load and the release of the
    // lock both announced them.
    for (const QString &name :
        {VLQSSettingsUpdatedNotification, VLQSSyncUpdatedNotification, VLQSAuxStuffUpdatedNotification})
        EXPECT_EQ(seen.counts.value(name), 1) << name.toStdString();
    EXPECT_FALSE(store().settingsAreLocked());
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
    EXPECT_FALSE(stage.delegate->terminated());

    // The next test's store has loaded nothing and finds no package.
    qstest::resetStore();
    QDir(VLQSSettingsFileManager::classDefaultSettingsURL().toLocalFile()).removeRecursively();
}

TEST_F(qsiphoneAppDelegateAlertsTest, TheNextStoredReportFollowsOnlyTheQuestions)
{
    using Delegate = qsiphoneAppDelegate;
    // Each row raises one alert, presses one button and states whether the report stored behind it
    // comes up next. The rows for a failure, for an old version and for an added group expect that
    // it stays stored.
    const struct
    {
        const char *name;
        std::function<void(Delegate &)> show;
        QString button;
        bool nextReport;
    } cases[] = {
        {"request",
            [](Delegate &d) {
                d.bonjourRequestGroup({QStringLiteral("VLQSBonjourRequestGroup"),
                    QVariantMap {{QStringLiteral("uuid"), qspeer::groupUID(1)},
                        {QStringLiteral("serviceName"), QStringLiteral("Pat")}},
                    {}});
            },
            QStringLiteral("Deny"), true},
        {"received, cancelled",
            [](Delegate &d) {
                // A plist with nothing but a UID is enough to raise the question. R-2 and R-3 are
                // not in the library, so Add is not followed by the replace question.
                d.groupReceived({QStringLiteral("VLQSBonjourGroupReceived"), QVariant(),
                    {{QStringLiteral("uuidString"), QStringLiteral("R-2")}}});
            },
            QStringLiteral("Cancel"), true},
        {"received, added",
            [](Delegate &d) {
                d.groupReceived({QStringLiteral("VLQSBonjourGroupReceived"), QVariant(),
                    {{QStringLiteral("uuidString"), QStringLiteral("R-3")}}});
            },
            QStringLiteral("Add"), false},
        {"discovered settings", [](Delegate &d) { d.possiblyReinstalledAlert(); }, QStringLiteral("Found"), true},
        {"failure",
            [](Delegate &d) {
                d.alertForReason(QStringLiteral("x"), QStringLiteral("Failed"), QStringLiteral("m"), {});
            },
            QStringLiteral("OK"), false},
        {"old version", [](Delegate &d) { d.displayOldVersionInstalledAlert(); }, QStringLiteral("Continue"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new stage for each row, so that alerts and stored reports of one row are not met by
        // the next.
        qstest::DelegateStage stage;
        c.show(*stage.delegate);
        ui::testing::pumpMainQueue();
        // The report is added only after the row's alert is up, so it has to wait in storage.
        // Added earlier, it could be shown itself and the button would answer the wrong alert.
        stage.delegate->addOutstandingUserNotification({{QStringLiteral("reason"), QStringLiteral("Copy Error")},
            {QStringLiteral("errortitle"), QStringLiteral("Stored")},
            {QStringLiteral("errormsg"), QStringLiteral("m")}});
        ASSERT_TRUE(ui::testing::answerAlert(c.button));
        settle(store());
        // The two steps enclose the delay before the next report. At 0.09 it must not be up yet;
        // at 0.09 + 0.02 = 0.11 it must be, if the row expects it at all.
        ui::testing::advanceClock(0.09);
        EXPECT_NE(ui::testing::topAlertTitle(), QStringLiteral("Stored"));
        ui::testing::advanceClock(0.02);
        settle(store());
        EXPECT_EQ(ui::testing::topAlertTitle() == QStringLiteral("Stored"), c.nextReport);
        // Showing a report takes it out of storage, so the list is empty in just those rows where
        // the report came up.
        EXPECT_EQ(stage.storedReports().isEmpty(), c.nextReport);
    }
    // The row that answers Found turned sharing on in the standard defaults, which outlive the
    // stage, so the key is removed for the tests that follow.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("ShareSnippetsEnabled"));
}

TEST_F(qsiphoneAppDelegateAlertsTest, FoundTurnsSharingOnAndTheFetchQuestionAnswersItsRequester)
{
    qstest::DelegateStage stage;
    // Without a stored value beforehand, a true read after the answer can only come from the Found
    // button.
    stage.defaults().removeObjectForKey(QStringLiteral("ShareSnippetsEnabled"));
    stage.delegate->possiblyReinstalledAlert();
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Found")));
    EXPECT_TRUE(stage.defaults().boolForKey(QStringLiteral("ShareSnippetsEnabled")));
    // The switch is cleared again because the Share round below must show that sharing one request
    // does not turn it on.
    stage.defaults().removeObjectForKey(QStringLiteral("ShareSnippetsEnabled"));

    for (const QString &button : {QStringLiteral("Cancel"), QStringLiteral("Share")}) {
        SCOPED_TRACE(button.toStdString());
        // The optionals tell a callback that never ran from one that ran with false or with no
        // result.
        std::optional<bool> cancelled;
        std::optional<QVariantMap> answered;
        std::optional<platform::Error> failed;
        stage.delegate->setShareSuccess([&](const std::optional<QVariantMap> &result, bool wasCancelled) {
            answered = result;
            cancelled = wasCancelled;
        });
        stage.delegate->setShareFailure([&](const platform::Error &error) { failed = error; });
        auto alert = ui::AlertView::make(QStringLiteral("Snippets Requested"), QStringLiteral("An app asks."),
            stage.delegate, QStringLiteral("Cancel"), {QStringLiteral("Share")});
        // The test stands in for the fetch that would raise this question: it sets both callbacks,
        // gives the delegate the alert and shows it under its name. The delegate must know the
        // alert before the button is pressed, since its answer is what completes the request.
        stage.delegate->setFetchNotSharedAlert(alert);
        VLPopoverAndSheetManager::showAlertView(alert, QStringLiteral("fetchNotSharedAlert"));
        ui::testing::pumpMainQueue();
        ASSERT_TRUE(ui::testing::answerAlert(button));
        settle(store());
        // An empty block run with sync returns once the work ahead of it on the file queue is
        // done. The settle before it lets the answer reach that queue, and the one after it
        // delivers the result.
        store().fileQ().sync([] {});
        settle(store());
        EXPECT_FALSE(failed);
        if (button == QStringLiteral("Cancel")) {
            EXPECT_EQ(cancelled, std::optional<bool>(true));
            EXPECT_TRUE(!answered || answered->isEmpty());
        } else {
            // This request is served; the sharing switch stays off.
            EXPECT_EQ(cancelled, std::optional<bool>(false));
            ASSERT_TRUE(answered);
            EXPECT_TRUE(answered->contains(QStringLiteral("settingsPBindex")));
            EXPECT_FALSE(stage.defaults().boolForKey(QStringLiteral("ShareSnippetsEnabled")));
        }
        // Either button must drop both callbacks and the alert, not just the callback it used; a
        // leftover one could answer this requester again when the next request ends.
        EXPECT_FALSE(stage.delegate->shareSuccess());
        EXPECT_FALSE(stage.delegate->shareFailure());
        EXPECT_FALSE(stage.delegate->fetchNotSharedAlert());
        EXPECT_TRUE(stage.currentAlert().isEmpty());
    }
}

} // namespace
