// The x-callback actions as the manager hands them over: routing, log switches, the library fetch with its version
// rule and sharing question, the analytics switch, and creating and expanding snippets.

#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PeerLibrary.h"

#include <gtest/gtest.h>

namespace {

using qstest::AppDelegateStage;

const QString kXC = QStringLiteral("qstouch-xc");
const QString kSettings = QStringLiteral("qstouch-settings");
// SetUp installs a handler for this scheme. A fetch checks that its return URL can be opened, so
// without the handler the fetches here would fail with code 8.
const QString kReturn = QStringLiteral("qscbtest://back");
// The default sender, a known program. An empty source stands for a launch or a link, and some
// actions then ask the user first.
const QString kProgram = QStringLiteral("pid:4242");

// What one request was answered with.
struct Answer
{
    // None means not answered yet, and wait polls for its end. Success and Cancel come through the
    // same callback and differ only in its flag, while Failure has a callback of its own.
    enum Kind { None, Success, Cancel, Failure } kind = None;
    std::optional<QVariantMap> result;
    platform::Error error;
    // Counts the answers because a second one would overwrite kind and result and so go unnoticed.
    // A request must be answered once at most.
    int count = 0;
};

VLQSSnippetsController &store()
{
    return *VLQSSnippetsController::snippetsController();
}

void settle()
{
    // A request can pass from the file queue to the store's queue and on to the main queue, where
    // it may start the next step. The rounds let such a chain advance; what needs longer is left
    // to wait.
    for (int i = 0; i < 3; ++i) {
        store().fileQ().sync([] {});
        store().waitForQueuedWork();
        ui::testing::pumpMainQueue();
    }
}

class qsiphoneAppDelegateCallbacksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The desktop session comes first, as the requester's handler is installed into it before
        // the delegate launches.
        ASSERT_TRUE(desktop.isValid());
        // The requester's scheme has a handler, so its return URL can be opened.
        ASSERT_EQ(desktop.install(QStringLiteral("qscbtest.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Requester\nExec=true %u\n",
                      {QStringLiteral("x-scheme-handler/qscbtest")}),
            QString());
        // The logger and the general pasteboard are shared by the whole process, so both are
        // brought to a known state before the stage is built.
        VLQSLogging::resetForTesting();
        platform::Pasteboard::general().clear();
        stage = std::make_unique<AppDelegateStage>(platform::Device::InterfaceIdiom::Phone);
        // The library is installed and marked as loaded before the launch, so the launch meets a
        // ready store. Its two groups of two snippets are what the indexes in the tests refer to.
        qspeer::installLibrary(store(), 2, 2);
        store().setHaveSettingsLoaded(true);
        stage->launch();
        ui::testing::pumpMainQueue();
    }
    void TearDown() override
    {
        // Queued answers still go through the delegate, so they are drained while the stage
        // exists. Only then is the logging turned off and the stage destroyed.
        settle();
        VLQSLogging::logger()->setLoggingEnabled(false);
        VLQSLogging::logger()->setChattyLoggingEnabled(false);
        stage.reset();
        platform::Pasteboard::general().clear();
    }

    // Hands one request to the delegate as the manager does, with the return URLs in the URL's parameters, and
    // waits a little for its answer. The sender is another program on its own connection unless `source` says
    // otherwise (empty: unknown, as a launch).
    std::shared_ptr<Answer> send(const QString &scheme, const QString &action, QVariantMap parameters,
        const QString &success = kReturn, const QString &source = kProgram)
    {
        // The answer is shared with both callbacks because they can run long after this method has
        // returned, for instance when the test presses a button of the question that the request
        // raised.
        auto answer = std::make_shared<Answer>();
        // The delegate sees the request in two forms: the whole parameter list, with the return
        // URLs, as its current state, and the action's own parameters as an argument. Rules that
        // depend on where the answer goes read the first form.
        QVariantMap all = parameters;
        all.insert(QStringLiteral("x-success"), success);
        all.insert(QStringLiteral("x-cancel"), success + QStringLiteral("-cancel"));
        // The scheme has to be set before the support check, since the same action name is
        // accepted under one scheme and refused under another.
        stage->delegate->setCurXCURLScheme(scheme);
        stage->delegate->setCurXCURLParams(all);
        stage->delegate->setCurXCURLSource(source);
        EXPECT_TRUE(stage->delegate->supportsXCallbackAction(action));
        stage->delegate->handleXCallbackAction(
            action, parameters,
            [answer](const std::optional<QVariantMap> &result, bool cancelled) {
                answer->kind = cancelled ? Answer::Cancel : Answer::Success;
                answer->result = result;
                ++answer->count;
            },
            [answer](const platform::Error &error) {
                answer->kind = Answer::Failure;
                answer->error = error;
                ++answer->count;
            });
        // The current request is cleared as soon as the call returns. Whatever the delegate needs
        // for a later answer, after a question for example, it must have taken during the call.
        stage->delegate->setCurXCURLParams(std::nullopt);
        stage->delegate->setCurXCURLSource(QString());
        wait(answer);
        return answer;
    }
    static void wait(const std::shared_ptr<Answer> &answer)
    {
        // Gives up after 20 rounds without failing, so a request held up by a question comes back
        // with kind None. That is how the tests below recognise a waiting request; they answer the
        // alert and then wait again on the same answer.
        for (int i = 0; i < 20 && answer->kind == Answer::None; ++i) {
            settle();
            platform::MainQueue::runUntil([&] { return answer->kind != Answer::None; }, 50);
        }
    }
    // The reason is kept in the error's userInfo and is a separate text from its description; some
    // tests compare one and some the other.
    static QString reason(const Answer &answer)
    {
        return answer.error.userInfo().value(platform::Error::FailureReasonKey).toString();
    }

    // Declared before the stage, so it is destroyed after it and the desktop outlives the delegate
    // even when SetUp stops halfway.
    qstest::DesktopSession desktop;
    std::unique_ptr<AppDelegateStage> stage;
};

TEST_F(qsiphoneAppDelegateCallbacksTest, EachSchemeSupportsItsOwnActionsOnly)
{
    const QStringList xcActions = {"setlog", "getlog", "fillin", "create", "expand"};
    const QStringList settingsActions = {"fetch", "flurry"};
    // Every name is tried under every scheme, so fetch must be refused under qstouch-xc and expand
    // under qstouch-settings. "Expand" shows that letter case counts, and the empty name is
    // supported nowhere.
    for (const QString &action : xcActions + settingsActions + QStringList {"Expand", "get", ""}) {
        SCOPED_TRACE(action.toStdString());
        stage->delegate->setCurXCURLScheme(kXC);
        EXPECT_EQ(stage->delegate->supportsXCallbackAction(action), xcActions.contains(action));
        stage->delegate->setCurXCURLScheme(kSettings);
        EXPECT_EQ(stage->delegate->supportsXCallbackAction(action), settingsActions.contains(action));
        // The application's plain scheme takes none of these actions, not even those that both
        // other schemes support between them.
        stage->delegate->setCurXCURLScheme(QStringLiteral("qstouch"));
        EXPECT_FALSE(stage->delegate->supportsXCallbackAction(action));
    }
}

TEST_F(qsiphoneAppDelegateCallbacksTest, SetlogSwitchesLoggingAndGetlogReportsIt)
{
    struct Case
    {
        // Without a value the parameter is left out altogether, which is a different failure (code
        // 1) from a value that is not accepted (code 2).
        std::optional<QString> value;
        qint64 code; // 0: accepted
        QString reported; // what getlog answers afterwards
    };
    // The rows build on each other: a refused value must leave the level of the row before. "On"
    // after "detailed" still reports "detailed", and "OFF" after "on" still reports "on", so the
    // values are matched with their letter case.
    const Case cases[] = {
        {QStringLiteral("detailed"), 0, QStringLiteral("detailed")},
        {QStringLiteral("On"), 2, QStringLiteral("detailed")},
        {std::nullopt, 1, QStringLiteral("detailed")},
        {QStringLiteral("on"), 0, QStringLiteral("on")},
        {QStringLiteral("OFF"), 2, QStringLiteral("on")},
        {QStringLiteral("off"), 0, QStringLiteral("off")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.value_or(QStringLiteral("(none)")).toStdString());
        QVariantMap parameters;
        if (c.value)
            parameters.insert(QStringLiteral("log"), *c.value);
        const auto set = send(kXC, QStringLiteral("setlog"), parameters);
        if (c.code == 0) {
            ASSERT_EQ(set->kind, Answer::Success);
            // An accepted setlog answers with the value it was given, in the same form that getlog
            // uses.
            EXPECT_EQ(set->result, (QVariantMap {{QStringLiteral("log"), *c.value}}));
        } else {
            ASSERT_EQ(set->kind, Answer::Failure);
            EXPECT_EQ(set->error.domain(), QStringLiteral("qstouch-xc-error"));
            EXPECT_EQ(set->error.code(), c.code);
            EXPECT_EQ(set->error.description(),
                c.code == 1 ? QStringLiteral("Missing 'log' parameter")
                            : QStringLiteral("Bad value for 'log' parameter"));
        }
        const auto get = send(kXC, QStringLiteral("getlog"), {});
        ASSERT_EQ(get->kind, Answer::Success);
        EXPECT_EQ(get->result, (QVariantMap {{QStringLiteral("log"), c.reported}}));
    }
}

TEST_F(qsiphoneAppDelegateCallbacksTest, FetchFollowsTheVersionRuleAndAppendsAfterTheUsersItems)
{
    struct Case
    {
        std::optional<QString> vers;
        std::optional<QString> min;
        bool accepted;
    };
    // A min of 0 is refused although -3 is accepted, so the rule is more than a comparison with
    // version 1. A vers of 0 is refused as well, but leaving vers out is not. "2beta" and "1x"
    // pass, so text after the number does no harm.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false}, // min counts as 999
        {QStringLiteral("1"), QStringLiteral("1"), true},
        {QStringLiteral("1"), QStringLiteral("0"), false},
        {QStringLiteral("1"), QStringLiteral("-3"), true},
        {std::nullopt, QStringLiteral("1"), true},
        {QStringLiteral("0"), QStringLiteral("1"), false},
        {QStringLiteral("2beta"), QStringLiteral("1x"), true},
        {QStringLiteral("1"), QStringLiteral("2"), false},
    };
    platform::Pasteboard &general = platform::Pasteboard::general();
    for (const Case &c : cases) {
        SCOPED_TRACE((c.vers.value_or("-") + QStringLiteral("/") + c.min.value_or("-")).toStdString());
        // Three items of the user's, one of them binary, are put back before every row. This also
        // removes the two items that an accepted row added, so the expected index stays the same.
        general.setItems({{{platform::Pasteboard::PlainTextType, QStringLiteral("one")}},
            {{platform::Pasteboard::PlainTextType, QStringLiteral("two")}},
            {{QStringLiteral("public.png"), QByteArray("\x89PNG")}}});
        QVariantMap parameters {{QStringLiteral("x-source"), QStringLiteral("Host")}};
        if (c.vers)
            parameters.insert(QStringLiteral("vers"), *c.vers);
        if (c.min)
            parameters.insert(QStringLiteral("min"), *c.min);
        // The events gathered so far are skipped below, so that those of the launch and of earlier
        // rows are not counted for this request.
        const qsizetype eventsBefore = stage->analytics->events().size();
        const auto answer = send(kSettings, QStringLiteral("fetch"), parameters);
        if (!c.accepted) {
            ASSERT_EQ(answer->kind, Answer::Failure);
            EXPECT_EQ(answer->error.code(), 7);
            EXPECT_EQ(answer->error.description(), QStringLiteral("Incompatible version of Quillspinner: 1"));
            // A refused fetch must not have touched the pasteboard: the three items are still
            // alone.
            EXPECT_EQ(general.numberOfItems(), 3);
            continue;
        }
        ASSERT_EQ(answer->kind, Answer::Success);
        // The answer is the index of the first item added, as text. The user's items hold 0 to 2,
        // so the date is at 3 and the library at 4, five items in all.
        EXPECT_EQ(answer->result, (QVariantMap {{QStringLiteral("settingsPBindex"), QStringLiteral("3")}}));
        const QList<platform::Pasteboard::Item> items = general.items();
        ASSERT_EQ(items.size(), 5);
        EXPECT_EQ(items.at(0).value(platform::Pasteboard::PlainTextType), QStringLiteral("one"));
        EXPECT_EQ(items.at(2).value(QStringLiteral("public.png")), QByteArray("\x89PNG"));
        const QVariant date = platform::KeyedUnarchiver::unarchivedObjectWithData(
            items.at(3).value(QStringLiteral("com.veltoworks.qstouch.settings-updated")).toByteArray());
        // The date beside the library is the time of the store's last transaction, which lets the
        // requester tell how recent the copy is.
        EXPECT_EQ(date.toDateTime(), store().lastTransactionTime());
        const QVariant library = platform::PropertyList::read(
            items.at(4).value(QStringLiteral("com.veltoworks.qstouch.settings")).toByteArray());
        // The condensed library: the shared settings beside the groups and their snippets.
        const QVariantMap shared = library.toMap();
        EXPECT_EQ(shared.value(QStringLiteral("SharedDataVersion")).toInt(), 2);
        EXPECT_EQ(shared.value(kVLQSV4SnippetsKey).toList().size(), 4) << shared.keys().join(u',').toStdString();

        const auto events = stage->analytics->events().mid(eventsBefore);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.constFirst().name, QStringLiteral("settings_fetch"));
        QVariantMap expected {{QStringLiteral("appName"), QStringLiteral("Host")},
            {QStringLiteral("appScheme"), QStringLiteral("qscbtest")}};
        // The version is reported only when the requester sent one; the event gets no default
        // value in its place.
        if (c.vers)
            expected.insert(QStringLiteral("version"), *c.vers);
        EXPECT_EQ(events.constFirst().parameters, expected);
    }

    // An empty pasteboard: the two items are the first.
    general.clear();
    const auto answer = send(kSettings, QStringLiteral("fetch"), {{QStringLiteral("min"), QStringLiteral("1")}});
    ASSERT_EQ(answer->kind, Answer::Success);
    // With no items before them the date and the library are at 0 and 1, so the index is 0.
    EXPECT_EQ(answer->result, (QVariantMap {{QStringLiteral("settingsPBindex"), QStringLiteral("0")}}));
    EXPECT_EQ(general.numberOfItems(), 2);
    // This request names no x-source, so the event falls back to a fixed text for the
    // application's name.
    EXPECT_EQ(stage->analytics->events().constLast().parameters.value(QStringLiteral("appName")),
        QStringLiteral("An unknown app"));
}

TEST_F(qsiphoneAppDelegateCallbacksTest, FetchThatCannotReturnAnswersCode8AndReportsIt)
{
    // The version is acceptable here and only the return scheme has no handler. The error's text
    // is the same as for a refused version, so the code is what tells the two apart: 8 here, 7
    // there.
    const auto answer = send(kSettings, QStringLiteral("fetch"),
        {{QStringLiteral("vers"), QStringLiteral("1")}, {QStringLiteral("min"), QStringLiteral("1")}},
        QStringLiteral("nohandler-qs://back"));
    ASSERT_EQ(answer->kind, Answer::Failure);
    EXPECT_EQ(answer->error.code(), 8);
    EXPECT_EQ(answer->error.description(), QStringLiteral("Incompatible version of Quillspinner: 1"));
    ui::testing::pumpMainQueue();
    // Shown at once when active, else kept as an outstanding report.
    const bool shown = ui::testing::topAlertTitle() == QStringLiteral("Sharing Error");
    bool stored = false;
    // The whole list is searched because other reports may be stored beside this one.
    for (const QVariant &record : stage->delegate->outstandingUserNotifications())
        stored |= record.toMap().value(QStringLiteral("reason")) == QStringLiteral("SettingsFetchFailure");
    EXPECT_TRUE(shown || stored);
    // A fetch that fails this early must not leave its callback with the delegate, where a later
    // answer could reach it.
    EXPECT_FALSE(stage->delegate->shareSuccess());
}

TEST_F(qsiphoneAppDelegateCallbacksTest, FetchPausesDropboxOnceWhileDropboxSyncIsOn)
{
    stage->defaults().setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
    // The count is static and may have grown in earlier tests, so only the difference is checked.
    const int before = VLQSDropboxController::suspensionCount();
    // An accepted, a refused and another accepted fetch. The count must rise by one at the first
    // and then stay, so even the refused fetch leaves the pause in place and no fetch adds a
    // second.
    for (const QString &min : {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}) {
        const auto answer = send(kSettings, QStringLiteral("fetch"), {{QStringLiteral("min"), min}});
        EXPECT_NE(answer->kind, Answer::None);
        EXPECT_TRUE(stage->delegate->suspendedDropbox());
        EXPECT_EQ(VLQSDropboxController::suspensionCount(), before + 1);
    }
    // With the key left in place the later tests would run as if Dropbox sync were on, and the
    // last check of the next test would fail.
    stage->defaults().removeObjectForKey(QStringLiteral("SyncMethod"));
}

TEST_F(qsiphoneAppDelegateCallbacksTest, FetchWhileSharingIsOffAsksEachTimeAndANewerRequestCancelsTheWaitingOne)
{
    stage->defaults().setBool(false, QStringLiteral("ShareSnippetsEnabled"));
    const QVariantMap parameters {{QStringLiteral("min"), QStringLiteral("1")}, {QStringLiteral("x-source"), "Notes"}};

    const auto cancelled = send(kSettings, QStringLiteral("fetch"), parameters);
    // The answer is still open although send has waited, because the request is held up by the
    // question.
    EXPECT_EQ(cancelled->kind, Answer::None);
    ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Snippets Requested"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    wait(cancelled);
    EXPECT_EQ(cancelled->kind, Answer::Cancel);

    // The same request again: a Cancel is not remembered, so the question returns.
    const auto shared = send(kSettings, QStringLiteral("fetch"), parameters);
    ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Snippets Requested"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Share")));
    wait(shared);
    ASSERT_EQ(shared->kind, Answer::Success);
    // The pasteboard was cleared in SetUp and the cancelled request added nothing to it, so this
    // copy starts at 0.
    EXPECT_EQ(shared->result, (QVariantMap {{QStringLiteral("settingsPBindex"), QStringLiteral("0")}}));
    // Share serves this one request and leaves the switch off, which is why the next fetch has to
    // ask again.
    EXPECT_FALSE(stage->defaults().boolForKey(QStringLiteral("ShareSnippetsEnabled")));

    // The next asks again; a third while it waits answers it on x-cancel and asks for itself.
    const auto first = send(kSettings, QStringLiteral("fetch"), parameters);
    ASSERT_EQ(VLPopoverAndSheetManager::activeList().size(), 1);
    const auto second = send(kSettings, QStringLiteral("fetch"), parameters);
    // The first request was cancelled during the second send, before any button was pressed. Only
    // one alert is left, and it belongs to the second request.
    EXPECT_EQ(first->kind, Answer::Cancel);
    EXPECT_EQ(second->kind, Answer::None);
    EXPECT_EQ(VLPopoverAndSheetManager::activeList().size(), 1);
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Share")));
    wait(second);
    EXPECT_EQ(second->kind, Answer::Success);
    // Checked after the second request is served: its result must not reach the first one, which
    // already had its cancellation.
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(second->count, 1);
    EXPECT_FALSE(stage->delegate->fetchNotSharedAlert());
    EXPECT_FALSE(stage->delegate->suspendedDropbox());
}

TEST_F(qsiphoneAppDelegateCallbacksTest, FlurryStoresTheSwitchAndAnswersNothing)
{
    struct Case
    {
        std::optional<QString> enabled;
        bool stored;
    };
    // "0", "false" and "no" turn the switch off. The other values turn it on, and so does a
    // request without the parameter.
    const Case cases[] = {{QStringLiteral("0"), false}, {std::nullopt, true}, {QStringLiteral("false"), false},
        {QStringLiteral("YES"), true}, {QStringLiteral("no"), false}, {QStringLiteral("true"), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enabled.value_or("(none)").toStdString());
        QVariantMap parameters;
        if (c.enabled)
            parameters.insert(QStringLiteral("enabled"), *c.enabled);
        const auto answer = send(kSettings, QStringLiteral("flurry"), parameters);
        // The action calls neither callback, so send uses up all its waiting rounds here before it
        // returns.
        EXPECT_EQ(answer->kind, Answer::None);
        EXPECT_EQ(stage->defaults().objectForKey(QStringLiteral("FlurryEnabled")), QVariant(c.stored));
    }
}

TEST_F(qsiphoneAppDelegateCallbacksTest, CreateAddsToTheFirstWritableGroupOrNamesWhyNot)
{
    // Group 1 is read-only.
    store().exclusive([] { store().snippetGroups().at(1)->setWritable(false); });
    struct Case
    {
        QVariantMap parameters;
        qint64 code; // 0: created
        // Has two uses: the UID of the expected group when the code is 0, otherwise the exact
        // error text.
        QString group; // where it lands, or the message
    };
    const QString g0 = qspeer::groupUID(0);
    // The order matters, since the first row creates the zz1 that the next two collide with.
    // Abbreviations are compared without regard to letter case, but group names are not: "Group 0"
    // is found and "group 0" is not.
    const Case cases[] = {
        {{{"abbr", "zz1"}, {"snippet", "text one"}}, 0, g0},
        // An abbreviation in use keeps what it expands to, in any letter case.
        {{{"abbr", "zz1"}, {"snippet", "again"}}, 3, QStringLiteral("The abbreviation \"zz1\" is already in use.")},
        {{{"abbr", "ZZ1"}, {"snippet", "again"}}, 3, QStringLiteral("The abbreviation \"ZZ1\" is already in use.")},
        {{{"abbr", "g0s1"}, {"snippet", "again"}}, 3, QStringLiteral("The abbreviation \"g0s1\" is already in use.")},
        {{{"abbr", "zz2"}, {"snippet", "x"}, {"group", "Group 0"}}, 0, g0},
        {{{"abbr", "zz3"}, {"snippet", "x"}, {"group", "Group 1"}}, 2,
            QStringLiteral("Group \"Group 1\" not found, or not writable.")},
        {{{"abbr", "zz4"}, {"snippet", "x"}, {"group", "group 0"}}, 2,
            QStringLiteral("Group \"group 0\" not found, or not writable.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters.value("abbr").toString().toStdString());
        // The library is counted before and after each request, so a refusal that still added
        // something would show.
        const int before = store().read([] { return int(store().allSnippets().size()); });
        const auto answer = send(kXC, QStringLiteral("create"), c.parameters);
        const int after = store().read([] { return int(store().allSnippets().size()); });
        if (c.code) {
            ASSERT_EQ(answer->kind, Answer::Failure);
            EXPECT_EQ(answer->error.code(), c.code);
            EXPECT_EQ(answer->error.description(), c.group);
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_EQ(answer->kind, Answer::Success);
        // A created snippet is answered with no result or with an empty one; both count as
        // success.
        EXPECT_FALSE(answer->result && !answer->result->isEmpty());
        EXPECT_EQ(after, before + 1);
        const auto found = store().read(
            [&] { return store().snippetsForAbbreviation(c.parameters.value("abbr").toString(), true); });
        ASSERT_FALSE(found.isEmpty());
        // Group 1 is read-only, so a snippet that names no group has to land in Group 0, the same
        // as one that asks for it by name.
        EXPECT_EQ(found.constLast()->groupUUIDString(), c.group);
    }

    // Now both groups are read-only. The library is not empty, so no group is made for the snippet
    // and the request fails.
    store().exclusive([] { store().snippetGroups().at(0)->setWritable(false); });
    const auto none = send(kXC, QStringLiteral("create"), {{"abbr", "zz5"}, {"snippet", "x"}});
    ASSERT_EQ(none->kind, Answer::Failure);
    EXPECT_EQ(none->error.description(), QStringLiteral("No writable group found."));
}

TEST_F(qsiphoneAppDelegateCallbacksTest, CreateWithoutBothPartsFailsAtOnce)
{
    // An empty snippet text is treated like an absent one, so all three sets give the same error.
    for (const QVariantMap &parameters : {QVariantMap {{"abbr", "zz"}, {"snippet", ""}}, QVariantMap {{"abbr", "zz"}},
             QVariantMap {{"snippet", "text"}}}) {
        std::optional<platform::Error> failed;
        // Called directly and not through send, because send waits and would hide an answer that
        // comes late. The success callback must not run at all.
        stage->delegate->createSnippetForCallbackWithParameters(
            parameters, [](const std::optional<QVariantMap> &, bool) { ADD_FAILURE(); },
            [&](const platform::Error &error) { failed = error; });
        // Answered before the call returns.
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->code(), 1);
        EXPECT_EQ(failed->userInfo().value(platform::Error::FailureReasonKey),
            QStringLiteral("Missing parameters: abbr and snippet must be supplied."));
        EXPECT_TRUE(failed->description().contains(QStringLiteral("abbr and snippet must be supplied")));
    }
}

TEST_F(qsiphoneAppDelegateCallbacksTest, CreateInAnEmptyLibraryMakesTheQuillspinnerGroup)
{
    // Not the same as having no writable group: with no group at all, create makes one of its own
    // and does not fail.
    qspeer::clearLibrary(store());
    QList<QVariantMap> notes;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(VLQSSnippetsUpdatedNotification,
        [&](const platform::Notification &notification) { notes.append(notification.userInfo); });
    const auto answer = send(kXC, QStringLiteral("create"), {{"abbr", "zz"}, {"snippet", "first"}});
    settle();
    // The observer writes to a local list, so it is removed before the first ASSERT that could
    // leave the test early. The settle before it makes sure that the note has arrived.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(answer->kind, Answer::Success);
    const auto groups = store().snippetGroups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.constFirst()->name(), QStringLiteral("Quillspinner"));
    EXPECT_TRUE(groups.constFirst()->writable());
    ASSERT_EQ(groups.constFirst()->snippets().size(), 1);
    // One note for the whole change. It names the new group and not the snippet, which came in as
    // part of that group.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.constFirst().value(kSnipNoteAddedGroup), groups.constFirst()->UIDString());
    EXPECT_FALSE(notes.constFirst().contains(kSnipNoteAddedSnippet));
}

TEST_F(qsiphoneAppDelegateCallbacksTest, ExpandAnswersThePlainExpansionOrWhyNot)
{
    const QString fillText = QStringLiteral("Dear %filltext:name=Who%");
    // Holds characters with a meaning in URLs, a literal %25 and a letter outside ASCII. The
    // expansion has to return them as they are, neither encoded nor decoded.
    const QString symbols = QStringLiteral("a&b=c?d/e#f+g%25 ü");
    for (const auto &[abbr, text] :
        {std::pair {QStringLiteral("zfill"), fillText}, std::pair {QStringLiteral("zsym"), symbols}})
        ASSERT_EQ(send(kXC, QStringLiteral("create"), {{"abbr", abbr}, {"snippet", text}})->kind, Answer::Success);
    struct Case
    {
        QVariantMap parameters;
        qint64 code; // 0: answered
        QString text; // the expansion, or the failure reason
    };
    // With fillin set to 0 nobody is asked, and the field stays empty: "Dear %filltext:name=Who%"
    // begins with "Dear ". The two failures differ in code, 1 for no abbreviation and 2 for one
    // that nothing matches.
    const Case cases[] = {
        {{{"abbr", "g0s1"}}, 0, qspeer::snippetText(0, 1)},
        {{{"abbr", "zsym"}}, 0, symbols},
        {{{"abbr", "zfill"}, {"fillin", "0"}}, 0, QStringLiteral("Dear ")},
        {{}, 1, QStringLiteral("Missing required parameter: abbr")},
        {{{"abbr", "nosuch"}}, 2, QStringLiteral("No snippet for nosuch.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters.value("abbr").toString().toStdString());
        const auto answer = send(kXC, QStringLiteral("expand"), c.parameters);
        if (c.code) {
            ASSERT_EQ(answer->kind, Answer::Failure);
            EXPECT_EQ(answer->error.code(), c.code);
            EXPECT_EQ(reason(*answer), c.text);
        } else {
            ASSERT_EQ(answer->kind, Answer::Success);
            EXPECT_TRUE(answer->result->value(QStringLiteral("expansion")).toString().startsWith(c.text))
                << answer->result->value(QStringLiteral("expansion")).toString().toStdString();
        }
    }

    // Before the settings are loaded the look-up waits for them instead of answering that nothing matches.
    const platform::Error written
        = qspeer::writeWholePackage(store(), qspeer::packageUnder(qEnvironmentVariable("QUILLSPINNER_HOME")));
    ASSERT_TRUE(written.isNull()) << written.description().toStdString();
    // The package was written while the library was still in memory. Clearing the memory now means
    // that g0s1 can only be found by loading that package.
    qspeer::clearLibrary(store());
    store().setHaveSettingsLoaded(false);
    const auto early = send(kXC, QStringLiteral("expand"), {{"abbr", "g0s1"}});
    ASSERT_EQ(early->kind, Answer::Success);
    // The look-up itself started the load and waited for it, so the flag is set by the time the
    // answer arrives.
    EXPECT_TRUE(store().haveSettingsLoaded());
    EXPECT_TRUE(early->result->value(QStringLiteral("expansion")).toString().startsWith(qspeer::snippetText(0, 1)));
}

TEST_F(qsiphoneAppDelegateCallbacksTest, TextGoesToAWebAddressOnlyForARequesterTheUserAllowed)
{
    const QString steal = QStringLiteral("https://attacker.example/steal");
    const QVariantMap expand {{"abbr", "g0s1"}, {"x-source", "Page"}};
    // An application's own scheme, and any program on its own connection, are answered as they always were.
    EXPECT_EQ(send(kXC, QStringLiteral("expand"), expand, kReturn, QString())->kind, Answer::Success);
    // The same web return address as in the cases below, but from a known program, so no question
    // is asked.
    EXPECT_EQ(send(kXC, QStringLiteral("expand"), expand, steal)->kind, Answer::Success);
    EXPECT_FALSE(stage->delegate->outsideRequestAlert());

    // A launch or a link: nothing leaves until the user allows that requester.
    struct Case
    {
        QString action;
        QString scheme;
        QVariantMap parameters;
    };
    // Three actions that would carry the user's text to the return address: an expansion, the
    // whole library and a filled-in snippet. Each must be held back on its own, as they are served
    // in different ways.
    const Case cases[] = {
        {QStringLiteral("expand"), kXC, expand},
        {QStringLiteral("fetch"), kSettings, {{"min", "1"}, {"x-source", "Page"}}},
        {QStringLiteral("fillin"), kXC, {{"snipUID", qspeer::snippetUID(0, 0)}, {"x-source", "Page"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        // The empty source and the web return address together bring the question up. Either one
        // alone was answered above without it.
        const auto refused = send(c.scheme, c.action, c.parameters, steal, QString());
        EXPECT_EQ(refused->kind, Answer::None);
        ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Send Text to a Web Page?"));
        // Read while the question is still up. It has to name both the requester and the site,
        // since the approval depends on those two.
        const QString message = stage->delegate->outsideRequestAlert()->message();
        EXPECT_TRUE(message.contains(QStringLiteral("\"Page\""))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("https://attacker.example"))) << message.toStdString();
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
        wait(refused);
        EXPECT_EQ(refused->kind, Answer::Cancel);
        EXPECT_FALSE(refused->result);
    }
    // Three refusals have stored nothing, so a Cancel counts for one request only.
    EXPECT_TRUE(stage->defaults().arrayForKey(qsiphoneAppDelegate::kApprovedRequestersKey).isEmpty());

    // Allowed once, the same requester gets what an application gets, then and later without a question.
    const auto allowed = send(kXC, QStringLiteral("expand"), expand, steal, QString());
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Allow")));
    wait(allowed);
    ASSERT_EQ(allowed->kind, Answer::Success);
    EXPECT_EQ(allowed->result->value(QStringLiteral("expansion")), qspeer::snippetText(0, 1));
    // The return address now has a query added, and no question comes. The approval covers the
    // requester's name and its site, not the exact address.
    const auto again = send(kXC, QStringLiteral("expand"), expand, steal + QStringLiteral("?more=1"), QString());
    ASSERT_EQ(again->kind, Answer::Success);
    EXPECT_EQ(again->result, allowed->result);

    // Another name, or another site, is another requester.
    const auto renamed
        = send(kXC, QStringLiteral("expand"), {{"abbr", "g0s1"}, {"x-source", "Your bank"}}, steal, QString());
    // The site is the approved one but the name is new, so the request waits for an answer again.
    EXPECT_EQ(renamed->kind, Answer::None);
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    const auto moved
        = send(kXC, QStringLiteral("expand"), expand, QStringLiteral("http://elsewhere.example/"), QString());
    EXPECT_EQ(moved->kind, Answer::None);
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    // The letter case of the scheme does not matter. The set goes beyond http: file, data and
    // javascript addresses count as web ones too, so an answer to them needs approval.
    for (const char *scheme : {"http", "HTTPS", "file", "data", "javascript", "ftp", "ws"})
        EXPECT_TRUE(qsiphoneAppDelegate::isWebScheme(QString::fromLatin1(scheme))) << scheme;
    for (const char *scheme : {"qscbtest", "qstouch-xc", "mailto", ""})
        EXPECT_FALSE(qsiphoneAppDelegate::isWebScheme(QString::fromLatin1(scheme))) << scheme;
    // Approvals are kept in the defaults and would let the same requester through unasked in a
    // later test.
    stage->defaults().removeObjectForKey(qsiphoneAppDelegate::kApprovedRequestersKey);
}

TEST_F(qsiphoneAppDelegateCallbacksTest, CreateFromAnUnknownSourceAsksAndNeverTakesAnAbbreviationOver)
{
    const QVariantMap parameters {{"abbr", "eem"}, {"snippet", "my text"}, {"x-source", "Your bank"}};
    const auto count = [] { return store().read([] { return int(store().allSnippets().size()); }); };
    const int before = count();

    const auto declined = send(kXC, QStringLiteral("create"), parameters, kReturn, QString());
    EXPECT_EQ(declined->kind, Answer::None);
    ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Add a Snippet?"));
    const QString message = stage->delegate->outsideRequestAlert()->message();
    // The question must show everything the user decides on: who asks, the abbreviation, the text,
    // and the group it would go to, here the first writable one.
    for (const char *part : {"Your bank", "eem", "my text", "Group 0"})
        EXPECT_TRUE(message.contains(QString::fromLatin1(part))) << part << " in " << message.toStdString();
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    wait(declined);
    EXPECT_EQ(declined->kind, Answer::Cancel);
    EXPECT_EQ(count(), before);

    // The same request after a Cancel is asked about again, and only Add changes the library.
    const auto added = send(kXC, QStringLiteral("create"), parameters, kReturn, QString());
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Add")));
    wait(added);
    EXPECT_EQ(added->kind, Answer::Success);
    EXPECT_EQ(count(), before + 1);

    // A quit while the question is up cancels the request rather than dropping it unanswered.
    const auto atQuit = send(kXC, QStringLiteral("create"), {{"abbr", "zquit"}, {"snippet", "x"}}, kReturn, QString());
    ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Add a Snippet?"));
    // The answer is checked right after this call with no waiting in between, so the cancellation
    // has to be delivered before it returns.
    stage->delegate->finishAcceptedRequests(std::chrono::seconds(5));
    EXPECT_EQ(atQuit->kind, Answer::Cancel);
    EXPECT_EQ(atQuit->count, 1);
    // The alert is still up after its request was cancelled. Pressing its button now must not
    // answer a second time, so the count stays at 1.
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    settle();
    EXPECT_EQ(atQuit->count, 1) << "answered twice";
    EXPECT_EQ(count(), before + 1);

    // Taken abbreviations are refused without a question, from anyone.
    for (const char *abbr : {"eem", "EEM", "g1s0"}) {
        for (const QString &source : {QString(), kProgram}) {
            const auto refused
                = send(kXC, QStringLiteral("create"), {{"abbr", abbr}, {"snippet", "over"}}, kReturn, source);
            ASSERT_EQ(refused->kind, Answer::Failure) << abbr;
            EXPECT_EQ(refused->error.domain(), QStringLiteral("qstouch-xc-error"));
            EXPECT_EQ(refused->error.code(), 3);
            EXPECT_FALSE(stage->delegate->outsideRequestAlert());
        }
    }
    EXPECT_EQ(count(), before + 1);
    const auto found = store().read([] { return store().snippetsForAbbreviation(QStringLiteral("g1s0"), true); });
    ASSERT_EQ(found.size(), 1);
    // The snippet that held the abbreviation keeps its own text: "over" has neither replaced it
    // nor been added beside it.
    EXPECT_EQ(found.constFirst()->plainText(), qspeer::snippetText(1, 0));
}

TEST_F(qsiphoneAppDelegateCallbacksTest, DetailedLoggingFromAnUnknownSourceAsksFirst)
{
    // Reads the level through getlog from the same unknown source. That action raises no question,
    // so the result is there when send returns.
    const auto level = [this] {
        return send(kXC, QStringLiteral("getlog"), {}, kReturn, QString())->result->value(QStringLiteral("log"));
    };
    // Basic logging records no text: no question.
    EXPECT_EQ(send(kXC, QStringLiteral("setlog"), {{"log", "on"}}, kReturn, QString())->kind, Answer::Success);
    EXPECT_EQ(level(), QStringLiteral("on"));

    const auto declined = send(kXC, QStringLiteral("setlog"), {{"log", "detailed"}}, kReturn, QString());
    ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Turn On Detailed Logging?"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    wait(declined);
    EXPECT_EQ(declined->kind, Answer::Cancel);
    // While the question was up the level had to stay as it was, and the Cancel leaves it at "on".
    EXPECT_EQ(level(), QStringLiteral("on"));

    const auto allowed = send(kXC, QStringLiteral("setlog"), {{"log", "detailed"}}, kReturn, QString());
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Turn On")));
    wait(allowed);
    ASSERT_EQ(allowed->kind, Answer::Success);
    // After the approval the answer is the same as a known program gets at once.
    EXPECT_EQ(allowed->result, (QVariantMap {{QStringLiteral("log"), QStringLiteral("detailed")}}));
    EXPECT_EQ(level(), QStringLiteral("detailed"));
}

TEST_F(qsiphoneAppDelegateCallbacksTest, ControlCharactersInParametersNeverReachTheLibrary)
{
    // Characters that a text cannot keep are dropped, as with NUL, 0x1F and U+FFFE, so a, NUL, b
    // becomes "ab". Vertical tab and form feed break lines, so they turn into newlines, and an
    // ordinary tab stays.
    const struct
    {
        const char *abbr;
        QString text;
        QString stored;
    } cases[] = {
        {"zc1", QString(u'a') + QChar(0) + u'b', QStringLiteral("ab")},
        {"zc2", QString(u'a') + QChar(0x0B) + u'b' + QChar(0x0C) + u'c', QStringLiteral("a\nb\nc")},
        {"zc3", QString(u'x') + QChar(0x1F) + QChar(0xFFFE) + u'\t', QStringLiteral("x\t")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.abbr);
        // The abbreviation is sent with a trailing control character and looked up without it, so
        // the cleaning has to cover every parameter and not just the text.
        const auto created = send(
            kXC, QStringLiteral("create"), {{"abbr", QString::fromLatin1(c.abbr) + QChar(1)}, {"snippet", c.text}});
        ASSERT_EQ(created->kind, Answer::Success);
        const auto found = store().read([&] { return store().snippetsForAbbreviation(c.abbr, true); });
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.constFirst()->plainText(), c.stored);
    }
}

TEST_F(qsiphoneAppDelegateCallbacksTest, EachFetchReplacesTheLibraryCopyOfTheOneBefore)
{
    platform::Pasteboard &general = platform::Pasteboard::general();
    general.setItems({{{platform::Pasteboard::PlainTextType, QStringLiteral("mine")}}});
    for (int i = 0; i < 3; ++i) {
        const auto answer = send(kSettings, QStringLiteral("fetch"), {{"min", "1"}});
        ASSERT_EQ(answer->kind, Answer::Success);
        // The index stays 1 in every round because the two items of the previous fetch are taken
        // out first. If they stayed, it would go 1, 3, 5 and the pasteboard would grow by two each
        // time.
        EXPECT_EQ(answer->result, (QVariantMap {{QStringLiteral("settingsPBindex"), QStringLiteral("1")}}));
        ASSERT_EQ(general.numberOfItems(), 3);
        EXPECT_EQ(general.items().constFirst().value(platform::Pasteboard::PlainTextType), QStringLiteral("mine"));
    }
    // The user's later copy stays before the next library copy.
    general.addItems({{{platform::Pasteboard::PlainTextType, QStringLiteral("later")}}});
    const auto answer = send(kSettings, QStringLiteral("fetch"), {{"min", "1"}});
    // Only the old library copy is removed. "mine" and "later" hold 0 and 1, so the new pair
    // begins at 2 and there are four items.
    EXPECT_EQ(answer->result, (QVariantMap {{QStringLiteral("settingsPBindex"), QStringLiteral("2")}}));
    const QList<platform::Pasteboard::Item> items = general.items();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(1).value(platform::Pasteboard::PlainTextType), QStringLiteral("later"));
}

} // namespace
