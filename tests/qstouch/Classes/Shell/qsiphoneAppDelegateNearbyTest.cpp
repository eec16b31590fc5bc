// The questions for nearby devices: a group asked of this device, and a group pushed to it.

#include "tests/qstouch/Classes/Shell/DelegateStage.h"

#include "qstouch/Classes/Nearby/DXAddViaBonjourViewController.h"

#include "Common/Nearby/VLQSBonjourClient.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/tools/PeerLibrary.h"

#include <gtest/gtest.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;

// A client whose request finishes when the test says so.
class HeldClient : public VLQSBonjourClient
{
public:
    using VLQSBonjourClient::VLQSBonjourClient;
    // Only flips the flag and calls nobody back, so the delegate finds out at its next timed
    // check. A test must move the clock on after this before it looks for the effect.
    void finish() { m_done = true; }

protected:
    // Left empty so that no peer is needed and the answer stays pending until finish() is called.
    void startRequest() override { }
};

// Each test raises a question through request() or receive(), answers the alert, moves the clock
// and then reads what the delegate put into the client. The store is the shared one, so whatever
// SetUp changes in it, TearDown has to undo.
class qsiphoneAppDelegateNearbyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests name groupUID(0) and groupUID(1), so both groups have to be in the store
        // before a stage asks for them.
        qspeer::installLibrary(store(), 2, 1);
        // Counted as loaded, so that the settings-loaded guard loads nothing from disk.
        store().setHaveSettingsLoaded(true);
        // The list keeps its own reference to the client, so a test can still read it after the
        // delegate has let it go.
        VLQSBonjourClient::setFactoryForTesting([this](const platform::NetService &service) {
            auto client = std::make_shared<HeldClient>(service);
            clients.append(client);
            return client;
        });
    }
    void TearDown() override
    {
        // The factory captured this fixture, so it has to go before the fixture does; a later
        // client would otherwise be appended to a dead list.
        VLQSBonjourClient::setFactoryForTesting({});
        qspeer::clearLibrary(store());
        store().setHaveSettingsLoaded(false);
    }
    // Static, which lets the captureless lambda in the deletion test reach the store.
    static VLQSSnippetsController &store() { return *VLQSSnippetsController::snippetsController(); }
    // The request carries only a UID and a service name, as the notification's object. The queue
    // is pumped because the alert comes up from the main queue.
    static void request(qstest::DelegateStage &stage, const QString &uuid, const QString &serviceName)
    {
        stage.delegate->bonjourRequestGroup({QStringLiteral("VLQSBonjourRequestGroup"),
            QVariantMap {{QStringLiteral("uuid"), uuid}, {QStringLiteral("serviceName"), serviceName}}, {}});
        ui::testing::pumpMainQueue();
    }
    // Unlike a request, a received group travels in the third field, with an invalid object before
    // it.
    static void receive(qstest::DelegateStage &stage, const QVariantMap &plist)
    {
        stage.delegate->groupReceived({QStringLiteral("VLQSBonjourGroupReceived"), QVariant(), plist});
        ui::testing::pumpMainQueue();
    }
    // The domain and type are not in the request, so comparing with this shows that the delegate
    // supplied them itself.
    static platform::NetService peer(const QString &name)
    {
        return {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), name};
    }

    // In order of creation: clients[0] belongs to the first answer, clients[1] to the second.
    QList<std::shared_ptr<HeldClient>> clients;
};

TEST_F(qsiphoneAppDelegateNearbyTest, DenyRefusesWithTheUIDAndTheStateGoesWhenTheClientIsDone)
{
    qstest::DelegateStage stage;
    const QString uuid = qspeer::groupUID(1);
    request(stage, uuid, QStringLiteral("Pat's Tablet"));
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Group Requested"));
    EXPECT_EQ(ui::testing::topAlertButtons(), (QStringList {"Deny", "Send"}));
    // The request held no group name; "Group 1" was looked up in the store by the UID.
    EXPECT_EQ(stage.delegate->groupRequestAlert()->message(),
        QStringLiteral("Device \"Pat's Tablet\" has requested group \"Group 1\"."));

    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Deny")));
    // The tap itself makes no client. The answer goes out from a timer, which the 0.01 s step lets
    // fire.
    EXPECT_TRUE(clients.isEmpty());
    ui::testing::advanceClock(0.01);
    ASSERT_EQ(clients.size(), 1);
    EXPECT_EQ(clients[0]->netService(), peer(QStringLiteral("Pat's Tablet")));
    // An answer is either a refusal with the UID or a group, so both sides are checked.
    EXPECT_EQ(clients[0]->deniedUUID(), uuid);
    EXPECT_FALSE(clients[0]->sentGroup());

    // Kept while the answer goes out, forgotten at the first check after it went.
    ui::testing::advanceClock(1.0);
    EXPECT_EQ(stage.delegate->groupRequestUUID(), uuid);
    EXPECT_EQ(stage.delegate->groupRequestServiceName(), QStringLiteral("Pat's Tablet"));
    clients[0]->finish();
    ui::testing::advanceClock(0.5);
    EXPECT_TRUE(stage.delegate->groupRequestUUID().isEmpty());
    EXPECT_TRUE(stage.delegate->groupRequestServiceName().isEmpty());
}

TEST_F(qsiphoneAppDelegateNearbyTest, SendGoesOutAsTheGroupOrAsARefusalWhenTheGroupIsGone)
{
    // Both rounds tap Send on the same question; only the store differs by then. The group is
    // therefore looked up when the answer goes out, not when the request came.
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "present");
        // The list belongs to the fixture and outlives the round; uncleared, the second round
        // would count two clients.
        clients.clear();
        qstest::DelegateStage stage;
        const QString uuid = qspeer::groupUID(0);
        // Taken before the deletion, because afterwards the lookup would have no group to return.
        const QVariantMap plist = store().groupByUUID(uuid)->plistWithSnippets();
        request(stage, uuid, QStringLiteral("Pat"));
        if (deleted) {
            // Removed while the alert is already up, inside one settings transaction that ends
            // without a save.
            store().exclusive([] {
                store().beginSettingsTransaction();
                store().removeGroupWithUUID(qspeer::groupUID(0));
                store().completeTransactionNoSave();
            });
        }
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Send")));
        ui::testing::advanceClock(0.01);
        ASSERT_EQ(clients.size(), 1);
        if (deleted) {
            EXPECT_EQ(clients[0]->deniedUUID(), uuid);
            EXPECT_FALSE(clients[0]->sentGroup());
        } else {
            // Wrapped in an optional, so that a missing group fails the comparison just as a
            // different one does.
            EXPECT_EQ(clients[0]->sentGroup(), std::optional<QVariantMap>(plist));
            EXPECT_TRUE(clients[0]->deniedUUID().isEmpty());
        }
        // Brings back the deleted group, so that every round leaves the full library behind.
        qspeer::installLibrary(store(), 2, 1);
    }
}

TEST_F(qsiphoneAppDelegateNearbyTest, ASecondRequestKeepsItsOwnStateWhileTheFirstAnswerEnds)
{
    qstest::DelegateStage stage;
    qstest::startCapturingLog();
    request(stage, qspeer::groupUID(0), QStringLiteral("First"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Send")));
    ui::testing::advanceClock(0.01);
    ASSERT_EQ(clients.size(), 1);

    // The second arrives while the first answer is still going out; then the first one's wait ends.
    ui::testing::advanceClock(10);
    request(stage, qspeer::groupUID(1), QStringLiteral("Second"));
    // The newer request takes over the state at once, though the first client is still unfinished.
    // Ten seconds have passed, well short of the one-minute limit.
    EXPECT_EQ(stage.delegate->groupRequestUUID(), qspeer::groupUID(1));
    clients[0]->finish();
    ui::testing::advanceClock(0.5);
    // The end of the first answer must clear only its own request. Clearing without comparing
    // would wipe the second one before the user has answered it.
    EXPECT_EQ(stage.delegate->groupRequestUUID(), qspeer::groupUID(1));
    EXPECT_EQ(stage.delegate->groupRequestServiceName(), QStringLiteral("Second"));

    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Send")));
    ui::testing::advanceClock(0.01);
    ASSERT_EQ(clients.size(), 2);
    EXPECT_EQ(clients[1]->netService(), peer(QStringLiteral("Second")));
    ASSERT_TRUE(clients[1]->sentGroup());
    EXPECT_EQ(clients[1]->sentGroup()->value(QStringLiteral("uuidString")), qspeer::groupUID(1));

    // An answer that never completes is given up after a minute, and logged.
    ui::testing::advanceClock(59.4);
    // 0.01 + 59.4 = 59.41 s after Send, so still waiting; one more second makes 60.41 s and passes
    // the limit.
    EXPECT_EQ(stage.delegate->groupRequestUUID(), qspeer::groupUID(1));
    ui::testing::advanceClock(1.0);
    EXPECT_TRUE(stage.delegate->groupRequestUUID().isEmpty());
    qstest::stopCapturingLog();
    // This can only be the second answer, since the first was finished before its minute was up.
    EXPECT_TRUE(qstest::takeLogLines().contains(QStringLiteral("Send/refuse group did not finish before timeout")));
}

TEST_F(qsiphoneAppDelegateNearbyTest, APushedGroupIsAskedAboutOnlyOnPhonesAwayFromTheAddScreen)
{
    // It has no snippet list, which is enough to be offered: only the UID is required.
    const QVariantMap plist {
        {QStringLiteral("uuidString"), QStringLiteral("R-1")}, {QStringLiteral("name"), QStringLiteral("Signatures")}};
    {
        qstest::DelegateStage stage(Idiom::Phone);
        receive(stage, plist);
        EXPECT_EQ(stage.currentAlert(), QStringLiteral("groupAddAlert"));
        EXPECT_EQ(stage.delegate->groupAddAlert()->message(),
            QStringLiteral(
                "You have received the snippet group \"Signatures\". Do you want to add it to your groups?"));
        EXPECT_EQ(ui::testing::topAlertButtons(), (QStringList {"Cancel", "Add"}));
        EXPECT_EQ(stage.delegate->groupToAddPlist(), std::optional<QVariantMap>(plist));
    }
    {
        qstest::DelegateStage stage(Idiom::Phone);
        // Pushed without animation and pumped, so that the screen is in place before the group
        // arrives.
        stage.navigation->push(std::make_shared<DXAddViaBonjourViewController>(), false);
        ui::testing::pumpMainQueue();
        receive(stage, plist);
        EXPECT_TRUE(stage.currentAlert().isEmpty());
        // Not only is the alert left out, the delegate also keeps no copy of the group.
        EXPECT_FALSE(stage.delegate->groupToAddPlist());
    }
    {
        // No add screen is open here, so the idiom alone keeps the question away.
        qstest::DelegateStage stage(Idiom::Tablet);
        receive(stage, plist);
        EXPECT_TRUE(stage.currentAlert().isEmpty());
        EXPECT_FALSE(stage.delegate->groupToAddPlist());
    }
}

TEST_F(qsiphoneAppDelegateNearbyTest, AReceivedGroupIsOfferedAsItCameOrRefused)
{
    // A valid entry. Next to a plain string in one case below, it shows that a single bad entry
    // refuses the whole group.
    const QVariantMap snippet {{QStringLiteral("uuidString"), QStringLiteral("S-1")}};
    const struct
    {
        const char *name;
        QVariantMap plist;
        bool offered;
        // What stands between the quotes in the message; null where the group has no name.
        QString shownName;
    } cases[] = {
        {"no UID", {{QStringLiteral("name"), QStringLiteral("A")}}, false, {}},
        {"empty UID", {{QStringLiteral("uuidString"), QString()}}, false, {}},
        {"UID not a string", {{QStringLiteral("uuidString"), 42}}, false, {}},
        {"snippets not a list",
            {{QStringLiteral("uuidString"), QStringLiteral("R")},
                {QStringLiteral("snippetPlists"), QStringLiteral("x")}},
            false, {}},
        {"a snippet not a dictionary",
            {{QStringLiteral("uuidString"), QStringLiteral("R")},
                {QStringLiteral("snippetPlists"), QVariantList {snippet, QStringLiteral("x")}}},
            false, {}},
        {"no name", {{QStringLiteral("uuidString"), QStringLiteral("R")}}, true, QString()},
        {"name and snippets",
            {{QStringLiteral("uuidString"), QStringLiteral("R")}, {QStringLiteral("name"), QStringLiteral("N")},
                {QStringLiteral("snippetPlists"), QVariantList {snippet}}},
            true, QStringLiteral("N")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qstest::DelegateStage stage;
        qstest::startCapturingLog();
        receive(stage, c.plist);
        qstest::stopCapturingLog();
        const QStringList log = qstest::takeLogLines();
        if (!c.offered) {
            EXPECT_TRUE(stage.currentAlert().isEmpty());
            EXPECT_FALSE(stage.delegate->groupToAddPlist());
            // Exactly one line for each refusal; the whole log is printed if the count is wrong.
            EXPECT_EQ(log.filter(QStringLiteral("Refused a received group")).size(), 1) << log.join('\n').toStdString();
            continue;
        }
        EXPECT_EQ(stage.currentAlert(), QStringLiteral("groupAddAlert"));
        // Kept exactly as received: for the nameless group no name is filled in, and its message
        // simply shows empty quotes.
        EXPECT_EQ(stage.delegate->groupToAddPlist(), std::optional<QVariantMap>(c.plist));
        EXPECT_EQ(stage.delegate->groupAddAlert()->message(),
            QStringLiteral("You have received the snippet group \"%1\". Do you want to add it to your groups?")
                .arg(c.shownName));
    }
}

} // namespace
