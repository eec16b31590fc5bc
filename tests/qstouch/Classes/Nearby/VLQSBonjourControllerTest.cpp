/*
 * Runs a group request and a group fetch end to end inside one process: a controller looks up a
 * service by name, asks it, and reports to a delegate held by the fixture. Requests that reach the
 * test's own server surface as posted notifications, which the fixture takes off the list and
 * replies to through a separate client. Other tests skip that exchange and post the received or
 * denied notification themselves, or make the lookup or the publication fail. Results arrive
 * later, so the tests run the loop until something has been recorded and only then look at it.
 */
#include "tests/Common/Nearby/NearbyTestSupport.h"

#include "qstouch/Classes/Nearby/VLQSBonjourController.h"

#include "Common/Nearby/VLQSBonjourClient.h"
#include "Platform/Foundation/Time/Clock.h"

using namespace qsnearby;

namespace {

// The three results go to separate lists and count() is their sum, so a wait for count() == 1 ends
// on whichever result comes first and the test then checks the list it expected.
struct Outcomes : VLQSBonjourControllerDelegate
{
    void groupReceived(const QVariantMap &groupPlist) override { received.append(groupPlist); }
    void groupDenied(const QString &uuidString) override { denied.append(uuidString); }
    void groupFailed(const QString &uuidString) override { failed.append(uuidString); }
    QList<QVariantMap> received;
    QStringList denied;
    QStringList failed;
    qsizetype count() const { return received.size() + denied.size() + failed.size(); }
};

// This process is both devices: its server is the peer asked, and it answers the requests it gets itself.
class VLQSBonjourControllerTest : public ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        setSharing(true);
        outcomes = std::make_shared<Outcomes>();
    }

    std::shared_ptr<VLQSBonjourController> controllerOfOwnServer()
    {
        // The name is read back from the running server, so the controller looks for exactly the
        // name this server goes by.
        const auto server = startServer();
        auto controller = VLQSBonjourController::initWithServiceName(server->netService()->name);
        controller->setDelegate(outcomes);
        return controller;
    }

    // Answers the request the server passed on, as the peer's shell does.
    void answer(bool send, const QVariantMap &group)
    {
        ASSERT_TRUE(waitUntil([&] { return !notes.posted.isEmpty(); }));
        // takeFirst removes the request, so a later wait for a non-empty list can't be met by one
        // already answered.
        const QVariantMap asked = notes.posted.takeFirst().object.toMap();
        const auto client = VLQSBonjourClient::bonjourClientWithNetService({QStringLiteral("local."),
            QStringLiteral("_quillspinner._tcp."), asked.value(QStringLiteral("serviceName")).toString()});
        // A refusal carries only the uuid taken from the request; a grant carries the whole group
        // map.
        send ? client->sendGroup(group) : client->denyGroup(asked.value(QStringLiteral("uuid")).toString());
        ASSERT_TRUE(waitUntil([&] { return client->done(); }));
    }

    std::shared_ptr<Outcomes> outcomes;
};

QVariantMap group(const QString &uuid)
{
    return {{QStringLiteral("uuidString"), uuid}, {QStringLiteral("name"), QStringLiteral("Asked")}};
}

TEST_F(VLQSBonjourControllerTest, RequestedGroupArrivesOrIsRefused)
{
    for (const bool send : {true, false}) {
        SCOPED_TRACE(send);
        const auto controller = controllerOfOwnServer();
        EXPECT_TRUE(controller->requestGroup(QStringLiteral("G-1")));
        answer(send, group(QStringLiteral("G-1")));
        ASSERT_TRUE(waitUntil([&] { return outcomes->count() == 1; }));
        if (send)
            EXPECT_EQ(outcomes->received, QList<QVariantMap> {group(QStringLiteral("G-1"))});
        else
            EXPECT_EQ(outcomes->denied, QStringList {QStringLiteral("G-1")});
        // Either answer ends the request, so nothing may be pending after a refusal either.
        EXPECT_FALSE(controller->pendingRequest());
        *outcomes = Outcomes();
        // A post left here would let the next round's answer() pick up an old request.
        notes.posted.clear();
    }
}

TEST_F(VLQSBonjourControllerTest, AnswersForOtherGroupsOrFromOtherAddressesLeaveTheRequestWaiting)
{
    const auto controller = controllerOfOwnServer();
    controller->requestGroup(QStringLiteral("G-1"));
    ASSERT_TRUE(waitUntil([&] { return !notes.posted.isEmpty(); }));
    auto &center = platform::NotificationCenter::defaultCenter();
    // Right group, wrong sender: the request went to this machine's own server, so G-1 from
    // elsewhere must not count.
    center.postNotification(
        VLQSBonjourGroupReceivedNotification, QStringLiteral("192.0.2.7"), group(QStringLiteral("G-1")));
    center.postNotification(
        VLQSBonjourGroupReceivedNotification, QStringLiteral("127.0.0.1"), group(QStringLiteral("G-2")));
    center.postNotification(VLQSBonjourGroupDeniedNotification, QStringLiteral("G-2"));
    // The condition is never true, so this just runs the loop for 100 ms, giving a wrong match
    // time to show before the count is checked to be zero.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(outcomes->count(), 0);
    EXPECT_EQ(controller->pendingRequest(), QStringLiteral("G-1"));
}

TEST_F(VLQSBonjourControllerTest, SecondRequestReplacesTheFirst)
{
    const auto controller = controllerOfOwnServer();
    controller->requestGroup(QStringLiteral("G-1"));
    controller->requestGroup(QStringLiteral("G-2"));
    auto &center = platform::NotificationCenter::defaultCenter();
    // The refusal of G-1 goes out first: were the first request still held, denied would contain
    // G-1 instead of G-2 alone.
    center.postNotification(VLQSBonjourGroupDeniedNotification, QStringLiteral("G-1"));
    center.postNotification(VLQSBonjourGroupDeniedNotification, QStringLiteral("G-2"));
    ASSERT_TRUE(waitUntil([&] { return outcomes->count() == 1; }));
    EXPECT_EQ(outcomes->denied, QStringList {QStringLiteral("G-2")});
}

TEST_F(VLQSBonjourControllerTest, FetchFromAPeerThatDoesNotShareSucceedsEmpty)
{
    setSharing(false);
    const auto controller = controllerOfOwnServer();
    // Stays empty until the callback runs, which tells "no answer yet" from an answer of false.
    std::optional<std::pair<bool, QVariantList>> fetched;
    EXPECT_TRUE(controller->fetchAvailableGroupsWithCompletion(
        [&](bool success, const QVariantList &groups) { fetched.emplace(success, groups); }));
    ASSERT_TRUE(waitUntil([&] { return fetched.has_value(); }));
    EXPECT_TRUE(fetched->first);
    EXPECT_TRUE(fetched->second.isEmpty());
}

TEST_F(VLQSBonjourControllerTest, PeerThatDoesNotResolveFailsTheFetchAndTheRequest)
{
    fixClock();
    startServer();
    auto controller = VLQSBonjourController::initWithServiceName(QStringLiteral("Nobody"));
    controller->setDelegate(outcomes);
    std::optional<bool> fetched;
    controller->fetchAvailableGroupsWithCompletion([&](bool success, const QVariantList &) { fetched = success; });
    controller->requestGroup(QStringLiteral("G-1"));
    // The owner lets go: the polls keep the controller until its deadlines.
    controller.reset();
    waitUntil([] { return false; }, 100);
    // The fetch fails through its callback and the request through the delegate, so both have to
    // be waited for.
    ASSERT_TRUE(advanceUntil([&] { return fetched.has_value() && outcomes->count() == 1; }, 70));
    EXPECT_FALSE(*fetched);
    EXPECT_EQ(outcomes->failed, QStringList {QStringLiteral("G-1")});
    platform::Clock::setNowForTesting(QDateTime());
}

TEST_F(VLQSBonjourControllerTest, OwnServerThatNeverPublishesFailsTheRequest)
{
    fixClock();
    directory.failNextPublications(100, -1);
    auto controller = VLQSBonjourController::initWithServiceName(QStringLiteral("Peer"));
    controller->setDelegate(outcomes);
    controller->requestGroup(QStringLiteral("G-1"));
    waitUntil([] { return false; }, 100);
    // With the clock standing still, failed publications alone don't end the request; it takes the
    // deadline reached below.
    EXPECT_EQ(outcomes->count(), 0);
    EXPECT_TRUE(advanceUntil([&] { return outcomes->count() > 0; }, 70));
    EXPECT_EQ(outcomes->failed, QStringList {QStringLiteral("G-1")});
    platform::Clock::setNowForTesting(QDateTime());
}

} // namespace
