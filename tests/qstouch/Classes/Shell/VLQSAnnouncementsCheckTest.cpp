/*
 * Drives the launch's announcement check against a real HTTP server in a child process, and feeds
 * the parser literal JSON. A test names the feed through a scoped deployment value or hands over
 * its URL, pumps the main queue until the fetch reports its end, then looks for the banner in the
 * window's overlay layer. The date of the last fetch is kept in the process-wide user defaults, so
 * it carries over from one check object to the next and has to be cleared around each test. Time
 * is advanced by hand, which lets the tests stand exactly on the fifteen-second and one-day
 * limits.
 */
#include "qstouch/Classes/Shell/VLQSAnnouncementsCheck.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUColors.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementBanner.h"
#include "qstouch/Classes/Shell/VLQSNotificationsController.h"
#include "tests/ScopedDeployment.h"
#include "tests/TestSupport.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// An HTTP server on 127.0.0.1 answering each path with the status and body given in its routes (404 elsewhere);
// it prints "PORT <n>", then "GET <path>" for each request.
const char *const kServer = R"(
import http.server, json, sys
routes = json.loads(sys.argv[1])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + self.path, flush=True)
        status, body = routes.get(self.path, [404, ""])
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// The blank first entry has to be passed over, and the tags in the second have to come through
// unchanged. The failing route sends this same body with status 500, so there the status alone is
// the reason to show nothing.
const QString kFeed
    = QStringLiteral(R"({"announcements": [{"text": "  "}, {"text": "Version 3 is here <b>now</b>"}]})");

// Owns the child process that runs kServer and talks to it through its output lines. start() must
// have succeeded before url() is used, as the port is 0 until then.
class FeedServer
{
public:
    bool start()
    {
        // A path left out here, such as /missing.json, gets the server's 404 with an empty body.
        const QJsonObject routes {
            {QStringLiteral("/feed.json"), QJsonArray {200, kFeed}},
            {QStringLiteral("/empty.json"), QJsonArray {200, QStringLiteral(R"({"announcements": []})")}},
            {QStringLiteral("/broken.json"), QJsonArray {200, QStringLiteral("{\"announcements\": [")}},
            {QStringLiteral("/failing.json"), QJsonArray {500, kFeed}},
        };
        // With -c, Python takes the script from the command line, and the JSON after it becomes
        // sys.argv[1].
        if (!m_program.start(QStringLiteral(QS_PYTHON3),
                {QStringLiteral("-c"), QString::fromUtf8(kServer),
                    QString::fromUtf8(QJsonDocument(routes).toJson(QJsonDocument::Compact))}))
            return false;
        // The server binds port 0, so the system picks a free one and tests running side by side
        // don't collide. The port line is printed before any request is served, so it must be read
        // here, ahead of the lines requests() expects.
        m_port = m_program.readPort();
        return m_port > 0;
    }
    // The path must begin with a slash, because it is put straight after the port.
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    // The paths requested since the last call.
    QStringList requests()
    {
        QStringList paths;
        // The server prints and flushes a request before it answers, so once a fetch has been
        // answered its line is already on the way. mid(4) drops the method and the space: "GET
        // /feed.json" becomes "/feed.json".
        while (const std::optional<QByteArray> line = m_program.readLine(50))
            paths << QString::fromUtf8(line->mid(4));
        return paths;
    }

private:
    qstest::Program m_program;
    int m_port = 0;
};

// Runs the main queue until `done`; false when it is not within the time.
bool waitFor(const bool &done, int timeoutMs = 20000)
{
    // `done` is taken by reference because a callback run by the pump sets it while this loop is
    // going.
    const QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        ui::testing::pumpMainQueue();
    // Returning the flag and not the state of the deadline lets work that ends in the very last
    // pump still count.
    return done;
}

// Clears the stored fetch date before and after each test, so that each one starts as if nothing
// had ever been fetched, whatever ran before it.
class VLQSAnnouncementsCheckTest : public ::testing::Test
{
protected:
    void SetUp() override { defaults().removeObjectForKey(kVLQSLastFetchedNotificationsKey); }
    void TearDown() override { defaults().removeObjectForKey(kVLQSLastFetchedNotificationsKey); }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }
    QWidget *host() { return m_session.window().overlayLayer(); }
    // Searches the whole tree under the layer and gives null when there is none. A banner that was
    // merely hidden would still be found, so a null result means it has left the layer.
    VLQSAnnouncementBanner *bannerOnScreen() { return host()->findChild<VLQSAnnouncementBanner *>(); }

    // Runs the launch's check and waits for its fetch to end; false when none started.
    bool check(VLQSAnnouncementsCheck &announcements)
    {
        bool ended = false;
        if (!announcements.fetchIfDue(host(), [&ended] { ended = true; }))
            return false;
        // An ASSERT can't be used here, since it returns without a value and this function returns
        // a bool.
        EXPECT_TRUE(waitFor(ended));
        return true;
    }

    ui::testing::Session m_session;
};

TEST_F(VLQSAnnouncementsCheckTest, OnceADayTheFeedsAnnouncementShowsAsABlueStripForFifteenSeconds)
{
    FeedServer server;
    ASSERT_TRUE(server.start());
    // Made after the server has started, since the address contains its port. It stays in force to
    // the end of the test because the second launch below reads it too.
    const qstest::ScopedDeployment deployment(
        {{VLQSAnnouncementsCheck::kFeedDeploymentKey, server.url(QStringLiteral("/feed.json"))}});
    VLQSAnnouncementsCheck announcements;

    ASSERT_TRUE(check(announcements));
    EXPECT_EQ(server.requests(), QStringList {QStringLiteral("/feed.json")});
    VLQSAnnouncementBanner *banner = bannerOnScreen();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(announcements.banner(), banner);
    // The feed's markup is shown as text.
    EXPECT_EQ(banner->text(), QStringLiteral("Version 3 is here <b>now</b>"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(banner->width(), host()->width());
    const QImage image = ui::testing::snapshot();
    // The strip begins at (0, 0), so this pixel lies just inside its corner and shows the
    // background colour.
    EXPECT_EQ(image.pixelColor(2, 2), kru_blue().toQColor());
    EXPECT_TRUE(ui::testing::saveScreenshot(QStringLiteral("announcement-banner.png")));

    // The same day asks for nothing.
    EXPECT_FALSE(check(announcements));
    // 14.9 s leaves the banner up, and the further 0.1 s brings the total to the fifteen seconds
    // at which it goes.
    ui::testing::advanceClock(14.9);
    EXPECT_NE(bannerOnScreen(), nullptr);
    ui::testing::advanceClock(0.1);
    EXPECT_EQ(bannerOnScreen(), nullptr);
    EXPECT_EQ(announcements.banner(), nullptr);

    // A day after the fetch is not yet more than a day.
    platform::Clock::advanceForTesting(qint64(86400 - 15) * 1000);
    // The banner took 15 s and the clock then moved 86385 s, given in milliseconds, so exactly
    // 86400 s have passed since the fetch.
    EXPECT_FALSE(check(announcements));
    // Covers both refused checks, as the list was last emptied right after the first fetch.
    EXPECT_EQ(server.requests(), QStringList());

    // More than a day after the last fetch, the next launch fetches again.
    platform::Clock::advanceForTesting(1);
    // A new object stands for the new launch; what it knows of the earlier fetch comes from the
    // user defaults. One millisecond past the day is enough to make it due.
    VLQSAnnouncementsCheck nextLaunch;
    EXPECT_TRUE(check(nextLaunch));
    EXPECT_EQ(server.requests(), QStringList {QStringLiteral("/feed.json")});
    EXPECT_NE(bannerOnScreen(), nullptr);
}

TEST_F(VLQSAnnouncementsCheckTest, FeedsWithoutAnAnnouncementOrThatFailShowNothing)
{
    FeedServer server;
    ASSERT_TRUE(server.start());
    // A port nobody listens on any more.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read while the probe still listens, because a closed QTcpServer reports port 0.
    const QString down = QStringLiteral("http://127.0.0.1:%1/feed.json").arg(probe.serverPort());
    probe.close();

    // In order: no connection, a valid feed without entries, JSON that is cut off, a good body
    // under status 500, and a 404.
    for (const QString &url :
        {down, server.url(QStringLiteral("/empty.json")), server.url(QStringLiteral("/broken.json")),
            server.url(QStringLiteral("/failing.json")), server.url(QStringLiteral("/missing.json"))}) {
        SCOPED_TRACE(url.toStdString());
        bool ended = false;
        VLQSAnnouncementsCheck announcements;
        // Called directly because fetchIfDue would start one fetch a day, and a failed one counts
        // as well, so the later addresses would never be tried.
        announcements.fetchAndShow(QUrl(url), host(), [&ended] { ended = true; });
        ASSERT_TRUE(waitFor(ended));
        EXPECT_EQ(bannerOnScreen(), nullptr);
        // Runs past the time a banner would stay, so one that came late would be noticed as well.
        ui::testing::advanceClock(15);
        EXPECT_EQ(bannerOnScreen(), nullptr);
    }
}

TEST_F(VLQSAnnouncementsCheckTest, AServerThatIsDownStillUsesUpTheDay)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const qstest::ScopedDeployment deployment({{VLQSAnnouncementsCheck::kFeedDeploymentKey,
        QStringLiteral("http://127.0.0.1:%1/feed.json").arg(probe.serverPort())}});
    // Closed after its port has gone into the address, which leaves a well-formed URL that refuses
    // connections.
    probe.close();
    VLQSAnnouncementsCheck announcements;
    EXPECT_TRUE(check(announcements));
    EXPECT_EQ(bannerOnScreen(), nullptr);
    // The check above did start, so its date was stored although nothing answered. A server that
    // is down is therefore not asked again the same day.
    EXPECT_FALSE(check(announcements));
}

TEST_F(VLQSAnnouncementsCheckTest, WithoutAUsableFeedAddressNothingIsFetchedAndTheDayIsKept)
{
    // No key at all, a blank value, a scheme other than HTTP, a path without a host, and a
    // malformed host.
    const QVariantMap deployments[] = {
        {},
        {{VLQSAnnouncementsCheck::kFeedDeploymentKey, QStringLiteral("  ")}},
        {{VLQSAnnouncementsCheck::kFeedDeploymentKey, QStringLiteral("ftp://127.0.0.1/feed.json")}},
        {{VLQSAnnouncementsCheck::kFeedDeploymentKey, QStringLiteral("/feeds/feed.json")}},
        {{VLQSAnnouncementsCheck::kFeedDeploymentKey, QStringLiteral("http:// bad host/")}},
    };
    for (const QVariantMap &values : deployments) {
        SCOPED_TRACE(values.value(VLQSAnnouncementsCheck::kFeedDeploymentKey).toString().toStdString());
        const qstest::ScopedDeployment deployment(values);
        VLQSAnnouncementsCheck announcements;
        EXPECT_FALSE(announcements.feedURL());
        EXPECT_FALSE(announcements.fetchIfDue(host()));
        // A refused address must not store a date; otherwise a corrected one would have to wait a
        // day for its first fetch.
        EXPECT_FALSE(defaults().objectForKey(kVLQSLastFetchedNotificationsKey).isValid());
    }
}

TEST(VLQSAnnouncementsFeedTest, TheFirstNonEmptyTextIsTheAnnouncement)
{
    struct Case
    {
        const char *json;
        std::optional<QString> announcement;
        // True when the feed isn't an object with an "announcements" array. A well-formed feed
        // with nothing to show has no announcement either but is not refused, so the two need
        // separate fields.
        bool refused;
    };
    // Texts are trimmed, and entries that are no object, or whose text is missing, blank or no
    // string, are passed over without refusing the feed.
    const Case cases[] = {
        {R"({"announcements": [{"text": " Hello "}, {"text": "Later"}]})", QStringLiteral("Hello"), false},
        {R"({"announcements": [{"text": 3}, "text", {"title": "x"}, {"text": "Second"}]})", QStringLiteral("Second"),
            false},
        {R"({"announcements": []})", std::nullopt, false},
        {R"({"announcements": [{"text": ""}]})", std::nullopt, false},
        {R"({})", std::nullopt, true},
        {R"({"announcements": {"text": "x"}})", std::nullopt, true},
        {R"([{"text": "x"}])", std::nullopt, true},
        {R"({"announcements": [)", std::nullopt, true},
        {"", std::nullopt, true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.json);
        // Starts out non-empty so that a feed that is accepted has to clear the old message, not
        // just leave it alone.
        QString error = QStringLiteral("stale");
        EXPECT_EQ(VLQSAnnouncementsCheck::announcementFromFeed(test.json, &error), test.announcement);
        EXPECT_EQ(!error.isEmpty(), test.refused) << error.toStdString();
        // The list of every entry reads the same feeds: its first entry is the banner's.
        const std::optional<QStringList> all = VLQSAnnouncementsCheck::announcementsFromFeed(test.json);
        // No list means a refused feed, while an accepted feed without texts gives an empty list.
        EXPECT_EQ(!all, test.refused);
        if (all) {
            EXPECT_EQ(all->isEmpty() ? std::nullopt : std::optional<QString>(all->constFirst()), test.announcement);
        }
    }
    EXPECT_EQ(VLQSAnnouncementsCheck::announcementsFromFeed(kFeed.toUtf8()),
        QStringList {QStringLiteral("Version 3 is here <b>now</b>")});
    // The parentheses around the expected list keep the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(VLQSAnnouncementsCheck::announcementsFromFeed(R"({"announcements": [{"text": "a"}, {}, {"text": "b"}]})"),
        (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
}

} // namespace
