/*
 * Publishes, browses and resolves services through the current service directory, first within the
 * test process and then between separate qs_nearby processes. The in-process tests start an
 * operation, turn the event loop until its callback has run, and only then use the result. The
 * process tests keep device A running and read its JSON events line by line, while each command of
 * device B runs to its end before the next one starts. Names always come from what was actually
 * published, because a directory may change a name that is taken.
 */
#include "NearbyTestSupport.h"

#include "tests/ScopedEnvironment.h"

#include "Common/Nearby/VLQSBonjourClient.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <csignal>

using namespace qsnearby;

namespace {

// Against a real Avahi daemon: only under scripts/with-mdns, which starts one of its own (root only).
class MdnsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the exact value "1" turns these tests on. A skip in SetUp keeps the test body from
        // running, and MdnsProcessesTest inherits it.
        if (qEnvironmentVariable("QS_WITH_MDNS") != QStringLiteral("1"))
            GTEST_SKIP() << "needs an Avahi daemon of its own: run under scripts/with-mdns (as root)";
    }
    // Googletest calls this after a skipped test too. The server is shared through
    // bonjourServer(), so it is reset here to keep one test's server out of the next.
    void TearDown() override { VLQSBonjourServer::resetForTesting(); }
};

TEST_F(MdnsTest, PublishedServerIsFoundResolvedAndAnswers)
{
    const auto server = VLQSBonjourServer::bonjourServer();
    server->startListening(this);
    // The name is compared only after publication, since publishing can settle on another one.
    ASSERT_TRUE(waitUntil([&] { return server->didPublish(); }));
    EXPECT_EQ(server->netService()->name, platform::Device::name());

    auto browsing = platform::NetServiceDirectory::current().makeBrowsing(
        QStringLiteral("_quillspinner._tcp"), QStringLiteral("local"));
    QStringList found;
    ASSERT_TRUE(browsing->search({[&](const platform::NetService &service, bool) { found.append(service.name); }, {}}));
    // Other services of this type may be reported as well, so the wait looks for the server's own
    // name and does not count entries.
    ASSERT_TRUE(waitUntil([&] { return found.contains(server->netService()->name); }));

    const auto client = VLQSBonjourClient::bonjourClientWithNetService(*server->netService());
    client->ping();
    // Client and server both live in this process, so the loop turned here serves both ends.
    // done() says only that the exchange is over; failed() tells how it went.
    ASSERT_TRUE(waitUntil([&] { return client->done(); }));
    EXPECT_FALSE(client->failed());
    EXPECT_EQ(client->peerAddress(), QStringLiteral("127.0.0.1"));
}

TEST_F(MdnsTest, SecondPublicationOfANameTakesTheAlternative)
{
    auto &directory = platform::NetServiceDirectory::current();
    const platform::NetService service {
        QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), QStringLiteral("Same Name")};
    // Both publications use the same name and differ in their port. The port therefore tells later
    // which of the two a name resolves to.
    auto first = directory.makePublication(service, 4001);
    auto second = directory.makePublication(service, 4002);
    QString firstName, secondName;
    first->publish({[&](const QString &name) { firstName = name; }, {}, {}});
    // The second publication starts only once the first holds its name. Started together, either
    // of them could end up with the "#2".
    ASSERT_TRUE(waitUntil([&] { return !firstName.isEmpty(); }));
    second->publish({[&](const QString &name) { secondName = name; }, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return !secondName.isEmpty(); }));
    EXPECT_EQ(firstName, QStringLiteral("Same Name"));
    EXPECT_EQ(secondName, QStringLiteral("Same Name #2"));

    // Resolving the name that was handed back, "Same Name #2", must lead to port 4002. Port 4001
    // would mean that the alternative name points at the first publication.
    auto resolution = directory.makeResolution({service.domain, service.type, secondName});
    QList<platform::ServiceAddress> addresses;
    // A flag of its own, because an empty address list is an answer too: the size check then fails
    // at once instead of the wait running out.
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

namespace {

// Two devices, each a qs_nearby process on a library of its own.
class MdnsProcessesTest : public MdnsTest
{
protected:
    // Reads lines until one carries the wanted event and drops those before it, so events must be
    // asked for in the order the program writes them. A line that is not JSON parses to an empty
    // object and is passed over. The limit applies to each line, not to the whole search, and an
    // empty object comes back when no line arrives.
    static QJsonObject event(qstest::Program &program, const QString &name)
    {
        for (;;) {
            const std::optional<QByteArray> line = program.readLine(60000);
            if (!line)
                return {};
            const QJsonObject object = QJsonDocument::fromJson(*line).object();
            if (object.value(QStringLiteral("event")).toString() == name)
                return object;
        }
    }
    // Returns only after the program has ended, so its output and exit code are complete when they
    // are checked.
    static qstest::ProcessResult run(const QTemporaryDir &home, const QStringList &args)
    {
        return qstest::runProgram(qstest::programPath(QStringLiteral("qs_nearby")), args, {},
            {QStringLiteral("QUILLSPINNER_HOME=") + home.path()});
    }
    QTemporaryDir homeA, homeB;
    // The devices leave with their sockets' last deletions still queued: what they hold at exit is no leak.
    qstest::ScopedEnvironment noLeakChecks {{{"ASAN_OPTIONS", "detect_leaks=0"}}};
};

TEST_F(MdnsProcessesTest, ARequestedGroupIsSentOrRefused)
{
    for (const QString &answer : {QStringLiteral("send"), QStringLiteral("deny")}) {
        SCOPED_TRACE(answer.toStdString());
        qstest::Program deviceA;
        ASSERT_TRUE(deviceA.start(qstest::programPath(QStringLiteral("qs_nearby")),
            {QStringLiteral("serve"), QStringLiteral("--share"), QStringLiteral("--answer"), answer},
            {QStringLiteral("QUILLSPINNER_HOME=") + homeA.path()}));
        // Device B addresses A by this name, so it is taken from the event and not assumed to be
        // the device's own.
        const QString nameA = event(deviceA, QStringLiteral("published")).value(QStringLiteral("name")).toString();
        ASSERT_FALSE(nameA.isEmpty());

        const qstest::ProcessResult browsed
            = run(homeB, {QStringLiteral("browse"), QStringLiteral("--seconds"), QStringLiteral("2")});
        // This compares bytes. Building the expected text with QJsonDocument gives the same key
        // order and the same escaping of the name as compact Qt output.
        EXPECT_TRUE(browsed.out.contains(QJsonDocument(
            QJsonObject {{QStringLiteral("event"), QStringLiteral("found")}, {QStringLiteral("name"), nameA}})
                                             .toJson(QJsonDocument::Compact)));

        const qstest::ProcessResult listed = run(homeB, {QStringLiteral("list"), QStringLiteral("--peer"), nameA});
        // Fatal, because without a list there is no group whose uuid the request below could name.
        ASSERT_EQ(listed.exitCode, 0) << listed.err.constData();
        const QJsonArray groups = QJsonDocument::fromJson(listed.out).array();
        ASSERT_FALSE(groups.isEmpty());
        const QString uuid = groups.first().toObject().value(QStringLiteral("uuidString")).toString();

        const qstest::ProcessResult requested = run(homeB,
            {QStringLiteral("request"), QStringLiteral("--peer"), nameA, QStringLiteral("--group"), uuid,
                QStringLiteral("--accept"), QStringLiteral("--name"), QStringLiteral("Device B")});
        // By now the request command has ended. A's line has waited in its output, so reading it
        // late loses nothing.
        const QJsonObject asked = event(deviceA, QStringLiteral("request"));
        EXPECT_EQ(asked.value(QStringLiteral("uuid")).toString(), uuid);
        // The asking device publishes beside A on this machine, under the name it was given.
        EXPECT_EQ(asked.value(QStringLiteral("serviceName")).toString(), QStringLiteral("Device B"));
        // The exit code tells the two answers apart: 0 when the group was added, 2 when the peer
        // denied it.
        if (answer == QStringLiteral("send")) {
            EXPECT_EQ(requested.exitCode, 0) << requested.out.constData() << requested.err.constData();
            EXPECT_TRUE(requested.out.contains("\"event\":\"added\""));
        } else {
            EXPECT_EQ(requested.exitCode, 2) << requested.out.constData() << requested.err.constData();
            EXPECT_TRUE(requested.out.contains("\"event\":\"denied\""));
        }
        // A must end in an orderly way on SIGTERM. Waiting for it also frees its home directory
        // and its name before the next round starts another process on the same ones.
        deviceA.sendSignal(SIGTERM);
        EXPECT_EQ(deviceA.wait(), 0);
    }
}

} // namespace
