#pragma once

// A fixture for the snippet screens: the real application delegate in the layout of the parameter, over a library
// written to a fresh home as a package, with the helpers that reach the group list and read the files back.

#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/Services/Network/NetworkReachability.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace snippetscreens {

using ui::testing::pumpMainQueue;

struct SnippetSpec
{
    QString uid;
    QString abbreviation;
    QString text;
    QString label;
};

inline std::shared_ptr<VLQSSnippetGroup> makeGroup(
    const QString &uid, const QString &name, bool writable, const QList<SnippetSpec> &snippets)
{
    auto group = VLQSSnippetGroup::create();
    group->setValueForKey(uid, QStringLiteral("uuidString"));
    group->setName(name);
    group->setWritable(writable);
    for (const SnippetSpec &spec : snippets) {
        auto snippet = VLQSSnippet::create();
        snippet->setUuidString(spec.uid);
        snippet->setAbbreviation(spec.abbreviation);
        snippet->setPlainText(spec.text);
        if (!spec.label.isEmpty())
            snippet->setLabel(spec.label);
        snippet->setGroup(group);
        group->addSnippet(snippet);
    }
    return group;
}

inline QString home()
{
    return qEnvironmentVariable("QUILLSPINNER_HOME");
}

// The groups, in order, written to the test home as a package.
inline void writeLibrary(const QList<std::shared_ptr<VLQSSnippetGroup>> &groups)
{
    auto &store = qstest::store();
    QVariantList listing;
    for (const auto &group : groups)
        listing.append(
            QVariantMap {{QStringLiteral("name"), group->name()}, {QStringLiteral("uuidString"), group->UIDString()}});
    qstest::installLibrary(store, groups, QVariantMap {{QStringLiteral("groupsQS5"), listing}}, qstest::MarkLoaded::No);
    VLQSSnippetsControllerTesting::setIndexCleanFrom(store, 0);
    VLQSSnippetsControllerTesting::setStatisticsClean(store, 0);
    const platform::Error error = qspeer::writeWholePackage(store, qspeer::packageUnder(home()));
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    qstest::resetStore();
}

// The rows' titles, in order.
inline QStringList titles(ui::TableView &table)
{
    QStringList lines;
    for (int row = 0; row < table.numberOfRows(0); ++row) {
        table.scrollToRow({0, row});
        const ui::TableViewCell *cell = table.cellForRow({0, row});
        lines.append(cell ? cell->textLabel()->text() : QStringLiteral("(no cell)"));
    }
    return lines;
}

inline std::optional<int> rowTitled(ui::TableView &table, const QString &title)
{
    const qsizetype row = titles(table).indexOf(title);
    return row < 0 ? std::nullopt : std::optional<int>(int(row));
}

class SnippetScreensTest : public ::testing::TestWithParam<platform::Device::InterfaceIdiom>
{
protected:
    ~SnippetScreensTest() override
    {
        finish();
        // The store's file work may still use the test's file system: it goes once that work is done.
        qstest::store().fileQ().sync([] {});
        m_installer.reset();
        platform::NetworkReachability::setStatusForTesting(std::nullopt);
    }

    // A fresh home holding the groups as a package.
    static void prepare(const QList<std::shared_ptr<VLQSSnippetGroup>> &groups)
    {
        qstest::resetStore();
        const QString folder = QFileInfo(qspeer::packageUnder(home())).path();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        DXSnippetGroupViewController::resetLoadedGroupsForTesting();
        platform::Assertion::resetForTesting();
        platform::NetworkReachability::setStatusForTesting(platform::NetworkReachability::Status::ReachableViaWiFi);
        auto &defaults = platform::UserDefaults::standardUserDefaults();
        for (const char *key : {"SnippetGroupInListView", "firstLaunchGroups", "checked_for_quillSpinner",
                 "secondLaunch", "BonjourFirstTimer", "SortSnippets"})
            defaults.removeObjectForKey(QString::fromLatin1(key));
        writeLibrary(groups);
    }

    void finish()
    {
        if (!m_stage)
            return;
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        m_stage->session.window().setRootViewController(nullptr);
        pumpMainQueue();
        EXPECT_TRUE(qstest::waitUntil([] { return !qstest::store().readingSettings(); }));
        qstest::store().saveNowIfTimedSaveOutstandingThen({});
        settle();
        m_stage.reset();
    }

    // The application started as the user starts it, the library loaded.
    void launch(const QString &startLocation = QStringLiteral("GroupView"))
    {
        m_stage = std::make_unique<qstest::AppDelegateStage>(GetParam());
        if (!startLocation.isNull())
            qstest::AppDelegateStage::defaults().setObject(startLocation, QStringLiteral("startLocation"));
        // Tablets open on the groups; the introduction was seen.
        qstest::AppDelegateStage::defaults().setBool(true, QStringLiteral("iPadGroupsVsNotes"));
        qstest::AppDelegateStage::defaults().setBool(true, QStringLiteral("introFirstLaunch"));
        if (m_firstLaunch) {
            for (const char *key : {"firstLaunchGroups", "checked_for_quillSpinner", "secondLaunch"})
                qstest::AppDelegateStage::defaults().removeObjectForKey(QString::fromLatin1(key));
        }
        m_stage->launch();
        ASSERT_TRUE(qstest::waitUntil([] { return !qstest::store().readingSettings(); }));
        settle();
    }

    // Until the reads of the refreshes in flight are shown.
    static void settle()
    {
        for (int round = 0; round < 4; ++round) {
            pumpMainQueue();
            qstest::store().waitForQueuedWork();
        }
        pumpMainQueue();
    }

    static bool isPad() { return GetParam() == platform::Device::InterfaceIdiom::Tablet; }
    static QString suffix() { return isPad() ? QStringLiteral("-tablet.png") : QStringLiteral("-phone.png"); }
    static void shot(const QString &screen) { EXPECT_TRUE(ui::testing::saveScreenshotWithAlerts(screen + suffix())); }

    // The navigation controller that holds the group list.
    ui::NavigationController &groupsNavigation()
    {
        if (isPad())
            return dynamic_cast<ui::NavigationController &>(*m_stage->split->viewControllers().constFirst());
        return *m_stage->navigation;
    }
    DXSnippetGroupViewController &groupList()
    {
        return dynamic_cast<DXSnippetGroupViewController &>(*groupsNavigation().viewControllers().constFirst());
    }
    DXSnippetListViewController *snippetList()
    {
        return dynamic_cast<DXSnippetListViewController *>(groupsNavigation().topViewController());
    }

    // Opens the group by tapping its row.
    DXSnippetListViewController &openGroup(const QString &name)
    {
        EXPECT_TRUE(ui::testing::tapRowTitled(*groupList().tableView(), name)) << name.toStdString();
        settle();
        DXSnippetListViewController *list = snippetList();
        EXPECT_TRUE(list);
        return *list;
    }

    // Reads the files the application wrote with a store of its own.
    static VLQSSnippetsController::GroupList groupsOnDisk()
    {
        auto &store = qstest::store();
        store.saveNowIfTimedSaveOutstandingThen({});
        settle();
        EXPECT_TRUE(qstest::waitUntil([&store] { return !store.saveIsOutstanding(); }));
        qstest::resetStore();
        // Set on the store's threads, and it may come after a wait that gave up.
        const auto loaded = std::make_shared<std::atomic<bool>>(false);
        store.loadSettingsThen([loaded](const platform::Error &) { *loaded = true; });
        EXPECT_TRUE(qstest::waitUntil([loaded] { return loaded->load(); }));
        return store.read([&store] { return store.snippetGroups(); });
    }

    platform::TestingFileSystem m_fileSystem;
    std::optional<platform::TestingFileSystem::Installer> m_installer;
    std::unique_ptr<qstest::AppDelegateStage> m_stage;
    // The first-launch alerts not yet seen.
    bool m_firstLaunch = false;
};

} // namespace snippetscreens
