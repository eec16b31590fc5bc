// The group list on real files in the test home: the proxy file's names at once, the library's after the load,
// the rows' texts, opening a group or its information, editing, the toolbar, and a load that fails.

#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"
#include "qstouch/Classes/Snippets/VLQSGroupInfoViewController.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using platform::Device;
using ui::testing::advanceClock;
using ui::testing::pumpMainQueue;

QString home()
{
    return qEnvironmentVariable("QUILLSPINNER_HOME");
}

// One line per row: its text, detail text and accessibility label.
QString shownRows(ui::TableView &table)
{
    QStringList lines;
    for (int row = 0; row < table.numberOfRows(0); ++row) {
        table.scrollToRow({0, row});
        const ui::TableViewCell *cell = table.cellForRow({0, row});
        if (!cell) {
            lines.append(QStringLiteral("(no cell)"));
            continue;
        }
        lines.append(QStringLiteral("%1 | %2 | %3")
                         .arg(cell->textLabel()->text(), cell->detailTextLabel()->text(), cell->accessibleName()));
    }
    return lines.join(QLatin1Char('\n'));
}

class DXSnippetGroupViewControllerTest : public ::testing::TestWithParam<Device::InterfaceIdiom>
{
protected:
    DXSnippetGroupViewControllerTest()
        : m_session(GetParam())
    {
        forgetEverything();
    }

    ~DXSnippetGroupViewControllerTest() override
    {
        m_session.window().setRootViewController(nullptr);
        pumpMainQueue();
        // Loads started by the screen end before the next test's store reset.
        EXPECT_TRUE(qstest::waitUntil([] { return !qstest::store().readingSettings(); }));
        // A save the load armed runs now, not while the next test (or the process) ends.
        qstest::store().saveNowIfTimedSaveOutstandingThen({});
        forgetEverything();
        VLPopoverAndSheetManager::resetForTesting();
    }

    // As a process that never ran: no files, nothing loaded, no start location.
    static void forgetEverything()
    {
        qstest::resetStore();
        // The settings folder stays: the store made it once for the process.
        const QString folder = QFileInfo(qspeer::packageUnder(home())).path();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        DXSnippetGroupViewController::resetLoadedGroupsForTesting();
        // As after a launch that opened on the groups (a first launch on phones opens the notes).
        platform::UserDefaults::standardUserDefaults().setObject(
            QStringLiteral("GroupView"), QStringLiteral("startLocation"));
        platform::Assertion::resetForTesting();
    }

    // A package of `groups` groups named "Group <n>", those listed not expanding on this device.
    static void writeLibrary(int groups, const QStringList &nonExpanding = {})
    {
        auto &store = qstest::store();
        qspeer::installLibrary(store, groups, 1);
        if (!nonExpanding.isEmpty()) {
            store.exclusive(
                [&] { store.setValueForSetting(QVariant(nonExpanding), QStringLiteral("iOSNonExpandingGroups")); });
        }
        const platform::Error error = qspeer::writeWholePackage(store, qspeer::packageUnder(home()));
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        qstest::resetStore();
    }

    static void writeProxy(const QStringList &names, const QStringList &uids)
    {
        const QString path = qstest::store().groupsProxyURL().toLocalFile();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        platform::Error error;
        qstest::writeFile(path,
            platform::PropertyList::writeXml(
                QVariantMap {{QStringLiteral("groupsList"), names}, {QStringLiteral("groupUIDs"), uids}}, &error));
    }

    // The list at the root of a navigation controller in the window, which tells it when the user goes back; it
    // appears on a later turn.
    void showList()
    {
        m_list = std::make_shared<DXSnippetGroupViewController>();
        m_navigation = std::make_shared<VLQSNavigationController>(m_list);
        m_session.window().setRootViewController(m_navigation);
    }

    // Until the reads of the refreshes in flight are shown (a refresh may start another).
    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            pumpMainQueue();
            qstest::store().waitForQueuedWork();
        }
        pumpMainQueue();
    }

    // Until the store's load has ended and its refresh is shown.
    void finishLoading()
    {
        ASSERT_TRUE(qstest::waitUntil([] { return !qstest::store().readingSettings(); }));
        settle();
    }

    ui::TableView &table() { return *m_list->tableView(); }
    static bool isPad() { return GetParam() == Device::InterfaceIdiom::Tablet; }

    ui::testing::Session m_session;
    std::shared_ptr<DXSnippetGroupViewController> m_list;
    std::shared_ptr<ui::NavigationController> m_navigation;
};

TEST_P(DXSnippetGroupViewControllerTest, WithoutAProxyFileTheListStaysEmptyUntilTheDefaultsLoad)
{
    showList();
    ASSERT_TRUE(qstest::waitUntil([&] { return m_list->isViewLoaded() && m_list->isShown(); }));
    EXPECT_EQ(table().numberOfRows(0), 0);
    EXPECT_FALSE(m_list->groupsProxy().has_value());

    finishLoading();
    EXPECT_TRUE(DXSnippetGroupViewController::loadedGroups());
    EXPECT_EQ(shownRows(table()),
        "Dates and Times |  | Snippet group Dates and Times\nSignatures |  | Snippet group Signatures\n"
        "Typing Helpers |  | Snippet group Typing Helpers");
    EXPECT_EQ(m_list->groupUIDsProxy().value_or(QStringList()).value(1), qstest::store_tests::kSignaturesUID);
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("startLocation")),
        QStringLiteral("GroupView"));
    EXPECT_EQ(platform::Assertion::failureCount(), 0) << platform::Assertion::lastMessage().toStdString();
}

TEST_P(DXSnippetGroupViewControllerTest, TheProxyNamesShowFirstAndTheLibrarysReplaceThem)
{
    writeLibrary(3, {qspeer::groupUID(1)});
    // As written when the application last went to the background: one group fewer, one name since changed.
    writeProxy({"Group 0", "Old name"}, {qspeer::groupUID(0), qspeer::groupUID(1)});
    showList();
    ASSERT_TRUE(qstest::waitUntil([&] { return m_list->groupsProxy().has_value(); }));
    // The proxy carries no flags.
    EXPECT_EQ(shownRows(table()), "Group 0 |  | \nOld name |  | ");

    finishLoading();
    const QString loaded = "Group 0 |  | Snippet group Group 0\n"
                           "Group 1 | (iOS expansion disabled) | Non-expanding group Group 1\n"
                           "Group 2 |  | Snippet group Group 2";
    EXPECT_EQ(shownRows(table()), loaded);

    // Back from a snippet list: the proxy's names again at once, then the library's; the delayed load changes
    // nothing further.
    ASSERT_TRUE(ui::testing::tapRow(table(), {0, 2}));
    pumpMainQueue();
    ASSERT_EQ(m_navigation->viewControllers().size(), 2);
    m_navigation->pop(false);
    EXPECT_EQ(m_list->groupsProxy().value_or(QStringList()).join(','), "Group 0,Old name");
    settle();
    EXPECT_EQ(shownRows(table()), loaded);
    advanceClock(0.2);
    settle();
    EXPECT_EQ(shownRows(table()), loaded);
    EXPECT_FALSE(table().indexPathForSelectedRow().has_value());
}

TEST_P(DXSnippetGroupViewControllerTest, OpeningAGroupAndItsInformation)
{
    writeLibrary(2);
    showList();
    finishLoading();
    ASSERT_EQ(table().numberOfRows(0), 2);

    // Editing: neither a tap nor the detail button opens anything, whatever route the call takes.
    m_list->setEditing(true, false);
    EXPECT_TRUE(table().isEditing());
    ui::testing::tapRow(table(), {0, 1});
    ui::testing::tapAccessory(table(), {0, 1});
    m_list->didSelectRow(table(), {0, 1});
    m_list->accessoryButtonTapped(table(), {0, 1});
    pumpMainQueue();
    EXPECT_EQ(m_navigation->viewControllers().size(), 1);
    EXPECT_EQ(m_list->presentedViewController(), nullptr);
    m_list->setEditing(false, false);
    EXPECT_FALSE(table().isEditing());

    // A row opens its group's snippet list; on tablets the list's title is blank meanwhile.
    ASSERT_TRUE(ui::testing::tapRow(table(), {0, 1}));
    pumpMainQueue();
    ASSERT_EQ(m_navigation->viewControllers().size(), 2);
    const auto snippets = dynamic_cast<DXSnippetListViewController *>(m_navigation->topViewController());
    ASSERT_TRUE(snippets);
    EXPECT_EQ(snippets->uuidString(), qspeer::groupUID(1));
    EXPECT_EQ(snippets->title(), QStringLiteral("Group 1"));
    EXPECT_TRUE(m_list->navigationItem().title().isEmpty());
    m_navigation->pop(false);
    // Back on screen the list refreshes: its rows are there again once the refresh's read is shown.
    settle();
    EXPECT_EQ(m_list->navigationItem().title(), isPad() ? QStringLiteral("Groups") : QString());
    EXPECT_EQ(m_list->title(), QStringLiteral("Groups"));

    // The detail button: a form sheet with Done on tablets, pushed with its Edit button on phones; Done closes it.
    ASSERT_TRUE(ui::testing::tapAccessory(table(), {0, 0}));
    pumpMainQueue();
    VLQSGroupInfoViewController *info = nullptr;
    const auto expectGroup0 = [](const VLQSGroupInfoViewController &screen) {
        EXPECT_EQ(screen.editingGroupID(), qspeer::groupUID(0));
        EXPECT_EQ(screen.title(), QStringLiteral("Group 0"));
    };
    if (isPad()) {
        auto *sheet = dynamic_cast<ui::NavigationController *>(m_list->presentedViewController());
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->modalPresentationStyle(), ui::ViewController::ModalPresentationStyle::FormSheet);
        EXPECT_FALSE(sheet->navigationBar()->isTranslucent());
        info = dynamic_cast<VLQSGroupInfoViewController *>(sheet->topViewController());
        ASSERT_TRUE(info);
        EXPECT_EQ(
            info->navigationItem().rightBarButtonItems().value(0).systemItem(), ui::BarButtonItem::SystemItem::Done);
        expectGroup0(*info);
        ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("done")));
    } else {
        ASSERT_EQ(m_navigation->viewControllers().size(), 2);
        info = dynamic_cast<VLQSGroupInfoViewController *>(m_navigation->topViewController());
        ASSERT_TRUE(info);
        // A tall phone in portrait opens the name for editing at once: the Edit item shows Done.
        EXPECT_EQ(info->navigationItem().rightBarButtonItems().value(0).title(), QStringLiteral("Done"));
        expectGroup0(*info);
        info->doneAction(nullptr);
    }
    pumpMainQueue();
    EXPECT_EQ(m_list->presentedViewController(), nullptr);
    EXPECT_EQ(m_navigation->viewControllers().size(), 1);

    // A row outside the lists is a programming error that opens nothing.
    m_list->didSelectRow(table(), {0, 5});
    EXPECT_EQ(platform::Assertion::lastMessage(), QStringLiteral("Trying to access out-of-bounds group row"));
    pumpMainQueue();
    EXPECT_EQ(m_navigation->viewControllers().size(), 1);
}

TEST_P(DXSnippetGroupViewControllerTest, TheToolbarAndHelpClosingWhatIsUp)
{
    showList();
    finishLoading();
    QStringList items;
    for (const ui::BarButtonItem &item : m_list->toolbarItems())
        items.append(item.systemItem() == ui::BarButtonItem::SystemItem::None
                ? item.accessibilityLabel()
                : ui::BarButtonItem::systemItemName(item.systemItem()));
    EXPECT_EQ(items,
        isPad() ? QStringList({"flexibleSpace", "add"})
                : QStringList({"Settings", "fixedSpace", "Help", "flexibleSpace", "add"}));
    ASSERT_TRUE(m_list->actionButton().has_value());
    EXPECT_FALSE(m_navigation->toolbar()->isHidden());
    EXPECT_EQ(m_list->navigationItem().rightBarButtonItems().value(0).title(), QStringLiteral("Edit"));

    // Help first closes every sheet and alert (tablets have no Help: calling it is a programming error).
    auto alert = ui::AlertView::make(QStringLiteral("Up"), QString(), {}, QStringLiteral("OK"));
    VLPopoverAndSheetManager::showAlertView(alert, QStringLiteral("test alert"));
    pumpMainQueue();
    ASSERT_EQ(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(), QStringLiteral("test alert"));
    if (isPad()) {
        m_list->showHelp(nullptr);
    } else {
        const QList<ui::BarButtonItem> toolbar = m_list->toolbarItems();
        const auto help = std::find_if(toolbar.cbegin(), toolbar.cend(),
            [](const ui::BarButtonItem &item) { return item.accessibilityLabel() == QStringLiteral("Help"); });
        ASSERT_NE(help, toolbar.cend());
        ASSERT_TRUE(help->trigger());
    }
    pumpMainQueue();
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty());
    EXPECT_EQ(platform::Assertion::failureCount(), isPad() ? 1 : 0);
}

TEST_P(DXSnippetGroupViewControllerTest, AFailedLoadLeavesTheListUsable)
{
    writeLibrary(2);
    writeProxy({"Group 0", "Group 1"}, {qspeer::groupUID(0), qspeer::groupUID(1)});
    const QString package = qspeer::packageUnder(home());
    // Past reading: the index and every group file.
    const QStringList files
        = QDir(package).entryList({QStringLiteral("index_*"), QStringLiteral("group_*")}, QDir::Files);
    ASSERT_FALSE(files.filter(QStringLiteral("index_")).isEmpty());
    for (const QString &file : files)
        qstest::writeFile(package + QLatin1Char('/') + file, "<?xml version=\"1.0\"?><plist><dict><key>");

    showList();
    finishLoading();
    EXPECT_FALSE(qstest::store().haveSettingsLoaded());
    EXPECT_TRUE(DXSnippetGroupViewController::loadedGroups());
    EXPECT_EQ(table().numberOfRows(0), 0);
    // Editing still switches, and the Add button is there.
    ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Edit")));
    EXPECT_TRUE(table().isEditing());
    EXPECT_TRUE(m_list->actionButton().has_value());
    // The proxy's delayed load tries again; mended, the library shows.
    m_list->setEditing(false, false);
    QDir(package).removeRecursively();
    writeLibrary(2);
    advanceClock(0.2);
    finishLoading();
    EXPECT_EQ(table().numberOfRows(0), 2);
}

INSTANTIATE_TEST_SUITE_P(Idioms, DXSnippetGroupViewControllerTest,
    ::testing::Values(Device::InterfaceIdiom::Tablet, Device::InterfaceIdiom::Phone),
    [](const auto &info) { return info.param == Device::InterfaceIdiom::Tablet ? "Tablet" : "Phone"; });

} // namespace
