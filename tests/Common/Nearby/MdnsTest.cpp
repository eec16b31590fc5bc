#include "NearbyTestSupport.h"

#include "Common/Nearby/VLQSBonjourClient.h"

#include <QProcessEnvironment>

using namespace qsnearby;

namespace {

// Against a real Avahi daemon: only under scripts/with-mdns, which starts one of its own (root only).
class MdnsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("QS_WITH_MDNS") != QStringLiteral("1"))
            GTEST_SKIP() << "needs an Avahi daemon of its own: run under scripts/with-mdns (as root)";
    }
    void TearDown() override { VLQSBonjourServer::resetForTesting(); }
};

TEST_F(MdnsTest, PublishedServerIsFoundResolvedAndAnswers)
{
    const auto server = VLQSBonjourServer::bonjourServer();
    server->startListening(this);
    ASSERT_TRUE(waitUntil([&] { return server->didPublish(); }));
    EXPECT_EQ(server->netService()->name, platform::Device::name());

    auto browsing = platform::NetServiceDirectory::current().makeBrowsing(
        QStringLiteral("_quillspinner._tcp"), QStringLiteral("local"));
    QStringList found;
    ASSERT_TRUE(browsing->search({[&](const platform::NetService &service, bool) { found.append(service.name); }, {}}));
    ASSERT_TRUE(waitUntil([&] { return found.contains(server->netService()->name); }));

    const auto client = VLQSBonjourClient::bonjourClientWithNetService(*server->netService());
    client->ping();
    ASSERT_TRUE(waitUntil([&] { return client->done(); }));
    EXPECT_FALSE(client->failed());
    EXPECT_EQ(client->peerAddress(), QStringLiteral("127.0.0.1"));
}

TEST_F(MdnsTest, SecondPublicationOfANameTakesTheAlternative)
{
    auto &directory = platform::NetServiceDirectory::current();
    const platform::NetService service {
        QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), QStringLiteral("Same Name")};
    auto first = directory.makePublication(service, 4001);
    auto second = directory.makePublication(service, 4002);
    QString firstName, secondName;
    first->publish({[&](const QString &name) { firstName = name; }, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return !firstName.isEmpty(); }));
    second->publish({[&](const QString &name) { secondName = name; }, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return !secondName.isEmpty(); }));
    EXPECT_EQ(firstName, QStringLiteral("Same Name"));
    EXPECT_EQ(secondName, QStringLiteral("Same Name #2"));

    auto resolution = directory.makeResolution({service.domain, service.type, secondName});
    QList<platform::ServiceAddress> addresses;
    bool answered = false;
    resolution->resolve(10, [&](const QList<platform::ServiceAddress> &found, const QString &) {
        addresses = found;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_EQ(addresses.size(), 1);
    EXPECT_EQ(addresses.first().port, 4002);
}

} // namespace
