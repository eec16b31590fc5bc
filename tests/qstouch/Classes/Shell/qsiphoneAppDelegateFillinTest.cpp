// Fill-in requests: the refusals before any form, the compose screen's own path and who may take it, the Dropbox
// pause, and where the form shows on each layout.

#include "tests/qstouch/Classes/Expansion/FillinStage.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/Services/System/XCallbackManager.h"
#include "Platform/UI/kernel/NavigationController.h"

#include <gtest/gtest.h>

namespace {

using qstest::FillinStage;
using ui::testing::pumpMainQueue;

// The x-source that asks for the compose screen's own path. The value alone does not grant it: the
// tests below send it from this process and from elsewhere, with and without a compose screen, and
// only this process with a visible screen gets that path.
const QString kComposeSource = QStringLiteral("com.veltoworks.qstouch.compose");

// Hands "fillin" to the delegate as the application's routing does, and records the URLs that would be opened.
class FillinRouter : public platform::XCallbackManagerDelegate
{
public:
    // The scheme and the opener are set on the process-wide manager, and the opener captures this
    // object, so it must not stay installed longer than the router lives. Returning true reports
    // each URL as opened although it is only recorded.
    explicit FillinRouter(qsiphoneAppDelegate &delegate)
        : m_delegate(delegate)
    {
        platform::XCallbackManager::shared().setCallbackURLScheme(QStringLiteral("qstouch-xc"));
        platform::XCallbackManager::shared().setURLOpener([this](const QUrl &url) {
            opened.append(url.toString(QUrl::FullyEncoded));
            return true;
        });
    }
    // The caller has to hold the returned pointer for as long as it uses the router; the plain
    // reference the tests take from it does not keep it alive.
    static std::shared_ptr<FillinRouter> install(qsiphoneAppDelegate &delegate)
    {
        auto router = std::make_shared<FillinRouter>(delegate);
        platform::XCallbackManager::shared().setDelegate(router);
        return router;
    }
    // Clears the opener first because it captures this object: a callback answered after
    // destruction would append to a dead list. The scheme stays set, and the next router sets the
    // same one again.
    ~FillinRouter() override
    {
        platform::XCallbackManager::shared().setURLOpener({});
        platform::XCallbackManager::shared().setDelegate({});
    }
    bool supportsXCallbackAction(const QString &action) const override { return action == QLatin1String("fillin"); }
    void handleXCallbackAction(const QString &, const QVariantMap &parameters,
        const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure) override
    {
        m_delegate.presentFillinWithParameters(parameters, success, failure);
    }

    QStringList opened;

private:
    // Held by reference, so the stage that owns the delegate has to outlive the router. The tests
    // declare the router after the stage, and locals are destroyed in reverse order.
    qsiphoneAppDelegate &m_delegate;
};

QString fillinURL(const QString &uid, const QString &source)
{
    return QStringLiteral("qstouch-xc://x-callback-url/fillin?snipUID=%1&abrv=fx1&x-source=%2"
                          "&x-success=host://ok&x-cancel=host://no&x-error=host://err")
        .arg(uid, source);
}

TEST(qsiphoneAppDelegateFillinTest, RequestsThatCannotBeServedAreRefusedAtOnceAndChangeNothing)
{
    struct Case
    {
        const char *name;
        // Only read when withUID is set; it then chooses between an installed snippet and a UID
        // that no snippet has.
        bool validUID;
        bool withUID;
        bool formShown;
        qint64 code;
        QString message;
    };
    // The last row fixes the order of the checks. It breaks two rules at once, no snipUID and a
    // form already up, and must answer 3, not 1, so the busy check comes before the parameter
    // check.
    const Case cases[] = {
        {"no snipUID", false, false, false, 1, QStringLiteral("Parameter error")},
        {"unknown snipUID", false, true, false, 2, QStringLiteral("Snippet not found")},
        {"a form is shown", true, true, true, 3, QStringLiteral("Another fill-in in progress")},
        {"a form is shown, no snipUID", false, false, true, 3, QStringLiteral("Another fill-in in progress")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FillinStage stage;
        // Two snippets, so that the form already up (uids[1]) and the refused request (uids[0])
        // have different UIDs. With one snippet, a refusal that wrongly overwrote the current UID
        // would go unnoticed.
        const QStringList uids
            = stage.install({QStringLiteral("Hi %filltext:name=N%"), QStringLiteral("%filltext:name=M%")});
        if (c.formShown) {
            stage.request({{QStringLiteral("snipUID"), uids[1]}});
            ASSERT_NE(FillinStage::screen(), nullptr);
        }
        const QString uidBefore = stage.stage.delegate->currentFillinUID();
        const bool presentingBefore = stage.stage.delegate->presentingFillin();
        QVariantMap parameters {{QStringLiteral("x-source"), QStringLiteral("Other")}};
        if (c.withUID)
            parameters.insert(QStringLiteral("snipUID"), c.validUID ? uids[0] : QStringLiteral("NO-SUCH-UID"));

        // Kept apart from the stage's own outcomes, so that the request which opened the first
        // form cannot add to these counts.
        qstest::FillinOutcomes outcomes;
        stage.stage.delegate->presentFillinWithParameters(parameters, outcomes.success(), outcomes.failure());
        // Answered within the call, before the main queue turns.
        ASSERT_EQ(outcomes.errors.size(), 1);
        EXPECT_EQ(outcomes.count(), 1);
        EXPECT_EQ(outcomes.errors.first().domain(), QStringLiteral("qstouch-xc-error"));
        EXPECT_EQ(outcomes.errors.first().code(), c.code);
        EXPECT_EQ(outcomes.errors.first().description(), c.message);
        // Turns the queue once more so that a late second answer, or a form opened after the
        // refusal, would show up in the checks that follow.
        pumpMainQueue();
        EXPECT_EQ(stage.stage.delegate->currentFillinUID(), uidBefore);
        EXPECT_EQ(stage.stage.delegate->presentingFillin(), presentingBefore);
        EXPECT_EQ(outcomes.count(), 1);
    }
}

TEST(qsiphoneAppDelegateFillinTest, TheComposeSourceWithoutAComposeScreenIsAParameterErrorFromAnySender)
{
    for (const QString &sender : {platform::UrlOpener::ThisProcessSource, QStringLiteral("pid:4242")}) {
        SCOPED_TRACE(sender.toStdString());
        FillinStage stage;
        const auto routerHolder = FillinRouter::install(*stage.stage.delegate);
        FillinRouter &router = *routerHolder;
        const QString uid = stage.install({QStringLiteral("Hi %filltext:name=N%")}).first();

        ASSERT_TRUE(stage.stage.delegate->openURL(QUrl(fillinURL(uid, kComposeSource)), sender, {}));
        pumpMainQueue();
        // Stops the test here if nothing was recorded, because first() must not be called on an
        // empty list.
        ASSERT_EQ(router.opened.size(), 1);
        EXPECT_TRUE(router.opened.first().startsWith(QStringLiteral("host://err?")));
        // The trailing ampersand pins the whole number: without it, error-Code=10 would match too.
        EXPECT_TRUE(router.opened.first().contains(QStringLiteral("error-Code=1&")))
            << router.opened.first().toStdString();
        // The space appears as %20 because the router records URLs fully encoded.
        EXPECT_TRUE(router.opened.first().contains(QStringLiteral("errorMessage=Parameter%20error")));
        EXPECT_EQ(FillinStage::screen(), nullptr);
        EXPECT_TRUE(stage.stage.delegate->currentFillinUID().isEmpty());
        EXPECT_FALSE(stage.stage.delegate->presentingFillin());
        EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0);
    }
}

TEST(qsiphoneAppDelegateFillinTest, TheComposeScreenTakesItsOwnAnswersOnlyFromThisProcess)
{
    struct Case
    {
        QString sender;
        bool throughCompose;
    };
    // Each row sends the same URL with the compose screen visible; only the sender differs. An
    // empty sender counts as outside, just like another process.
    const Case cases[] = {
        {platform::UrlOpener::ThisProcessSource, true},
        {QStringLiteral("pid:4242"), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sender.toStdString());
        FillinStage stage;
        const auto routerHolder = FillinRouter::install(*stage.stage.delegate);
        FillinRouter &router = *routerHolder;
        const QString uid = stage.install({QStringLiteral("Hi %filltext:name=N%")}).first();
        auto compose = std::make_shared<ComposeViewController>();
        stage.stage.navigation->present(std::make_shared<ui::NavigationController>(compose), false);
        pumpMainQueue();
        ASSERT_EQ(ComposeViewController::visibleComposeViewController(), compose);
        QStringList composeAnswers;
        // Connected without a context object, so the lambda runs directly when the signal is
        // emitted and needs no queue turn of its own.
        QObject::connect(compose.get(), &ComposeViewController::fillinDidComplete,
            [&](const QString &url) { composeAnswers.append(url); });

        ASSERT_TRUE(stage.stage.delegate->openURL(QUrl(fillinURL(uid, kComposeSource)), c.sender, {}));
        pumpMainQueue();
        VLQSFillinViewController *screen = FillinStage::screen();
        ASSERT_NE(screen, nullptr);
        // Pushed onto the navigation the compose screen shows in.
        EXPECT_TRUE(screen->popWhenFinished());
        EXPECT_EQ(screen->isInternalFill(), c.throughCompose);
        // The fx1 comes from the URL's abrv parameter. An outside request has its claimed source
        // quoted in the title, so the user can see that it did not come from the compose screen.
        EXPECT_EQ(screen->formTitle(),
            c.throughCompose ? QStringLiteral("Insert fill-in: fx1")
                             : QStringLiteral("Outside request (com.veltoworks.qstouch.compose) fill-in: fx1"));
        EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0);

        EXPECT_FALSE(FillinStage::submit(QStringLiteral("fillwindow://cancel")));
        EXPECT_EQ(FillinStage::screen(), nullptr);
        // The same x-cancel URL must leave by exactly one route: the compose screen's signal for
        // its own request, or the URL opener for an outside one. Each branch therefore also checks
        // that the other route stayed empty.
        if (c.throughCompose) {
            EXPECT_EQ(composeAnswers, QStringList {QStringLiteral("host://no")});
            EXPECT_TRUE(router.opened.isEmpty());
        } else {
            EXPECT_TRUE(composeAnswers.isEmpty());
            EXPECT_EQ(router.opened, QStringList {QStringLiteral("host://no")});
        }
        EXPECT_TRUE(stage.stage.delegate->currentFillinUID().isEmpty());
    }
}

TEST(qsiphoneAppDelegateFillinTest, OtherApplicationsPauseDropboxOnceAndOurOwnRequestsNever)
{
    FillinStage stage;
    // The pause is only of interest while Dropbox is the sync method, so it is chosen before any
    // request is made.
    stage.stage.defaults().setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
    const QStringList uids = stage.install({QStringLiteral("Hi %filltext:name=N%")});

    // The isQStouch parameter marks the request as the application's own. No abbreviation is
    // passed, which is why the expected title ends after the colon and space.
    stage.request({{QStringLiteral("snipUID"), uids[0]}, {QStringLiteral("isQStouch"), QStringLiteral("1")},
        {QStringLiteral("x-source"), QStringLiteral("Copy")}});
    EXPECT_EQ(FillinStage::screen()->formTitle(), QStringLiteral("Copy fill-in: "));
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0);
    FillinStage::screen()->cancelAction();
    pumpMainQueue();

    // The count has to be 1 in both rounds. A second pause stacked on the first would make it 2 in
    // the second round.
    for (int round = 0; round < 2; ++round) {
        stage.request({{QStringLiteral("snipUID"), uids[0]}, {QStringLiteral("x-source"), QStringLiteral("Other")}});
        ASSERT_NE(FillinStage::screen(), nullptr);
        EXPECT_TRUE(stage.stage.delegate->suspendedDropbox());
        EXPECT_EQ(VLQSDropboxController::suspensionCount(), 1);
        // The form must be gone before the next round, since a request made while one is shown is
        // refused with code 3.
        FillinStage::screen()->cancelAction();
        pumpMainQueue();
    }
    // One request of our own plus two rounds make three. All three were cancelled, so a cancel
    // reaches the requester through the success block, not as a failure.
    EXPECT_EQ(stage.outcomes.successes.size(), 3);
}

TEST(qsiphoneAppDelegateFillinTest, EachLayoutShowsTheFormInItsPlaceAndTakesItAwayAgain)
{
    for (const auto idiom : {platform::Device::InterfaceIdiom::Phone, platform::Device::InterfaceIdiom::Tablet}) {
        const bool phone = idiom == platform::Device::InterfaceIdiom::Phone;
        SCOPED_TRACE(phone ? "phone" : "tablet");
        FillinStage stage(idiom);
        const QStringList uids = stage.install({QStringLiteral("Hi %filltext:name=N%")});
        stage.request({{QStringLiteral("snipUID"), uids[0]}, {QStringLiteral("format"), QStringLiteral("1")}});
        VLQSFillinViewController *screen = FillinStage::screen();
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->showFormatting());
        // On the phone the form is pushed onto the main navigation and has to pop itself when
        // finished; on the tablet it is shown outside that navigation, so popping would be wrong.
        EXPECT_EQ(screen->popWhenFinished(), phone);
        EXPECT_EQ(screen->navigationController() == stage.stage.navigation.get(), phone);
        ui::testing::saveScreenshot(phone ? QStringLiteral("fillin-phone.png") : QStringLiteral("fillin-tablet.png"));
        screen->cancelAction();
        pumpMainQueue();
        EXPECT_EQ(FillinStage::screen(), nullptr);
        EXPECT_EQ(stage.stage.navigation->presentedViewController(), nullptr);
    }
}

// A form that cannot be shown answers its request and leaves the next request free to show its own.
TEST(qsiphoneAppDelegateFillinTest, AFormThatCannotBeShownAnswersWithAnErrorAndFreesTheNextFillin)
{
    FillinStage stage;
    const auto routerHolder = FillinRouter::install(*stage.stage.delegate);
    FillinRouter &router = *routerHolder;
    const QString uid = stage.install({QStringLiteral("Hi %filltext:name=N%")}).first();
    // A screen the popover manager does not know of, and no navigation to push onto: the form sheet is refused.
    const auto blocker = std::make_shared<ui::ViewController>();
    stage.stage.navigation->present(blocker, false);
    pumpMainQueue();
    ASSERT_EQ(stage.stage.navigation->presentedViewController(), blocker.get());

    // True here means only that the URL was accepted. That the form could not be shown is reported
    // afterwards, through x-error.
    ASSERT_TRUE(
        stage.stage.delegate->openURL(QUrl(fillinURL(uid, QStringLiteral("Other"))), QStringLiteral("pid:4242"), {}));
    pumpMainQueue();
    EXPECT_EQ(FillinStage::screen(), nullptr);
    ASSERT_EQ(router.opened.size(), 1);
    EXPECT_TRUE(router.opened.first().startsWith(QStringLiteral("host://err?"))) << router.opened.first().toStdString();
    EXPECT_TRUE(router.opened.first().contains(QStringLiteral("errorDomain=qstouch-xc-error&")));
    // The UID has to be cleared along with the failure, or the delegate would go on naming a
    // fill-in that has no form.
    EXPECT_TRUE(stage.stage.delegate->currentFillinUID().isEmpty());

    stage.stage.navigation->dismiss(false);
    pumpMainQueue();
    // The same URL as before, now with nothing in the way: only the blocking screen made the
    // difference.
    ASSERT_TRUE(
        stage.stage.delegate->openURL(QUrl(fillinURL(uid, QStringLiteral("Other"))), QStringLiteral("pid:4242"), {}));
    pumpMainQueue();
    ASSERT_NE(FillinStage::screen(), nullptr);
    EXPECT_EQ(stage.stage.delegate->currentFillinUID(), uid);
    FillinStage::screen()->cancelAction();
    pumpMainQueue();
    // The router recorded both requests: the error from the first and the cancel from the second,
    // with no extra answer from either.
    EXPECT_EQ(router.opened.size(), 2);
    EXPECT_EQ(router.opened.last(), QStringLiteral("host://no"));
}

} // namespace
