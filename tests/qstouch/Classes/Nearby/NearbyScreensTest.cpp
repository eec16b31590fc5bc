/*
 * Runs the screen that adds a group from a nearby device, and the browser that lists such devices,
 * against a simulated network. For the add screen a Python process plays the other device: the
 * directory maps a service to its port, the screen fetches the group list, a tapped row sends a
 * request, and the test answers by sending the group to this device's own server, from where it
 * reaches the library. The browser is mostly fed found and removed reports directly. Network
 * events need the event loop and timers need the session's fixed clock, so waiting goes through
 * settle(), which drives both.
 */
#include "tests/Common/Nearby/NearbyTestSupport.h"
#include "tests/support/StoreLibrary.h"

#include "qstouch/Classes/Nearby/BrowserViewController.h"
#include "qstouch/Classes/Nearby/DXAddViaBonjourViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"

using namespace qsnearby;
using Idiom = platform::Device::InterfaceIdiom;

namespace {

// Turns the event loop and moves the session's fixed clock in quarter seconds, so that network events and the
// polls both run, until `done` answers true.
bool settle(const std::function<bool()> &done, int steps = 400)
{
    // The condition is tested before each step and once more after the last, so a condition that
    // already holds costs no time and one met in the final step still counts. The default of 400
    // steps moves the clock by 100 seconds; these are not real seconds, as a step spends only
    // about 5 ms on events.
    for (int i = 0; i < steps && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ui::testing::advanceClock(0.25);
    }
    return done();
}

// The arguments are in the opposite order to the result: "phone" and "nearby-groups" give
// "nearby-groups-phone.png". The layout in the name keeps the two passes from overwriting each
// other's picture.
QString name(const char *idiomName, const char *screen)
{
    return QStringLiteral("%1-%2.png").arg(QString::fromLatin1(screen), QString::fromLatin1(idiomName));
}

// A nearby device offering "First" (G-1) and "Second" (G-2); it prints each request it gets.
struct Peer
{
    qstest::Program program;
    quint16 port = 0;

    explicit Peer(const QByteArray &groups)
    {
        // The groups go to the script as JSON on its command line, and the port is read back from
        // the running process, so it is known by the time the constructor returns and can be
        // entered in the directory.
        program.start(QStringLiteral(QS_PYTHON3), {peerScript(), QStringLiteral("peer"), QString::fromUtf8(groups)});
        port = quint16(program.readPort());
    }
    // The next request it got; the event loop and the clock go on meanwhile.
    QJsonObject request()
    {
        std::optional<QByteArray> line;
        settle([&] {
            // settle() calls this again after it has answered true, to form its own result.
            // Without the check that second call would read the next request and lose the one just
            // received.
            if (!line)
                line = program.readLine(5);
            return line.has_value();
        });
        // If no request came in time this gives an empty object, so the caller's comparisons fail
        // on missing values instead of crashing.
        return QJsonDocument::fromJson(line.value_or(QByteArray())).object();
    }
};

const QByteArray kTwoGroups = R"([{"uuidString": "G-1", "name": "First"}, {"uuidString": "G-2", "name": "Second"}])";

class NearbyScreensTest : public ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        VLQSSnippetsController::snippetsController()->setHaveSettingsLoaded(true);
    }
    void TearDown() override
    {
        // The library is emptied before the base fixture is taken down, so no group from one test
        // is found by the next.
        qstest::clearLibrary(*VLQSSnippetsController::snippetsController());
        ServerFixture::TearDown();
    }

    static void installGroup(const QString &uuid, const QString &groupName)
    {
        auto group = VLQSSnippetGroup::create();
        // Setting the identifier by key lets a test choose it, and so decide whether the group
        // clashes with one the peer offers: "MINE" does not, "G-1" does.
        group->setValueForKey(uuid, QStringLiteral("uuidString"));
        group->setName(groupName);
        qstest::installLibrary(*VLQSSnippetsController::snippetsController(), {group});
    }

    // Gives each group as "G-2=Second", in the store's order, so one comparison covers
    // identifiers, names, order and count. The names are collected inside read(), so they come
    // from one state of the store.
    static QStringList libraryGroups()
    {
        const auto store = VLQSSnippetsController::snippetsController();
        return store->read([&] {
            QStringList names;
            for (const auto &group : store->snippetGroups())
                names.append(group->uuidString() + QLatin1Char('=') + group->name());
            return names;
        });
    }

    // The add screen for the peer on top of a root screen: pushed on phones, in a presented form sheet on tablets.
    std::shared_ptr<DXAddViaBonjourViewController> openAddScreen(
        ui::testing::Session &session, Idiom idiom, quint16 port)
    {
        // The directory entry and the service on the screen are both set before the screen is
        // shown, because showing it starts the fetch that needs them.
        directory.setForeignService(peer(), port);
        auto screen = std::make_shared<DXAddViaBonjourViewController>();
        screen->setNetService(peer());
        root = std::make_shared<ui::ViewController>();
        rootNavigation = std::make_shared<ui::NavigationController>(root);
        session.window().setRootViewController(rootNavigation);
        if (idiom == Idiom::Phone) {
            rootNavigation->push(screen, false);
        } else {
            sheet = std::make_shared<ui::NavigationController>(screen);
            sheet->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
            rootNavigation->present(sheet, false);
        }
        // Lets the work queued by showing the screen run before the test looks at it.
        ui::testing::pumpMainQueue();
        return screen;
    }

    static platform::NetService peer()
    {
        return {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), QStringLiteral("Peer Tablet")};
    }

    // Answers the screen's request as the peer's user would: sends the group back to this device's own server.
    static void sendBack(const QVariantMap &group)
    {
        const auto own = VLQSBonjourServer::bonjourServer()->netService();
        // A failed ASSERT returns from this helper only, not from the test that called it, and
        // needs the function to return void.
        ASSERT_TRUE(own);
        const auto client = VLQSBonjourClient::bonjourClientWithNetService(*own);
        client->sendGroup(group);
        ASSERT_TRUE(settle([&] { return client->done(); }));
    }

    // Mirrors openAddScreen(): on a phone the stack holds the root and the add screen, so a size
    // of 1 means the screen was popped; on a tablet the sheet must no longer be presented.
    bool screenLeft(Idiom idiom) const
    {
        return idiom == Idiom::Phone ? rootNavigation->viewControllers().size() == 1
                                     : !rootNavigation->presentedViewController();
    }

    // Kept in the fixture so that screenLeft() can still ask the navigation controller after the
    // add screen has closed.
    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<ui::NavigationController> rootNavigation;
    std::shared_ptr<ui::NavigationController> sheet;
};

const struct
{
    const char *name;
    Idiom idiom;
} kIdioms[] = {{"phone", Idiom::Phone}, {"tablet", Idiom::Tablet}};

TEST_F(NearbyScreensTest, NewGroupIsAddedAndSelected)
{
    for (const auto &idiom : kIdioms) {
        SCOPED_TRACE(idiom.name);
        ui::testing::Session session(idiom.idiom);
        installGroup(QStringLiteral("MINE"), QStringLiteral("Mine"));
        // Filled by the observer below through a reference, so the observer must be removed before
        // this list goes out of scope at the end of the pass.
        QList<QVariantMap> notes;
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            VLQSSnippetsUpdatedNotification, [&](const platform::Notification &note) { notes.append(note.userInfo); });
        Peer device(kTwoGroups);
        const auto screen = openAddScreen(session, idiom.idiom, device.port);
        ASSERT_TRUE(settle([&] { return screen->groups().size() == 2; }));
        // The peer reports requests in order. This is the one made on opening the screen, and it
        // has to be taken here so that the next call returns the one caused by the tap.
        EXPECT_EQ(device.request().value(QStringLiteral("_po")).toInt(), 2);
        EXPECT_TRUE(screen->progressLabel()->isHidden());
        ui::testing::saveScreenshot(name(idiom.name, "nearby-groups"));

        ASSERT_TRUE(ui::testing::tapRowTitled(*screen->tableView(), QStringLiteral("Second")));
        EXPECT_FALSE(screen->progressLabel()->isHidden());
        EXPECT_EQ(screen->progressLabel()->text(), QStringLiteral("Loading group"));
        const QJsonObject asked = device.request();
        EXPECT_EQ(asked.value(QStringLiteral("_po")).toInt(), 3);
        EXPECT_EQ(asked.value(QStringLiteral("uuid")).toString(), QStringLiteral("G-2"));
        // The request names this device's own service, which is what lets the peer find the server
        // to send the group to.
        EXPECT_EQ(asked.value(QStringLiteral("serviceName")).toString(),
            VLQSBonjourServer::bonjourServer()->netService()->name);

        sendBack({{QStringLiteral("uuidString"), QStringLiteral("G-2")},
            {QStringLiteral("name"), QStringLiteral("Second")}});
        // Saving the group and leaving the screen may finish at different times, so both are
        // awaited before either is checked.
        ASSERT_TRUE(settle([&] { return libraryGroups().size() == 2 && screenLeft(idiom.idiom); }));
        EXPECT_EQ(libraryGroups(), (QStringList {QStringLiteral("MINE=Mine"), QStringLiteral("G-2=Second")}));
        ASSERT_TRUE(settle([&] { return !notes.isEmpty(); }));
        // Other updates may be announced before the add, so only the last note is checked for the
        // group to select.
        EXPECT_EQ(notes.last().value(kSnipNoteSelectGroup).toString(), QStringLiteral("G-2"));
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        qstest::clearLibrary(*VLQSSnippetsController::snippetsController());
    }
}

TEST_F(NearbyScreensTest, ExistingUIDAsksBeforeReplacing)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        ui::testing::Session session(Idiom::Phone);
        // The library already holds the identifier the peer offers under another name, which is
        // what brings up the question; the name then shows which version was kept.
        installGroup(QStringLiteral("G-1"), QStringLiteral("Old"));
        Peer device(kTwoGroups);
        const auto screen = openAddScreen(session, Idiom::Phone, device.port);
        ASSERT_TRUE(settle([&] { return screen->groups().size() == 2; }));
        ASSERT_TRUE(ui::testing::tapRowTitled(*screen->tableView(), QStringLiteral("First")));
        // Takes the list request off the queue; the next one is for the group.
        device.request();
        EXPECT_EQ(device.request().value(QStringLiteral("uuid")).toString(), QStringLiteral("G-1"));
        sendBack(
            {{QStringLiteral("uuidString"), QStringLiteral("G-1")}, {QStringLiteral("name"), QStringLiteral("New")}});
        ASSERT_TRUE(settle([] { return !ui::testing::topAlertButtons().isEmpty(); }));
        EXPECT_EQ(ui::testing::topAlertButtons(), (QStringList {QStringLiteral("Cancel"), QStringLiteral("Replace")}));
        ASSERT_TRUE(ui::testing::answerAlert(replace ? QStringLiteral("Replace") : QStringLiteral("Cancel")));
        ASSERT_TRUE(settle([&] { return screenLeft(Idiom::Phone); }));
        // A condition that never holds makes this a plain wait of 8 steps, or 2 seconds on the
        // session clock. It gives a late write time to arrive, so that after Cancel the old name
        // is known to have stayed.
        settle([] { return false; }, 8);
        EXPECT_EQ(libraryGroups(), QStringList {replace ? QStringLiteral("G-1=New") : QStringLiteral("G-1=Old")});
        qstest::clearLibrary(*VLQSSnippetsController::snippetsController());
    }
}

TEST_F(NearbyScreensTest, TapWhileBusyOnlyDeselects)
{
    ui::testing::Session session(Idiom::Phone);
    Peer device(kTwoGroups);
    const auto screen = openAddScreen(session, Idiom::Phone, device.port);
    ASSERT_TRUE(settle([&] { return screen->groups().size() == 2; }));
    device.request();
    ASSERT_TRUE(ui::testing::tapRowTitled(*screen->tableView(), QStringLiteral("First")));
    ASSERT_TRUE(ui::testing::tapRowTitled(*screen->tableView(), QStringLiteral("Second")));
    // The second tap must leave no row selected and must not replace the request under way: both
    // the peer and the controller still have G-1 only.
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());
    EXPECT_EQ(device.request().value(QStringLiteral("uuid")).toString(), QStringLiteral("G-1"));
    EXPECT_EQ(screen->bonjourController()->pendingRequest(), QStringLiteral("G-1"));
}

TEST_F(NearbyScreensTest, RefusalFailureAndEmptyList)
{
    const struct
    {
        const char *name;
        QByteArray offered;
        bool deny;
        QString alert;
    } cases[] = {
        {"refused", kTwoGroups, true, QStringLiteral("Group Request Denied")},
        {"empty", "[]", false, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Session session(Idiom::Phone);
        Peer device(c.offered);
        const auto screen = openAddScreen(session, Idiom::Phone, device.port);
        // The label hides once the list has arrived, even an empty one, so it marks the end of the
        // fetch for both cases, where waiting for rows would not.
        ASSERT_TRUE(settle([&] { return screen->progressLabel()->isHidden(); }));
        EXPECT_TRUE(ui::testing::topAlertTitle().isEmpty());
        // An empty list is not an error: there is no alert, the screen stays open and the table
        // has no rows.
        if (!c.deny) {
            EXPECT_EQ(screen->tableView()->numberOfRows(0), 0);
            continue;
        }
        ASSERT_TRUE(ui::testing::tapRowTitled(*screen->tableView(), QStringLiteral("First")));
        ASSERT_TRUE(settle([&] { return !screen->bonjourController()->pendingRequest() || notes.posted.isEmpty(); }));
        // The refusal is posted here as a notification carrying the group's identifier, in place
        // of an answer from the peer.
        platform::NotificationCenter::defaultCenter().postNotification(
            VLQSBonjourGroupDeniedNotification, QStringLiteral("G-1"));
        ASSERT_TRUE(settle([] { return !ui::testing::topAlertTitle().isEmpty(); }));
        EXPECT_EQ(ui::testing::topAlertTitle(), c.alert);
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        EXPECT_TRUE(settle([&] { return screenLeft(Idiom::Phone); }));
    }
}

TEST_F(NearbyScreensTest, UnreachableDeviceShowsTheFetchFailure)
{
    ui::testing::Session session(Idiom::Phone);
    // The directory gives a port on which nothing listens, so the service resolves but the
    // connection fails, and the alert comes without any tap.
    const auto screen = openAddScreen(session, Idiom::Phone, quint16(qstest::freeLoopbackPort()));
    ASSERT_TRUE(settle([] { return !ui::testing::topAlertTitle().isEmpty(); }));
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Failed"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    EXPECT_TRUE(settle([&] { return screenLeft(Idiom::Phone); }));
}

// The browser, fed reports directly: services it has not been told of stay unresolved until the test says.
struct Resolved : BrowserViewControllerDelegate
{
    // Records empty answers as well as services, so a test that compares the whole list also
    // notices an answer that should not have come.
    void browserViewControllerDidResolveInstance(
        BrowserViewController &, const std::optional<platform::NetService> &service) override
    {
        answers.append(service);
    }
    QList<std::optional<platform::NetService>> answers;
};

platform::NetService device(const QString &deviceName)
{
    return {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), deviceName};
}

// Asks the browser itself for each cell instead of reading what the table has on screen, so rows
// outside the visible area are included.
QStringList rows(BrowserViewController &browser)
{
    QStringList names;
    ui::TableView &table = *browser.tableView();
    for (int row = 0; row < table.numberOfRows(0); ++row)
        names.append(browser.cellForRow(table, {0, row})->textLabel()->text());
    return names;
}

class BrowserViewControllerTest : public NearbyScreensTest
{
protected:
    std::shared_ptr<BrowserViewController> openBrowser(ui::testing::Session &session)
    {
        auto browser = std::make_shared<BrowserViewController>(QStringLiteral("Quillspinner Devices"), true, false);
        browser->setDelegate(resolved);
        rootNavigation = std::make_shared<ui::NavigationController>(browser);
        session.window().setRootViewController(rootNavigation);
        ui::testing::pumpMainQueue();
        return browser;
    }
    // Owned by the fixture, so it outlives each browser and keeps its answers from one pass to the
    // next unless they are cleared.
    std::shared_ptr<Resolved> resolved = std::make_shared<Resolved>();
};

TEST_F(BrowserViewControllerTest, OwnEntryIsNeverARowAndBurstsSortOnce)
{
    ui::testing::Session session(Idiom::Phone);
    const auto browser = openBrowser(session);
    // The flag says whether more reports follow. Three arrive with true and the fourth with false,
    // and the count of 1 shows that sorting waited for the end of the burst.
    browser->foundService(device(QStringLiteral("Me")), true);
    browser->foundService(device(QStringLiteral("zeta")), true);
    browser->foundService(device(QStringLiteral("Alpha")), true);
    browser->foundService(device(QStringLiteral("beta")), false);
    EXPECT_EQ(browser->sortCount(), 1);
    // Even with time for any delayed update the table stays empty: until the own name is known,
    // "Me" could not be told from the other devices.
    ui::testing::advanceClock(3);
    EXPECT_TRUE(rows(*browser).isEmpty()) << "no rows before the own name is known";

    browser->setOwnName(QStringLiteral("Me"));
    ui::testing::advanceClock(1);
    EXPECT_EQ(rows(*browser), (QStringList {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("zeta")}));
    browser->foundService(device(QStringLiteral("Me")), false);
    EXPECT_FALSE(rows(*browser).contains(QStringLiteral("Me")));

    // A new own name takes effect without moving the clock: "zeta" leaves the rows and "Me"
    // returns, so the own entry is kept aside and not thrown away. "beta" before "Me" also shows
    // that the order ignores case, as capitals would otherwise come first.
    browser->setOwnName(QStringLiteral("zeta"));
    EXPECT_EQ(rows(*browser), (QStringList {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Me")}));
    browser->removedService(device(QStringLiteral("beta")), false);
    EXPECT_EQ(rows(*browser), (QStringList {QStringLiteral("Alpha"), QStringLiteral("Me")}));
}

TEST_F(BrowserViewControllerTest, SecondTapStopsTheFirstResolve)
{
    for (const auto &idiom : kIdioms) {
        SCOPED_TRACE(idiom.name);
        ui::testing::Session session(idiom.idiom);
        const auto browser = openBrowser(session);
        browser->setOwnName(QStringLiteral("Me"));
        browser->foundService(device(QStringLiteral("Kitchen iPad")), true);
        browser->foundService(device(QStringLiteral("Office Mac")), false);
        ui::testing::advanceClock(1);
        ASSERT_TRUE(ui::testing::tapRowTitled(*browser->tableView(), QStringLiteral("Kitchen iPad")));
        // The row shows its accessory only after the resolve has been running for a while, hence
        // the second on the clock. "Kitchen iPad" sorts first and so is row 0.
        ui::testing::advanceClock(1);
        EXPECT_TRUE(browser->tableView()->cellForRow({0, 0})->accessoryView());
        ui::testing::saveScreenshot(name(idiom.name, "nearby-browser"));

        ASSERT_TRUE(ui::testing::tapRowTitled(*browser->tableView(), QStringLiteral("Office Mac")));
        // Neither device has a directory entry yet, so both resolves would stay open; the second
        // tap must replace the first, and row 0 loses its accessory at once.
        EXPECT_EQ(browser->currentResolve(), device(QStringLiteral("Office Mac")));
        EXPECT_FALSE(browser->tableView()->cellForRow({0, 0})->accessoryView());

        // The first device coming up now is ignored; the second one's is passed on.
        directory.setForeignService(device(QStringLiteral("Kitchen iPad")), 1);
        directory.setForeignService(device(QStringLiteral("Office Mac")), 2);
        ASSERT_TRUE(settle([&] { return !resolved->answers.isEmpty(); }));
        // The whole list is compared, so an extra answer for the first device would fail the test
        // as well as a wrong one.
        EXPECT_EQ(
            resolved->answers, (QList<std::optional<platform::NetService>> {device(QStringLiteral("Office Mac"))}));
        EXPECT_FALSE(browser->currentResolve());
        // Both passes share the recorder and the directory. The answers are emptied and both
        // entries set to port 0, so the second pass does not start with the results of the first.
        resolved->answers.clear();
        directory.setForeignService(device(QStringLiteral("Kitchen iPad")), 0);
        directory.setForeignService(device(QStringLiteral("Office Mac")), 0);
    }
}

TEST_F(BrowserViewControllerTest, SearchListsPublishedDevicesButThisOne)
{
    ui::testing::Session session(Idiom::Phone);
    const auto server = startServer();
    directory.setForeignService(device(QStringLiteral("Peer")), 7);
    const auto browser = openBrowser(session);
    // Here the reports come from a real search. Type and domain are passed without their final
    // dots, while the services found carry them, as the comparison with device() at the end shows.
    ASSERT_TRUE(browser->searchForServicesOfType(QStringLiteral("_quillspinner._tcp"), QStringLiteral("local")));
    // The search finds this device's server too. Its name is taken from the running server, so the
    // browser can hold that entry back as its own and list only the peer.
    browser->setOwnName(server->netService()->name);
    ASSERT_TRUE(settle([&] { return rows(*browser) == QStringList {QStringLiteral("Peer")}; }));
    EXPECT_EQ(browser->ownEntry(), server->netService());
    ASSERT_TRUE(ui::testing::tapRowTitled(*browser->tableView(), QStringLiteral("Peer")));
    ASSERT_TRUE(settle([&] { return !resolved->answers.isEmpty(); }));
    EXPECT_EQ(resolved->answers.first(), device(QStringLiteral("Peer")));
}

} // namespace
