// The general settings: each switch stored where its readers look, the layout row per keyboard language, the
// one-choice lists, and the wrench menu's pages (the Sync page reopens and follows "SyncMethod").

#include "qstouch/Classes/Settings/DXSettingsViewController.h"

#include "qstouch/Classes/Settings/DXSettingsAbout.h"
#include "qstouch/Classes/Settings/DXSettingsList.h"
#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementBanner.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementsCheck.h"
#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Switch.h"
#include "tests/ScopedDeployment.h"
#include "tests/TestSupport.h"
#include "tests/support/StoreLibrary.h"

#include <QDeadlineTimer>

#include <QLabel>

#include <gtest/gtest.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using ui::testing::pumpMainQueue;

// The app's own defaults, where settings used only on this device are kept.
platform::UserDefaults &standard()
{
    return platform::UserDefaults::standardUserDefaults();
}

// The suite named by the app group's ID. Each call makes a new object for that same suite, so a
// value set through one is read back through the next.
platform::UserDefaults group()
{
    return platform::UserDefaults(DXSettingsViewController::appGroupID());
}

// Notifications of settings changes, by object.
struct Posted
{
    // Records the key of each change posted while the object lives. The callback holds this, so a
    // Posted must stay where it was made and is best kept as a local of the step it watches.
    Posted()
    {
        token = platform::NotificationCenter::defaultCenter().addObserver(VLQSDefaultSettingsChangedNotification,
            [this](const platform::Notification &note) { objects << note.object.toString(); });
    }
    // Without this the centre would go on calling into an object that is gone.
    ~Posted() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    QStringList objects;
    platform::NotificationCenter::Token token;
};

// The settings screen inside a navigation controller in a window, for tests that need no fixture
// class. Despite its name it takes any idiom, so the tablet checks use it too.
struct PhoneSettings
{
    // The session is declared first and so exists before the settings screen is made by its member
    // initializer: the screen is created under the chosen idiom, not the default one.
    explicit PhoneSettings(Idiom idiom = Idiom::Phone)
        : session(idiom)
    {
        navigation = std::make_shared<ui::NavigationController>(settings);
        session.window().setRootViewController(navigation);
        pumpMainQueue();
    }
    // The screens go before the store they read is reset, and before the session, which as the
    // first member is destroyed last.
    ~PhoneSettings()
    {
        navigation.reset();
        settings.reset();
        qstest::resetStore();
    }
    // The row is scrolled into view and the queue pumped first, so that the cell asked for is one
    // on screen with its contents filled in.
    ui::TableViewCell *cell(int section, int row)
    {
        settings->tableView()->scrollToRow({section, row});
        pumpMainQueue();
        return settings->tableView()->cellForRow({section, row});
    }
    ui::testing::Session session;
    std::shared_ptr<DXSettingsViewController> settings = std::make_shared<DXSettingsViewController>();
    std::shared_ptr<ui::NavigationController> navigation;
};

TEST(DXSettingsViewControllerTest, EachSwitchIsStoredWhereItsReadersLook)
{
    // An empty library, so no stored setting hides the defaults checked first.
    qstest::installLibrary(qstest::store(), {});
    PhoneSettings screen;
    DXSettingsViewController &settings = *screen.settings;
    // Nothing stored: the store's switches and "Share Snippets" show on, the two device ones off.
    for (ui::Switch *on : {settings.ignoreCase(), settings.autoCaps(), settings.autoCorrection(),
             settings.playExpansionSound(), settings.keyboardClicks(), settings.firstLineSubject(),
             settings.shareSnippetsToOthers(), settings.expandImmediately()})
        EXPECT_TRUE(on->isOn()) << on->accessibleName().toStdString();
    // These two must be switched on by the user, so nothing stored has to read as off.
    EXPECT_FALSE(settings.bonjourGroupSending()->isOn());
    EXPECT_FALSE(settings.capitalKeyCaps()->isOn());

    // The three homes a switch can have: the synced snippet store, this device's own defaults, and
    // the suite of the app group. A value stored in the wrong one would never be seen by its
    // readers.
    enum class Where { Store, Standard, Group };
    struct Case
    {
        ui::Switch *control;
        QString key;
        Where where;
    };
    const Case cases[] = {
        {settings.ignoreCase(), "IgnoreCase", Where::Store},
        {settings.expandImmediately(), "ExpandImmediately", Where::Store},
        {settings.autoCaps(), "AutoCaps", Where::Store},
        {settings.autoCorrection(), "AutoCorrection", Where::Store},
        {settings.playExpansionSound(), "PlaySound", Where::Store},
        {settings.keyboardClicks(), "KeyboardClicks", Where::Store},
        {settings.firstLineSubject(), "FirstLineSubject", Where::Store},
        {settings.capitalKeyCaps(), "CapitalKeyCaps", Where::Group},
        {settings.bonjourGroupSending(), "BonjourSendEnabled", Where::Standard},
        {settings.shareSnippetsToOthers(), "ShareSnippetsEnabled", Where::Standard},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // New for each switch, so the list holds only the posts caused by this one.
        Posted posted;
        // The opposite of what is shown, so each round stores a real change: "IgnoreCase" goes
        // from on to false, "CapitalKeyCaps" from off to true.
        const bool on = !c.control->isOn();
        ui::testing::setSwitch(*c.control, on);
        // Store settings are written by queued work; both that queue and the main queue must run
        // dry before the value is read.
        qstest::store().waitForQueuedWork();
        pumpMainQueue();
        // Read for every kind of switch: for the store's own it must be the new value, for the
        // others it must not exist.
        const QVariant stored = qstest::store().settings().value(c.key);
        switch (c.where) {
        case Where::Store:
            EXPECT_EQ(stored, QVariant(on));
            // No defaults notification goes out for a store setting, and nothing may be left in
            // the device's defaults either.
            EXPECT_TRUE(posted.objects.isEmpty());
            EXPECT_FALSE(standard().objectForKey(c.key).isValid());
            break;
        case Where::Standard:
            EXPECT_EQ(standard().objectForKey(c.key), QVariant(on));
            EXPECT_EQ(posted.objects, QStringList {c.key});
            EXPECT_FALSE(stored.isValid());
            break;
        case Where::Group:
            EXPECT_EQ(group().objectForKey(c.key), QVariant(on));
            // A change in the group suite is announced in the same way as one in the standard
            // defaults, with the key as the object.
            EXPECT_EQ(posted.objects, QStringList {c.key});
            EXPECT_FALSE(stored.isValid());
            break;
        }
        // The switch keeps what the store now answers.
        EXPECT_EQ(c.control->isOn(), on);
    }
    // Expand Immediately off is the delimiter mode.
    EXPECT_EQ(qstest::store().expansionMode(), 1);
    ui::testing::saveScreenshot(QStringLiteral("settings-phone.png"));
}

TEST(DXSettingsViewControllerTest, SectionsPerDeviceAndTheLayoutRowPerKeyboardLanguage)
{
    struct Case
    {
        const char *name;
        QVariant language;
        QStringList layouts;
    };
    // A language with layouts offers its own name first where it has one, then the shared layouts
    // in an order that suits it; Polish has none of its own. An empty list means that the Layout
    // row is left out.
    const Case cases[] = {
        {"no keyboard", QVariant(), {}},
        {"a language without layouts", QStringLiteral("ja"), {}},
        {"German", QStringLiteral("de"), {"Deutsch", "QWERTZ", "QWERTY", "AZERTY"}},
        {"French", QStringLiteral("fr"), {"Français", "AZERTY", "QWERTY", "QWERTZ"}},
        {"Polish", QStringLiteral("pl"), {"QWERTY", "QWERTZ", "AZERTY"}},
    };
    qstest::installLibrary(qstest::store(), {});
    // Stored once before the loop, and read by the sorting row in every round.
    standard().setObject(QStringLiteral("By Label"), QStringLiteral("SortSnippets"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the screen is built, because the number of rows depends on it. An invalid
        // QVariant stands for no keyboard at all.
        group().setObject(c.language, QStringLiteral("CurrentKeyboard"));
        // Only the German key is filled, in every round, so French and Polish show whether a
        // choice leaks from one language to another.
        group().setObject(QStringLiteral("QWERTZ"), QStringLiteral("KeyboardLayout_de"));
        EXPECT_EQ(DXSettingsViewController::keyboardLayouts(), c.layouts);
        PhoneSettings screen;
        ui::TableView *table = screen.settings->tableView();
        ASSERT_EQ(table->numberOfSections(), 7);
        // Section 1 has five fixed rows and Layout comes sixth, at row 5: German gives 6 rows,
        // Japanese 5.
        EXPECT_EQ(table->numberOfRows(1), c.layouts.isEmpty() ? 5 : 6);
        if (!c.layouts.isEmpty()) {
            EXPECT_EQ(screen.cell(1, 5)->textLabel()->text(), QStringLiteral("Layout"));
            // German shows its stored QWERTZ; French and Polish have nothing stored and show an
            // empty detail, not a default.
            EXPECT_EQ(screen.cell(1, 5)->detailTextLabel()->text(),
                c.language == QStringLiteral("de") ? QStringLiteral("QWERTZ") : QString());
        }
        // Sync and sort rows show their details on phones.
        EXPECT_EQ(screen.cell(4, 0)->detailTextLabel()->text(), QStringLiteral("Not Syncing"));
        EXPECT_EQ(screen.cell(6, 0)->detailTextLabel()->text(), QStringLiteral("By Label"));
        // The base height of 40 is scaled with the current font, and a difference of one is
        // allowed for rounding.
        EXPECT_NEAR(table->rectForRow({0, 0}).height(), qsiphoneAppDelegate::sizeAdjustedForCurrentFont(40), 1);
    }
    // A stored value that isn't among the known sort orders is read as "None" instead of being
    // shown as it is.
    standard().setObject(QStringLiteral("By Size"), QStringLiteral("SortSnippets"));
    EXPECT_EQ(DXSettingsViewController::sortSnippets(), QStringLiteral("None"));

    // Tablets leave Sync and Display to the sheet's own pages.
    PhoneSettings tablet(Idiom::Tablet);
    // Two sections fewer than the 7 on a phone.
    EXPECT_EQ(tablet.settings->tableView()->numberOfSections(), 5);
    EXPECT_TRUE(tablet.settings->navigationItem().rightBarButtonItems().isEmpty());
}

TEST(DXSettingsViewControllerTest, TheLayoutListStoresInTheGroupSuiteAndPosts)
{
    qstest::installLibrary(qstest::store(), {});
    // Needed before the screen is made, or section 1 would have no row 5 to tap.
    group().setObject(QStringLiteral("fr"), QStringLiteral("CurrentKeyboard"));
    PhoneSettings screen;
    ASSERT_TRUE(ui::testing::tapRow(*screen.settings->tableView(), {1, 5}));
    pumpMainQueue();
    auto *list = dynamic_cast<DXSettingsList *>(screen.navigation->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->title(), QStringLiteral("Layout"));
    ui::TableView *table = list->tableView();
    ASSERT_EQ(table->numberOfRows(0), 4);
    // Lists the titles of all rows with a checkmark, so a comparison with one title also proves
    // that no other row is marked.
    const auto checked = [table] {
        QStringList marked;
        for (int row = 0; row < table->numberOfRows(0); ++row)
            if (table->cellForRow({0, row})->accessoryType() == ui::TableViewCell::AccessoryType::Checkmark)
                marked << table->cellForRow({0, row})->textLabel()->text();
        return marked;
    };
    // With nothing stored for French, no layout is marked, not even the first.
    EXPECT_TRUE(checked().isEmpty());
    // The second round taps the row that is already chosen: it must stay marked, be stored again
    // and post again, not switch the choice off.
    for (int round = 0; round < 2; ++round) {
        Posted posted;
        // Row 1 of the French list is AZERTY, after Français at row 0.
        ASSERT_TRUE(ui::testing::tapRow(*table, {0, 1}));
        pumpMainQueue();
        EXPECT_EQ(group().stringForKey(QStringLiteral("KeyboardLayout_fr")), QStringLiteral("AZERTY"));
        // The key belongs to the group suite alone; a copy in the standard defaults would be a
        // second value that could drift from the first.
        EXPECT_FALSE(standard().objectForKey(QStringLiteral("KeyboardLayout_fr")).isValid());
        EXPECT_EQ(checked(), QStringList {QStringLiteral("AZERTY")});
        EXPECT_EQ(posted.objects, QStringList {QStringLiteral("KeyboardLayout_fr")});
    }
    // Back on the settings, the row shows the choice; the toolbar stayed hidden throughout.
    screen.navigation->pop(false);
    // Gives the settings screen a chance to refresh the row now that it is on top again.
    pumpMainQueue();
    EXPECT_EQ(screen.cell(1, 5)->detailTextLabel()->text(), QStringLiteral("AZERTY"));
    EXPECT_TRUE(screen.navigation->isToolbarHidden());

    // A list of one value always marks it.
    auto single = std::make_shared<DXSettingsList>();
    // Nothing is stored under this name, so the mark comes from there being no other value to
    // choose.
    single->setPrefName(QStringLiteral("OnlyOne"), {QStringLiteral("Only")});
    screen.navigation->push(single, false);
    pumpMainQueue();
    EXPECT_EQ(single->tableView()->cellForRow({0, 0})->accessoryType(), ui::TableViewCell::AccessoryType::Checkmark);
}

// Shows the wrench menu from the app's top controller, so that opening, dismissing and reopening
// it go through the same calls as in the app.
class WrenchTest : public ::testing::Test
{
protected:
    // Each test calls this first, because the idiom must be settled before the controllers are
    // made: it decides how settings are shown and which rows they have.
    void start(Idiom idiom)
    {
        m_session = std::make_unique<ui::testing::Session>(idiom);
        m_top = std::make_shared<DXTopNavigationController>(nullptr, std::make_shared<ui::SplitViewController>());
        m_session->window().setRootViewController(m_top);
        m_top->showSnippets(nullptr);
        pumpMainQueue();
    }
    void TearDown() override
    {
        // Open sheets and popovers are dropped first, then the top controller, then the session
        // with its window, and the store last, when no screen reads it any more.
        VLPopoverAndSheetManager::resetForTesting();
        m_top.reset();
        m_session.reset();
        qstest::resetStore();
    }
    std::unique_ptr<ui::testing::Session> m_session;
    std::shared_ptr<DXTopNavigationController> m_top;
};

// Follows one tablet sheet through two page changes, a dismissal and a reopening, and then checks
// that its rows react to changes made elsewhere.
TEST_F(WrenchTest, TabletPagesStaySelectedAndSyncReopensFollowingItsMethod)
{
    start(Idiom::Tablet);
    m_top->showSettings(nullptr);
    pumpMainQueue();
    // Held as a shared pointer, so this menu stays valid even after the sheet is dismissed further
    // down.
    const auto wrench = m_top->wrenchViewCtrlr();
    ui::TableView *table = wrench->tableView();
    ASSERT_EQ(table->numberOfSections(), 3);
    EXPECT_EQ(table->numberOfRows(0), 3);
    EXPECT_EQ(table->numberOfRows(1), 7);
    EXPECT_EQ(table->numberOfRows(2), 4);

    // Sync, then Snippet Sorting: only the sorting row stays selected.
    ASSERT_TRUE(ui::testing::tapRowTitled(*table, QStringLiteral("Sync")));
    pumpMainQueue();
    EXPECT_EQ(wrench->selectedRowTagOrNil(), QStringLiteral("Sync"));
    ASSERT_TRUE(ui::testing::tapRowTitled(*table, QStringLiteral("Snippet Sorting")));
    pumpMainQueue();
    EXPECT_EQ(wrench->selectedRowTagOrNil(), QStringLiteral("SortSnippets"));
    // The table's own selection is compared as well as the remembered tag, since a Sync row still
    // highlighted would not show in the tag.
    EXPECT_EQ(table->indexPathsForSelectedRows(), (QList<ui::IndexPath> {{0, 2}}));

    // Sync chosen last: reopening the sheet shows the Sync page with its row selected.
    ASSERT_TRUE(ui::testing::tapRowTitled(*table, QStringLiteral("Sync")));
    pumpMainQueue();
    m_top->dismissIPadModalView(nullptr);
    pumpMainQueue();
    m_top->showSettings(nullptr);
    pumpMainQueue();
    // The detail side must already hold the Sync page without another tap: the last page is
    // remembered across the dismissal.
    EXPECT_NE(
        dynamic_cast<VLQSSyncViewController *>(m_top->iPadModalSplitCtrlr()->detailViewController().get()), nullptr);
    EXPECT_EQ(m_top->wrenchViewCtrlr()->selectedRowTagOrNil(), QStringLiteral("Sync"));

    // A change of the sync method refreshes the Sync row; of the sort order, the sorting row.
    ui::TableView *again = m_top->wrenchViewCtrlr()->tableView();
    // Both values are stored before anything is posted, because the rows read the defaults again
    // when the notification arrives. Posting first would show the old text.
    standard().setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
    standard().setObject(QStringLiteral("By Date Created"), QStringLiteral("SortSnippets"));
    auto &center = platform::NotificationCenter::defaultCenter();
    // The object names the changed key, which tells the menu which row to refresh.
    center.postNotification(VLQSDefaultSettingsChangedNotification, QStringLiteral("SyncMethod"));
    center.postNotification(VLQSDefaultSettingsChangedNotification, QStringLiteral("SortSnippets"));
    pumpMainQueue();
    EXPECT_EQ(again->cellForRow({0, 1})->detailTextLabel()->text(), QStringLiteral("Dropbox"));
    EXPECT_EQ(again->cellForRow({0, 2})->detailTextLabel()->text(), QStringLiteral("By Date Created"));
    ui::testing::saveScreenshot(QStringLiteral("settings-tablet.png"));
}

TEST_F(WrenchTest, SitePagesOpenOverHttpsAndTheAboutScreenCreditsComponents)
{
    start(Idiom::Phone);
    QList<QUrl> opened;
    // Catches the URLs that would otherwise open outside the app, and answers true as if the
    // opening had worked. It refers to the local list, so it must be removed before the test ends.
    DXTopNavigationController::setOpenerForTesting([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    // There may be no address for the site, in which case there is nothing to check; when there is
    // one it has to be https.
    const auto url = VLQSWrenchViewController::siteURL(QStringLiteral("/Quillspinner/touch/"));
    if (url) {
        EXPECT_EQ(url->scheme(), QStringLiteral("https"));
    }

    auto about = std::make_shared<DXSettingsAbout>();
    auto navigation = std::make_shared<ui::NavigationController>(about);
    m_top->present(navigation, false);
    pumpMainQueue();
    // A "%@" left in the text would mean that the version was never filled into its format.
    EXPECT_FALSE(about->versionLabel()->text().contains(QStringLiteral("%@")));
    ui::TableView *credits = about->tableViewCtlr()->tableView();
    EXPECT_GE(credits->numberOfRows(0), 3);
    ASSERT_TRUE(ui::testing::tapRowTitled(*credits, QStringLiteral("Qt")));
    pumpMainQueue();
    // Exactly one URL from one tap: the row neither opens twice nor does nothing.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
    ui::testing::saveScreenshot(QStringLiteral("about-phone.png"));
    // An empty function puts the normal opener back; the caught list goes out of scope right after
    // this.
    DXTopNavigationController::setOpenerForTesting({});
}

TEST_F(WrenchTest, ProductNotificationsListEveryEntryOfTheFeed)
{
    // The feed on a server of the test's own.
    qstest::Program server;
    // The body has three entries, the middle one only spaces; the checks at the end look for the
    // two with text, one on either side of it.
    ASSERT_TRUE(server.start(QStringLiteral(QS_PYTHON3), {QStringLiteral("-c"), QStringLiteral(R"(
import http.server
body = b'{"announcements": [{"text": "First news"}, {"text": "  "}, {"text": "Second news"}]}'
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)")}));
    // The port is printed once the server is bound, so after this line the feed can be fetched.
    const int port = server.readPort();
    ASSERT_GT(port, 0);
    // Points the feed at the local server before the menu is made, and for this test only: the
    // setting is undone when the object leaves scope.
    const qstest::ScopedDeployment deployment(
        {{VLQSAnnouncementsCheck::kFeedDeploymentKey, QStringLiteral("http://127.0.0.1:%1/feed.json").arg(port)}});
    start(Idiom::Phone);
    auto wrench = std::make_shared<VLQSWrenchViewController>();
    auto navigation = std::make_shared<ui::NavigationController>(wrench);
    m_top->present(navigation, false);
    pumpMainQueue();
    // A phone has 7 rows in the first section, where the tablet sheet has 3.
    ASSERT_EQ(wrench->tableView()->numberOfRows(0), 7);
    ASSERT_TRUE(ui::testing::tapRowTitled(*wrench->tableView(), QStringLiteral("Product Notifications")));
    const QDeadlineTimer deadline(20000);
    // Waits for the last entry, so the first is expected to be listed by then too.
    const auto listed = [] { return ui::testing::describeWindow().contains(QStringLiteral("Second news")); };
    while (!listed() && !deadline.hasExpired())
        pumpMainQueue();
    // Taken once, so both checks look at the same state and a failure prints exactly what was
    // searched.
    const QString shown = ui::testing::describeWindow();
    EXPECT_TRUE(shown.contains(QStringLiteral("row \"First news\""))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("row \"Second news\""))) << shown.toStdString();
}

} // namespace
