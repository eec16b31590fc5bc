/*
 * Exercises the client's requests against two kinds of peer: the server in this process, whose
 * notifications show what arrived, and a Python script that reports the bytes it read. A client is
 * made from a service description, resolves it through the fixture's in-process directory, sends
 * one request and ends as done, with failed() telling the outcome. Each test therefore makes a new
 * client per request and turns the event loop until it is done. The remaining tests cover the ways
 * a request can fail: no reply, no such service, a refused connection and a missing socket module.
 */
#include "NearbyTestSupport.h"

#include "tests/support/StoreLibrary.h"

#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Platform/Foundation/Time/Clock.h"

using namespace qsnearby;

namespace {

// Only the name varies. The directory entry and the client have to use the same domain, type and
// name, or the service is not found.
platform::NetService peerNamed(const QString &name)
{
    return {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), name};
}

class VLQSBonjourClientTest : public ServerFixture
{
protected:
    // The local handle to the server ends on return. The server itself goes on running until the
    // fixture's TearDown resets it.
    std::shared_ptr<VLQSBonjourClient> clientOfOwnServer()
    {
        const auto server = startServer();
        return VLQSBonjourClient::bonjourClientWithNetService(*server->netService());
    }

    // True for a failed request as well, so callers check failed() separately.
    static bool finished(const std::shared_ptr<VLQSBonjourClient> &client)
    {
        return waitUntil([&] { return client->done(); });
    }

    // A Python server that reads one request and answers as `mode` says; what it read comes back from `read`.
    struct RawServer
    {
        qstest::Program program;
        quint16 port = 0;

        // The port is read before any client exists, so that clientOf can enter it in the
        // directory.
        explicit RawServer(const QString &mode)
        {
            program.start(QStringLiteral(QS_PYTHON3), {peerScript(), QStringLiteral("server"), mode});
            port = quint16(program.readPort());
        }
        // Without a line the result is an empty object. The expectations on its values then fail,
        // and nothing is dereferenced.
        QJsonObject read()
        {
            const std::optional<QByteArray> line = program.readLine(30000);
            return line ? QJsonDocument::fromJson(*line).object() : QJsonObject();
        }
    };

    std::shared_ptr<VLQSBonjourClient> clientOf(const RawServer &raw)
    {
        // Tests that start one server per round use the name "Raw" again each time, so the entry
        // is set anew with the port of the current server.
        directory.setForeignService(peerNamed(QStringLiteral("Raw")), raw.port);
        return VLQSBonjourClient::bonjourClientWithNetService(peerNamed(QStringLiteral("Raw")));
    }
};

TEST_F(VLQSBonjourClientTest, EachOperationReachesTheServer)
{
    // A request for a group is posted only while sharing is on; without this the "request" row
    // would see no notification.
    setSharing(true);
    struct Case
    {
        const char *name;
        std::function<void(VLQSBonjourClient &)> ask;
        QStringList posted;
    };
    // Stands before the table because the "send" entry refers to it and does not copy it.
    const QVariantMap group {
        {QStringLiteral("uuidString"), QStringLiteral("G-9")}, {QStringLiteral("name"), QStringLiteral("Nine")}};
    const QList<Case> cases {
        {"ping", [](VLQSBonjourClient &client) { client.ping(); }, {}},
        {"request", [](VLQSBonjourClient &client) { client.requestGroup(QStringLiteral("G-1"), QStringLiteral("Me")); },
            {VLQSBonjourRequestGroupNotification}},
        {"send", [&](VLQSBonjourClient &client) { client.sendGroup(group); }, {VLQSBonjourGroupReceivedNotification}},
        {"deny", [](VLQSBonjourClient &client) { client.denyGroup(QStringLiteral("G-2")); },
            {VLQSBonjourGroupDeniedNotification}},
    };
    const auto server = startServer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notes.posted.clear();
        // A client carries out a single request, so each row needs its own. The server is the same
        // throughout.
        const auto client = VLQSBonjourClient::bonjourClientWithNetService(*server->netService());
        c.ask(*client);
        ASSERT_TRUE(finished(client));
        EXPECT_FALSE(client->failed());
        EXPECT_TRUE(client->didResolve());
        // There is no further wait here: the server has to have posted its notification by the
        // time the client is done. A ping posts nothing, so its row expects an empty list.
        EXPECT_EQ(notes.names(), c.posted);
    }
}

TEST_F(VLQSBonjourClientTest, RequestCarriesTheUIDAndOwnName)
{
    setSharing(true);
    const auto client = clientOfOwnServer();
    client->requestGroup(QStringLiteral("G-1"), QStringLiteral("My Device"));
    ASSERT_TRUE(finished(client));
    ASSERT_EQ(notes.posted.size(), 1);
    // For a request the notification's object is the dictionary as received, including the
    // operation number 3 under "_po".
    const QVariantMap asked = notes.posted.first().object.toMap();
    EXPECT_EQ(asked.value(QStringLiteral("uuid")), QStringLiteral("G-1"));
    EXPECT_EQ(asked.value(QStringLiteral("serviceName")), QStringLiteral("My Device"));
    EXPECT_EQ(asked.value(QStringLiteral("_po")).toInt(), 3);
}

TEST_F(VLQSBonjourClientTest, GroupListOfAPeerThatSharesAndOfOneThatDoesNot)
{
    auto group = VLQSSnippetGroup::create();
    group->setValueForKey(QStringLiteral("UID-1"), QStringLiteral("uuidString"));
    group->setName(QStringLiteral("One"));
    auto &store = *VLQSSnippetsController::snippetsController();
    qstest::installLibrary(store, {group});
    for (const bool sharing : {true, false}) {
        SCOPED_TRACE(sharing);
        setSharing(sharing);
        const auto client = clientOfOwnServer();
        client->getAvailableGroups();
        ASSERT_TRUE(finished(client));
        EXPECT_FALSE(client->failed());
        // A peer that does not share still answers, with an empty list. The optional stays unset
        // only when no list came at all, as in PeerClosingWithoutReplyEndsDoneAndFailed.
        ASSERT_TRUE(client->groups());
        const QVariantList expected {QVariantMap {
            {QStringLiteral("uuidString"), QStringLiteral("UID-1")}, {QStringLiteral("name"), QStringLiteral("One")}}};
        EXPECT_EQ(*client->groups(), sharing ? expected : QVariantList());
    }
    // The store is shared by the tests of this process, so the installed group is taken out again.
    qstest::clearLibrary(store);
}

// Builds the same group on every call: 400 snippets, S-0 to S-399, of 4000 letters each, which is
// 1,600,000 characters before keys and uids. The letter changes with the index and starts over at
// 26, where the uid in front still keeps the texts apart. A lost or shifted block thus changes the
// content.
QVariantMap largeGroup()
{
    QVariantList snippets;
    QVariantList uids;
    for (int i = 0; i < 400; ++i) {
        const QString uid = QStringLiteral("S-%1").arg(i);
        uids.append(uid);
        snippets.append(QVariantMap {{QStringLiteral("uuidString"), uid},
            {QStringLiteral("plainText"), uid + QString(4000, QLatin1Char('a' + i % 26))}});
    }
    const QVariantMap group {{QStringLiteral("uuidString"), QStringLiteral("BIG")},
        {QStringLiteral("name"), QStringLiteral("Big")}, {QStringLiteral("snippetUUIDs"), uids},
        {QStringLiteral("snippetPlists"), snippets}};
    return group;
}

TEST_F(VLQSBonjourClientTest, LargeGroupReachesTheServerWhole)
{
    // Sharing is not turned on here, since receiving a group does not depend on it.
    const auto client = clientOfOwnServer();
    client->sendGroup(largeGroup());
    ASSERT_TRUE(finished(client));
    EXPECT_FALSE(client->failed());
    ASSERT_EQ(notes.posted.size(), 1);
    // The whole map is compared, so one missing or altered snippet is enough to fail.
    EXPECT_EQ(notes.posted.first().userInfo, largeGroup());
}

TEST_F(VLQSBonjourClientTest, LargeBodyGoesOutWithItsLengthOnce)
{
    const QVariantMap group = largeGroup();
    RawServer raw(QStringLiteral("reply"));
    ASSERT_NE(raw.port, 0);
    const auto client = clientOf(raw);
    client->sendGroup(group);
    ASSERT_TRUE(finished(client));
    EXPECT_FALSE(client->failed());
    const QJsonObject read = raw.read();
    EXPECT_GT(read.value(QStringLiteral("length")).toInteger(), 1'000'000);
    // The body received must be exactly as long as the prefix says, and nothing may follow it. A
    // prefix repeated with a later write would show up as a wrong length or as extra bytes.
    EXPECT_EQ(read.value(QStringLiteral("received")), read.value(QStringLiteral("length")));
    EXPECT_EQ(read.value(QStringLiteral("extra")).toInt(), 0);
    EXPECT_TRUE(read.value(QStringLiteral("binary")).toBool());
    const QJsonObject request = read.value(QStringLiteral("request")).toObject();
    EXPECT_EQ(request.value(QStringLiteral("_po")).toInt(), 4);
    EXPECT_EQ(request.value(QStringLiteral("groupPlist")).toObject().value(QStringLiteral("uuidString")).toString(),
        QStringLiteral("BIG"));
    EXPECT_EQ(
        request.value(QStringLiteral("groupPlist")).toObject().value(QStringLiteral("snippetPlists")).toArray().size(),
        400);
}

TEST_F(VLQSBonjourClientTest, WireFormatOfEachRequest)
{
    struct Case
    {
        const char *name;
        std::function<void(VLQSBonjourClient &)> ask;
        QJsonObject expected;
    };
    // Operations 2 and 4 are not in this table; ListFromARawPeer and
    // LargeBodyGoesOutWithItsLengthOnce check them.
    const QList<Case> cases {
        {"ping", [](VLQSBonjourClient &client) { client.ping(); }, {{QStringLiteral("_po"), 1}}},
        {"request", [](VLQSBonjourClient &client) { client.requestGroup(QStringLiteral("G-1"), QStringLiteral("Me")); },
            {{QStringLiteral("_po"), 3}, {QStringLiteral("uuid"), QStringLiteral("G-1")},
                {QStringLiteral("serviceName"), QStringLiteral("Me")}}},
        {"deny", [](VLQSBonjourClient &client) { client.denyGroup(QStringLiteral("G-2")); },
            {{QStringLiteral("_po"), 5}, {QStringLiteral("uuid"), QStringLiteral("G-2")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawServer raw(QStringLiteral("reply"));
        const auto client = clientOf(raw);
        c.ask(*client);
        ASSERT_TRUE(finished(client));
        EXPECT_FALSE(client->failed());
        // Comparing whole objects means that an additional key in the request fails the row as
        // much as a missing one.
        EXPECT_EQ(raw.read().value(QStringLiteral("request")).toObject(), c.expected);
    }
}

TEST_F(VLQSBonjourClientTest, ListFromARawPeer)
{
    RawServer raw(QStringLiteral("list"));
    const auto client = clientOf(raw);
    client->getAvailableGroups();
    ASSERT_TRUE(finished(client));
    EXPECT_FALSE(client->failed());
    ASSERT_TRUE(client->groups());
    ASSERT_EQ(client->groups()->size(), 2);
    EXPECT_EQ(client->groups()->at(1).toMap().value(QStringLiteral("name")), QStringLiteral("Zweite"));
    EXPECT_EQ(raw.read().value(QStringLiteral("request")).toObject().value(QStringLiteral("_po")).toInt(), 2);
}

TEST_F(VLQSBonjourClientTest, PeerClosingWithoutReplyEndsDoneAndFailed)
{
    // One operation waits for a list and the other for a bare acknowledgement. A connection closed
    // without a reply has to count as a failure for both.
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list);
        RawServer raw(QStringLiteral("none"));
        const auto client = clientOf(raw);
        list ? client->getAvailableGroups() : client->ping();
        ASSERT_TRUE(finished(client));
        EXPECT_TRUE(client->failed());
        EXPECT_FALSE(client->groups());
        raw.read();
    }
}

TEST_F(VLQSBonjourClientTest, ServiceThatDoesNotResolveEndsDoneAndFailed)
{
    // The clock is fixed before the client starts, so that its deadline is counted from a known
    // time.
    fixClock();
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(peerNamed(QStringLiteral("Nobody")));
    client->getAvailableGroups();
    platform::Clock::advanceForTesting(std::chrono::seconds(59));
    // The loop gets a moment to run anything already due. Otherwise done() could be false merely
    // because a timer had not been served yet.
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(client->done());
    // At most two steps of one second follow the 59, so the client has to give up at 60 or 61
    // seconds.
    ASSERT_TRUE(advanceUntil([&] { return client->done(); }, 2));
    EXPECT_TRUE(client->failed());
    EXPECT_FALSE(client->didResolve());
    EXPECT_FALSE(client->groups());
    platform::Clock::setNowForTesting(QDateTime());
}

TEST_F(VLQSBonjourClientTest, PeerThatRefusesTheConnectionEndsDoneAndFailed)
{
    // Nothing listens on this port. Unlike "Nobody" above, the service does resolve, and the
    // failure comes from the connection.
    const int port = qstest::freeLoopbackPort();
    directory.setForeignService(peerNamed(QStringLiteral("Gone")), quint16(port));
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(peerNamed(QStringLiteral("Gone")));
    client->ping();
    ASSERT_TRUE(finished(client));
    EXPECT_TRUE(client->failed());
}

TEST_F(VLQSBonjourClientTest, SecondRequestOnAClientDoesNothing)
{
    const auto client = clientOfOwnServer();
    client->ping();
    ASSERT_TRUE(finished(client));
    client->denyGroup(QStringLiteral("G"));
    // That nothing happens cannot be waited for by a condition, so the loop runs for a fixed time
    // in which a deny would arrive. The ping posts nothing, which leaves the list empty.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(client->done());
    EXPECT_TRUE(notes.posted.isEmpty());
}

TEST_F(VLQSBonjourClientTest, MissingSocketModuleFailsTheRequest)
{
    // The server is started before the module goes missing, so that its own start still works and
    // the failure belongs to the client.
    const auto server = startServer();
    const platform::ScopedSocketModuleForTesting missing(QStringLiteral("platform_services_no_such_module"));
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(*server->netService());
    client->ping();
    ASSERT_TRUE(finished(client));
    EXPECT_TRUE(client->failed());
}

} // namespace
