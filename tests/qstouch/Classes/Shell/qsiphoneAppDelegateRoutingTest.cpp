// URL routing: which URLs reach which manager, what they leave behind, and the Dropbox link's callback and loss.

#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Platform/Services/System/XCallbackManager.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "tests/ScopedDeployment.h"

#include <gtest/gtest.h>

namespace {

using qstest::AppDelegateStage;

// The callback's scheme is "db-" followed by this key, so the deployment and the URL have to use
// the same one.
const QString kAppKey = QStringLiteral("abcdefghij12345");

TEST(qsiphoneAppDelegateRoutingTest, OnlyTheTwoCallbackSchemesReachTheirManagersAndNothingIsLeftBehind)
{
    struct Case
    {
        QString url;
        QString scheme; // what the request was taken for; empty: refused before any manager
    };
    // A very long but well-formed query is no reason to refuse a URL.
    const QString overlong = QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=") + QString(200000, u'x');
    const Case cases[] = {
        {QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=t%C3%ABxt&x-success=other://done"),
            QStringLiteral("qstouch-xc")},
        {QStringLiteral("qstouch-settings://x-callback-url/get?appName=Other"), QStringLiteral("qstouch-settings")},
        {QStringLiteral("qstouch://"), QString()},
        {QStringLiteral("qstouch://x-callback-url/expand?abbr=x"), QString()},
        {QStringLiteral("https://example.com/?x=1"), QString()},
        {QStringLiteral("mailto:someone@example.com"), QString()},
        // Malformed queries from other programs.
        {QStringLiteral("qstouch-xc://x-callback-url/expand?%"), QStringLiteral("qstouch-xc")},
        {QStringLiteral("qstouch-xc://x-callback-url/expand?&&="), QStringLiteral("qstouch-xc")},
        {QStringLiteral("qstouch-xc://x-callback-url/expand?=x"), QStringLiteral("qstouch-xc")},
        {QStringLiteral("qstouch-settings://x-callback-url/get?%ZZ=%ZZ&a=%00"), QStringLiteral("qstouch-settings")},
        {overlong, QStringLiteral("qstouch-xc")},
    };
    // One stage serves all cases, so what one URL leaves behind is there when the next arrives.
    AppDelegateStage stage;
    stage.launch();
    EXPECT_EQ(platform::XCallbackManager::shared().callbackURLScheme(), QStringLiteral("qstouch-xc"));
    EXPECT_EQ(stage.delegate->settingsFetchMgr().callbackURLScheme(), QStringLiteral("qstouch-settings"));
    for (const Case &c : cases) {
        // Cut short so that the overlong case does not flood a failure report.
        SCOPED_TRACE(c.url.left(80).toStdString());
        const QString schemeBefore = stage.delegate->curXCURLScheme();
        const bool handled = ui::Application::shared().receiveURL(QUrl(c.url));
        // The result is pinned only for refused URLs. A URL that reaches its manager may still
        // hold an unknown action or a broken query, and the cases leave that result open.
        if (c.scheme.isEmpty()) {
            EXPECT_FALSE(handled);
        }
        EXPECT_EQ(stage.delegate->curXCURLScheme(), c.scheme.isEmpty() ? schemeBefore : c.scheme);
        // The parameters are held only while a URL is being handled, whether it was taken or
        // refused.
        EXPECT_FALSE(stage.delegate->curXCURLParams().has_value());
        // A refused library request (no such action here) serves nothing, so it holds nothing back.
        EXPECT_FALSE(stage.delegate->fetchingSettingsForSDK());
    }
}

TEST(qsiphoneAppDelegateRoutingTest, ARefusedLibraryRequestLeavesTheNextBackgroundSaveToRun)
{
    AppDelegateStage stage;
    // Set before the launch, so that nearby sending is on and going to the background has
    // something to stop.
    stage.defaults().setBool(true, QStringLiteral("BonjourSendEnabled"));
    stage.launch();
    // The manager answers the unknown action itself; nothing is served.
    stage.delegate->openURL(QUrl(QStringLiteral("qstouch-settings://x-callback-url/get")), {}, {});
    EXPECT_FALSE(stage.delegate->fetchingSettingsForSDK());
    ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Minimized);
    // A fetching flag left set by the refused request would hold this work back, and the
    // identifier would still be the invalid one.
    EXPECT_NE(stage.delegate->bgStopBonjourTask(), platform::BackgroundTasks::invalidIdentifier);
}

TEST(qsiphoneAppDelegateRoutingTest, AfterTheUnrecoverableErrorEveryURLIsRefused)
{
    AppDelegateStage stage;
    stage.launch();
    stage.delegate->tragicError(platform::Error());
    // Without the error the delegate goes on as usual, and the refusals below would not hold.
    if (!stage.delegate->terminated())
        GTEST_SKIP() << "the unrecoverable error is not built in this tree";
    EXPECT_FALSE(stage.delegate->openURL(QUrl(QStringLiteral("qstouch-xc://x-callback-url/expand")), {}, {}));
    // The refusal comes before the scheme is noted; in normal running this URL would have left
    // "qstouch-xc" here.
    EXPECT_TRUE(stage.delegate->curXCURLScheme().isEmpty());
    // The alert closed, so that nothing of it outlives the test: while it is up, it and the delegate hold each other.
    if (const auto alert = stage.delegate->tragedyAlert())
        alert->dismiss(0, false);
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    ui::testing::pumpMainQueue();
}

TEST(qsiphoneAppDelegateRoutingTest, TheDropboxCallbackIsTakenOnlyWithTheDeploymentsKeys)
{
    const QUrl callback(QStringLiteral("db-%1://1/connect?uid=4242&oauth_token=t").arg(kAppKey));
    {
        // Declared before the stage, so the keys are there at launch, when the session is made,
        // and outlast the stage.
        const qstest::ScopedDeployment deployment({{QStringLiteral("DropboxAppKey"), kAppKey},
            {QStringLiteral("DropboxAppSecret"), QStringLiteral("zyxwvutsrq98765")}});
        AppDelegateStage stage;
        stage.launch();
        const auto session = platform::DropboxSession::sharedSession();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->root(), QStringLiteral("dropbox"));
        // The sign-in leaves the account's tokens with the session; the callback then links it.
        session->storeCredentials({QStringLiteral("4242"), QStringLiteral("t"), QStringLiteral("r"), {}});
        // The uid in the callback, 4242, is the one the credentials were stored under.
        EXPECT_TRUE(stage.delegate->openURL(callback, {}, {}));
        EXPECT_TRUE(session->isLinked());
        ui::testing::advanceClock(1.0);
    }
    {
        // The key alone is not enough: without the secret the launch makes no session, and the
        // same callback that was taken above is refused.
        const qstest::ScopedDeployment deployment({{QStringLiteral("DropboxAppKey"), kAppKey}});
        AppDelegateStage stage;
        stage.launch();
        // The session is shared, so this also shows that the one from the block above does not
        // linger.
        EXPECT_EQ(platform::DropboxSession::sharedSession(), nullptr);
        EXPECT_FALSE(stage.delegate->openURL(callback, {}, {}));
    }
}

TEST(qsiphoneAppDelegateRoutingTest, LosingTheDropboxLinkStopsDropboxSyncOnly)
{
    const qstest::ScopedDeployment deployment({{QStringLiteral("DropboxAppKey"), kAppKey},
        {QStringLiteral("DropboxAppSecret"), QStringLiteral("zyxwvutsrq98765")}});
    // "legacy" stands for a stored value that names neither service; it is switched off as Dropbox
    // is, and only iCloud is spared.
    for (const char *method : {"Dropbox", "legacy", "iCloud"}) {
        SCOPED_TRACE(method);
        AppDelegateStage stage;
        stage.launch();
        // Written after the launch, so the method has to be read when the link is lost, not
        // remembered from the start.
        stage.defaults().setObject(QString::fromLatin1(method), QStringLiteral("SyncMethod"));
        // Through the session's own report, as the client gives it.
        platform::DropboxSession::sharedSession()->authorizationFailed();
        ui::testing::pumpMainQueue();
        // Wrapped in QByteArray because comparing two plain character pointers would compare
        // addresses, not text.
        EXPECT_EQ(VLQSSyncViewController::syncValue(),
            QByteArray(method) == "iCloud" ? QStringLiteral("iCloud") : QStringLiteral("none"));
    }
}

} // namespace
