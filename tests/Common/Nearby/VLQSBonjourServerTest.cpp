/*
 * Sends hand-built byte sequences to a running server over loopback and checks the reply, the
 * notifications posted and the number of open connections. Small helpers build a request in
 * layers: a dictionary, its binary property list, then a four-byte length in front. The table of
 * wire cases uses them to vary one detail at a time. The later tests cover what spans several
 * requests: the library behind the group list, limits on size and connections, deadlines on a
 * fixed clock, and starting, stopping and publishing again.
 */
#include "NearbyTestSupport.h"

#include "tests/support/StoreLibrary.h"

#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Time/Clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qsnearby;

namespace {

// Has no length in front, so that malformed cases can pass another body to frame() themselves.
QByteArray body(const QVariantMap &request)
{
    return platform::PropertyList::writeBinary(request);
}

// The operation is inserted last and replaces a "_po" in `more`. request(1) gives the length of
// the encoded {"_po": 1} as four big-endian bytes, followed by that body.
QByteArray request(qint64 op, const QVariantMap &more = {})
{
    QVariantMap map = more;
    map.insert(QStringLiteral("_po"), op);
    return frame(body(map));
}

// A group the server accepts. with() and badSnippet() each change one value of an accepted shape,
// so that a refusal can be traced to that value.
QVariantMap goodGroup()
{
    return {{QStringLiteral("uuidString"), QStringLiteral("A1B2")}, {QStringLiteral("name"), QStringLiteral("Sent")},
        {QStringLiteral("snippetUUIDs"), QVariantList {QStringLiteral("S1")}},
        {QStringLiteral("snippetPlists"),
            QVariantList {QVariantMap {{QStringLiteral("uuidString"), QStringLiteral("S1")},
                {QStringLiteral("abbreviation"), QStringLiteral("xx")},
                {QStringLiteral("plainText"), QStringLiteral("text")}}}}};
}

// One chunk per byte, so even the four bytes of the length arrive one at a time.
QList<QByteArray> bytewise(const QByteArray &bytes)
{
    QList<QByteArray> chunks;
    for (const char c : bytes)
        chunks.append(QByteArray(1, c));
    return chunks;
}

// A plain socket connected to the port that says nothing.
int silentPeer(quint16 port)
{
    // The caller owns the descriptor and closes it. A refused connection gives -1, which
    // ListensOnTheConfiguredPortAndStopsForGood relies on to see that the port is closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A binary property list of `count` arrays, each holding a reference to object `next(i)`; the trailer may claim
// another object count.
QByteArray craftedArrays(quint32 count, const std::function<quint32(quint32)> &next, quint64 claimedCount = 0)
{
    // The function `next` decides the shape. With (i + 1) % 3 the objects refer 0, 1, 2 and back
    // to 0, a cycle; with min(i + 1, 99'999) they form a chain of 100,000 levels whose last array
    // holds itself.
    QByteArray bytes("bplist00");
    QList<quint32> offsets;
    for (quint32 i = 0; i < count; ++i) {
        offsets.append(quint32(bytes.size()));
        // In a binary property list 0xA1 marks an array of one element. With its four-byte
        // reference each object takes five bytes after the eight of the header, so object 0 starts
        // at 8 and object 1 at 13.
        bytes.append(char(0xA1));
        QByteArray ref(4, '\0');
        qToBigEndian<quint32>(next(i), ref.data());
        bytes.append(ref);
    }
    // The offset table follows the last object: for three arrays it starts at 8 + 3 * 5 = 23.
    const quint64 tableOffset = quint64(bytes.size());
    for (const quint32 offset : offsets) {
        QByteArray entry(4, '\0');
        qToBigEndian<quint32>(offset, entry.data());
        bytes.append(entry);
    }
    // The trailer is the last 32 bytes. Bytes 16 to 23 hold the index of the root object and stay
    // zero, which makes object 0 the root.
    QByteArray trailer(32, '\0');
    trailer[6] = 4; // offset size
    trailer[7] = 4; // reference size
    // Zero stands for the true count. Another value makes the trailer disagree with the objects
    // present, as when two arrays claim 2^40.
    qToBigEndian<quint64>(claimedCount ? claimedCount : count, trailer.data() + 8);
    qToBigEndian<quint64>(tableOffset, trailer.data() + 24);
    return bytes + trailer;
}

// One exchange and its expected outcome. `pause` spaces the chunks out so that they arrive as
// separate reads, and `shutdown` ends the sending side after the last chunk.
struct WireCase
{
    const char *name;
    QList<QByteArray> chunks;
    bool sharing;
    QByteArray reply; // hex; empty: closed without a reply
    QStringList posted;
    double pause = 0;
    bool shutdown = false;
};

class ServerWireTest : public ServerFixture, public ::testing::WithParamInterface<WireCase>
{ };

TEST_P(ServerWireTest, AnswersAsTheWireFormatSays)
{
    const WireCase &wire = GetParam();
    setSharing(wire.sharing);
    const auto server = startServer();
    const QJsonObject answer = sendRaw(server->port(), wire.chunks, wire.pause, wire.shutdown);
    // An empty string here means that the connection closed without any reply, which is how a
    // refused request ends.
    EXPECT_EQ(answer.value(QStringLiteral("reply")).toString().toLatin1(), wire.reply);
    // Gives a notification that should not come the time to come, before the names are compared.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(notes.names(), wire.posted);
    // Every case, refused or answered, must give its connection back; a leftover one would count
    // against the limit.
    EXPECT_TRUE(waitUntil([&] { return server->connectionsInFlight() == 0; }));
}

// insert() replaces the value already under the key, so the rest of the group stays acceptable.
QVariantMap with(const QString &key, const QVariant &value)
{
    QVariantMap group = goodGroup();
    group.insert(key, value);
    return group;
}

// Keeps a good uid and adds the one bad value, so the refusal cannot come from a snippet without a
// uid.
QVariantMap badSnippet(const QString &key, const QVariant &value)
{
    QVariantMap snippet {{QStringLiteral("uuidString"), QStringLiteral("S1")}};
    snippet.insert(key, value);
    return with(QStringLiteral("snippetPlists"), QVariantList {snippet});
}

// Takes any value and not only a map, because GroupNotADictionary sends a string in the group's
// place.
QByteArray sendGroup(const QVariant &group)
{
    return request(4, {{QStringLiteral("groupPlist"), group}});
}

// The names are written out instead of taken from the server's constants, so a changed
// notification name fails the table.
const QString kReceived = QStringLiteral("VLQSBonjourGroupReceived");
const QString kDenied = QStringLiteral("VLQSBonjourGroupDenied");
const QString kRequested = QStringLiteral("VLQSBonjourRequestGroup");
const QVariantMap kAsk {
    {QStringLiteral("uuid"), QStringLiteral("G")}, {QStringLiteral("serviceName"), QStringLiteral("Me")}};

// The reply "0d" is the single byte 0x0D, the acknowledgement. It does not mean that something was
// posted: RequestSharingOff and RequestWithoutServiceName are acknowledged without a notification.
// Sharing matters for requests only, since sent and denied groups are posted with it off.
// BodyCutShort sends ten bytes, the length and six of the body, and then shuts down, so the server
// cannot go on waiting for the rest. BytesPastTheLength shows that what follows the stated length
// does not spoil the request.
INSTANTIATE_TEST_SUITE_P(Requests, ServerWireTest,
    ::testing::Values(WireCase {"LengthZero", {QByteArray(4, '\0')}, true, "", {}},
        WireCase {"TwoByteFirstChunk", {request(1).left(2), request(1).mid(2)}, true, "0d", {}, 0.05},
        WireCase {"BodyOverManyWrites", bytewise(request(1)), true, "0d", {}, 0.002},
        WireCase {"BytesPastTheLength", {request(1) + QByteArray(5000, 'x')}, true, "0d", {}},
        WireCase {"BodyCutShort", {request(1).left(10)}, true, "", {}, 0, true},
        WireCase {"UnknownOperation", {request(7)}, true, "", {}},
        WireCase {"OperationAsString", {frame(body({{QStringLiteral("_po"), QStringLiteral("1")}}))}, true, "", {}},
        WireCase {"NotAPropertyList", {frame("hello, server")}, true, "", {}},
        WireCase {"NestedDeep", {frame(craftedArrays(100'000, [](quint32 i) { return qMin(i + 1, 99'999u); }))}, true,
            "", {}},
        WireCase {"CyclicReference", {frame(craftedArrays(3, [](quint32 i) { return (i + 1) % 3; }))}, true, "", {}},
        WireCase {"ClaimsHugeObjectCount",
            {frame(craftedArrays(
                2, [](quint32) { return 1u; }, quint64(1) << 40))},
            true, "", {}},
        WireCase {"RootNotADictionary", {frame(platform::PropertyList::writeBinary(QVariantList {1}))}, true, "", {}},
        WireCase {"RequestSharingOff", {request(3, kAsk)}, false, "0d", {}},
        WireCase {"RequestSharingOn", {request(3, kAsk)}, true, "0d", {kRequested}},
        WireCase {
            "RequestWithoutServiceName", {request(3, {{QStringLiteral("uuid"), QStringLiteral("G")}})}, true, "0d", {}},
        WireCase {"SendSharingOff", {sendGroup(goodGroup())}, false, "0d", {kReceived}},
        WireCase {
            "DenySharingOff", {request(5, {{QStringLiteral("uuid"), QStringLiteral("G")}})}, false, "0d", {kDenied}},
        WireCase {"DenyWithoutUID", {request(5)}, false, "", {}},
        WireCase {"GroupNotADictionary", {sendGroup(QStringLiteral("group"))}, true, "", {}},
        WireCase {"GroupWithoutUID", {sendGroup(with(QStringLiteral("uuidString"), QString()))}, true, "", {}},
        WireCase {"GroupUIDNotAString", {sendGroup(with(QStringLiteral("uuidString"), 12))}, true, "", {}},
        WireCase {"GroupNameNotAString", {sendGroup(with(QStringLiteral("name"), QVariantList {}))}, true, "", {}},
        WireCase {"GroupSnippetUIDsNotStrings",
            {sendGroup(with(QStringLiteral("snippetUUIDs"), QVariantList {qint64(1)}))}, true, "", {}},
        WireCase {"GroupSnippetsNotAList", {sendGroup(with(QStringLiteral("snippetPlists"), QStringLiteral("x")))},
            true, "", {}},
        WireCase {"GroupSnippetNotADictionary",
            {sendGroup(with(QStringLiteral("snippetPlists"), QVariantList {QStringLiteral("x")}))}, true, "", {}},
        WireCase {
            "SnippetTextNotAString", {sendGroup(badSnippet(QStringLiteral("plainText"), qint64(5)))}, true, "", {}},
        WireCase {"SnippetDateNotADate", {sendGroup(badSnippet(QStringLiteral("creationDate"), QStringLiteral("x")))},
            true, "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

using VLQSBonjourServerTest = ServerFixture;

TEST_F(VLQSBonjourServerTest, ReceivedGroupCarriesTheSendersAddress)
{
    const auto server = startServer();
    EXPECT_EQ(sendRaw(server->port(), {sendGroup(goodGroup())}).value(QStringLiteral("reply")).toString(),
        QStringLiteral("0d"));
    ASSERT_TRUE(waitUntil([&] { return notes.posted.size() == 1; }));
    // For a received group the object holds the sender's address and userInfo the group itself,
    // unchanged.
    EXPECT_EQ(notes.posted.first().object.toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(notes.posted.first().userInfo, goodGroup());
}

TEST_F(VLQSBonjourServerTest, ReceivedNameWithAControlCharacterIsCleanedWhenAdded)
{
    const auto server = startServer();
    QVariantMap group = goodGroup();
    // XML 1.0 does not allow U+0001, so a name that kept it would make the written property list
    // unreadable.
    group.insert(QStringLiteral("name"), QStringLiteral("Bad\u0001Name"));
    EXPECT_EQ(
        sendRaw(server->port(), {sendGroup(group)}).value(QStringLiteral("reply")).toString(), QStringLiteral("0d"));
    ASSERT_TRUE(waitUntil([&] { return notes.posted.size() == 1; }));
    const auto store = VLQSSnippetsController::snippetsController();
    QString added;
    store->read([&] {
        // The group is added inside a transaction that ends without a save, so it exists in memory
        // and the test writes no library.
        store->beginSettingsTransaction();
        added = store->addGroupFromPlist(notes.posted.first().userInfo);
        store->completeTransactionNoSave();
    });
    ASSERT_FALSE(added.isEmpty());
    const QString name = store->read([&] { return store->groupByUUID(added)->name(); });
    EXPECT_FALSE(name.contains(QChar(1)));
    // Only the part before the character is fixed; what takes the character's place is left open.
    EXPECT_TRUE(name.startsWith(QStringLiteral("Bad")));
    // What the store writes for the group reads back in another program.
    const QByteArray plist
        = store->read([&] { return platform::PropertyList::writeXml(store->groupByUUID(added)->plistWithSnippets()); });
    ASSERT_FALSE(plist.isEmpty());
    // Python's parser is strict about characters XML forbids, so a bad one would end the script
    // with an exit code other than 0.
    const qstest::ProcessResult read = qstest::runPython(
        QStringLiteral("import plistlib,sys; print(plistlib.loads(sys.stdin.buffer.read())['name'])"), plist);
    EXPECT_EQ(read.exitCode, 0) << read.err.constData();
    qstest::clearLibrary(*store);
}

TEST_F(VLQSBonjourServerTest, LengthOverTheLimitClosesThatConnectionOnly)
{
    const auto server = startServer();
    const quint16 port = server->port();
    QByteArray huge(4, '\0');
    // One more than the limit is the smallest length to be refused. Only three bytes of body
    // follow, so the server has to decide by the length alone and not wait for the rest.
    qToBigEndian<quint32>(VLQSBonjourServer::kMaxRequestLength + 1, huge.data());
    EXPECT_EQ(sendRaw(port, {huge + "xyz"}).value(QStringLiteral("reply")).toString(), QString());
    // The refusal must not touch the listener: it keeps its port and answers the next connection.
    EXPECT_EQ(server->port(), port);
    EXPECT_TRUE(server->isListening());
    EXPECT_EQ(sendRaw(port, {request(1)}).value(QStringLiteral("reply")).toString(), QStringLiteral("0d"));
}

TEST_F(VLQSBonjourServerTest, GroupListFollowsTheLibraryWhileSharing)
{
    auto first = VLQSSnippetGroup::create();
    first->setValueForKey(QStringLiteral("UID-1"), QStringLiteral("uuidString"));
    first->setName(QStringLiteral("Erste"));
    auto second = VLQSSnippetGroup::create();
    second->setValueForKey(QStringLiteral("UID-2"), QStringLiteral("uuidString"));
    second->setName(QStringLiteral("Second \u00e9"));
    auto &store = *VLQSSnippetsController::snippetsController();
    qstest::installLibrary(store, {first, second});
    const auto server = startServer();

    // Set while the server is already running, and changed again below without a restart, so the
    // server has to look at the setting for each request.
    setSharing(true);
    const QJsonArray list = sendRaw(server->port(), {request(2)}).value(QStringLiteral("decoded")).toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toObject().value(QStringLiteral("uuidString")).toString(), QStringLiteral("UID-1"));
    EXPECT_EQ(list.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Erste"));
    // The accented letter checks that names outside ASCII survive the encoding, and the fixed
    // positions check that the library's order is kept.
    EXPECT_EQ(list.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Second \u00e9"));

    setSharing(false);
    const QJsonObject off = sendRaw(server->port(), {request(2)});
    // toArray() also gives an empty array for a missing value, so isArray() is needed to tell an
    // empty list from no reply.
    EXPECT_TRUE(off.value(QStringLiteral("decoded")).isArray());
    EXPECT_TRUE(off.value(QStringLiteral("decoded")).toArray().isEmpty());
    qstest::clearLibrary(store);
}

TEST_F(VLQSBonjourServerTest, GroupListBeforeALoadIsEmptyAndAsksForTheLoad)
{
    setSharing(true);
    const auto store = VLQSSnippetsController::snippetsController();
    // The test means something only with a store not loaded yet; an earlier load in this process
    // would hide what the request sets off.
    ASSERT_FALSE(store->haveSettingsLoaded());
    const auto server = startServer();
    const QJsonObject answer = sendRaw(server->port(), {request(2)});
    EXPECT_TRUE(answer.value(QStringLiteral("decoded")).isArray());
    EXPECT_TRUE(answer.value(QStringLiteral("decoded")).toArray().isEmpty());
    // The reply does not wait for the library. The request starts the load, which finishes later
    // while the loop turns.
    EXPECT_TRUE(waitUntil([&] { return store->haveSettingsLoaded(); }, 30000));
}

TEST_F(VLQSBonjourServerTest, SilentPeersNeitherBlockNorPileUp)
{
    const auto server = startServer();
    QList<int> silent;
    // Eight connections more than the limit, so the server has to drop some of them to stay within
    // it.
    for (int i = 0; i < VLQSBonjourServer::kMaxConnectionsInFlight + 8; ++i)
        silent.append(silentPeer(server->port()));
    EXPECT_TRUE(waitUntil([&] { return server->connectionsInFlight() == VLQSBonjourServer::kMaxConnectionsInFlight; }));
    // A talking peer displaces the longest idle one and is answered.
    EXPECT_EQ(sendRaw(server->port(), {request(1)}).value(QStringLiteral("reply")).toString(), QStringLiteral("0d"));
    EXPECT_LE(server->connectionsInFlight(), VLQSBonjourServer::kMaxConnectionsInFlight);
    for (const int fd : silent)
        ::close(fd);
    // Once the peers hang up, the server must notice it for each connection without waiting for a
    // deadline.
    EXPECT_TRUE(waitUntil([&] { return server->connectionsInFlight() == 0; }));
}

TEST_F(VLQSBonjourServerTest, SilentPeerIsClosedAtItsDeadline)
{
    // Fixed before the connection is made, so that its deadline is counted from this time.
    fixClock();
    const auto server = startServer();
    const int fd = silentPeer(server->port());
    ASSERT_TRUE(waitUntil([&] { return server->connectionsInFlight() == 1; }));
    // At 119 seconds the connection is still open and at 121 it is gone, so the deadline lies
    // between the two.
    platform::Clock::advanceForTesting(std::chrono::seconds(119));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(server->connectionsInFlight(), 1);
    platform::Clock::advanceForTesting(std::chrono::seconds(2));
    EXPECT_TRUE(waitUntil([&] { return server->connectionsInFlight() == 0; }));
    char byte = 0;
    // A result of 0 is an orderly close by the server, where an error would give -1. The call
    // blocks, so it comes after the count has dropped to zero.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    platform::Clock::setNowForTesting(QDateTime());
}

TEST_F(VLQSBonjourServerTest, ListensOnTheConfiguredPortAndStopsForGood)
{
    const int port = qstest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    // Stored before the server starts, since the port is chosen when listening begins.
    platform::UserDefaults::standardUserDefaults().setInteger(port, QStringLiteral("networkPort"));
    const auto server = startServer();
    EXPECT_EQ(server->port(), port);
    EXPECT_TRUE(server->isListening());
    // The name published is read back: the device's own, a second one on a collision.
    EXPECT_FALSE(server->netService()->name.isEmpty());

    VLQSBonjourServer::stopBonjourActivities();
    EXPECT_FALSE(server->isListening());
    // The stop has taken effect when the call returns: no loop runs in between, and a connection
    // is refused already.
    EXPECT_EQ(silentPeer(quint16(port)), -1);
    // `server` keeps the stopped object alive, so the new one cannot have the same address by
    // chance. The new one does not listen until it is started.
    EXPECT_NE(VLQSBonjourServer::bonjourServer(), server);
    EXPECT_FALSE(VLQSBonjourServer::bonjourServer()->isListening());
}

TEST_F(VLQSBonjourServerTest, PublishFailureRetriesTenSecondsLater)
{
    fixClock();
    // Only the first publication fails, so the retry can succeed. startServer() is not used below
    // because it expects the server to publish straight away.
    directory.failNextPublications(1, -72001);
    const auto server = VLQSBonjourServer::bonjourServer();
    server->startListening(this);
    // A failed publication also ends the listening, until the retry takes it up again.
    EXPECT_TRUE(waitUntil([&] { return !server->isListening(); }));
    // Nothing may happen at nine seconds; one second more completes the ten and sets off the
    // retry.
    platform::Clock::advanceForTesting(std::chrono::seconds(9));
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(server->didPublish());
    platform::Clock::advanceForTesting(std::chrono::seconds(1));
    EXPECT_TRUE(waitUntil([&] { return server->didPublish(); }));
    EXPECT_TRUE(server->isListening());
    platform::Clock::setNowForTesting(QDateTime());
}

TEST_F(VLQSBonjourServerTest, CollidingNamesBothPublish)
{
    // The name is taken before the server starts, so its publication meets the collision and gets
    // " #2" appended.
    directory.setForeignService(
        {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), platform::Device::name()}, 9);
    const auto server = startServer();
    EXPECT_EQ(server->netService()->name, platform::Device::name() + QStringLiteral(" #2"));
}

} // namespace

namespace {

TEST_F(VLQSBonjourServerTest, StartRightAfterAStopPublishesAgain)
{
    const auto server = startServer();
    // No event loop runs between stop and start, so whatever the stop has queued is still pending
    // when the new start begins.
    server->stopListening(this);
    server->startListening(this);
    ASSERT_TRUE(waitUntil([&] { return server->didPublish(); }));
    // Lets that late work run after the new publication. The state is checked again afterwards,
    // because it could otherwise take down the server just started.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(server->isListening());
    EXPECT_TRUE(server->didPublish());
    EXPECT_EQ(sendRaw(server->port(), {request(1)}).value(QStringLiteral("reply")).toString(), QStringLiteral("0d"));
}

} // namespace
