/*
 * Checks a popup list of the folders above the current one, which can be used in two ways. A tap
 * on a row reports the folder through the completion callback, and a tap elsewhere reports a
 * cancellation. During a drag, the caller instead passes points to the list, which highlights the
 * folder below and finally returns its path. The delegate can refuse a folder as a drag target.
 * The fixture puts the list in a navigation controller in a window and records the callbacks as
 * strings.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRNavigationListViewController.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using ui::testing::pumpMainQueue;

namespace {

// Refuses exactly one path and accepts others, so a single list can hold both kinds of row.
class RefusingDelegate : public KRNavigationListViewControllerDelegate
{
public:
    explicit RefusingDelegate(QString refused)
        : m_refused(std::move(refused))
    { }
    bool canMoveToFolderPath(const QString &path) override { return path != m_refused; }

private:
    QString m_refused;
};

class KRNavigationListTest : public ::testing::Test
{
protected:
    // Can be called repeatedly in one test: the list, the delegate and the navigation controller
    // are replaced, while recorded results stay.
    std::shared_ptr<KRNavigationListViewController> show(
        const QString &folderPath, std::shared_ptr<KRNavigationListViewControllerDelegate> delegate = nullptr)
    {
        list
            = std::make_shared<KRNavigationListViewController>(folderPath, [this](bool cancelled, const QString &path) {
                  results << (cancelled ? QStringLiteral("cancelled") : QStringLiteral("picked ") + path);
              });
        // Held by the fixture, so the delegate outlives this call whatever the list itself keeps.
        listDelegate = std::move(delegate);
        list->setDelegate(listDelegate);
        navigation = std::make_shared<ui::NavigationController>(list);
        session.window().setRootViewController(navigation);
        pumpMainQueue();
        return list;
    }

    QStringList titles() const
    {
        QStringList titles;
        for (const auto &section : list->sectionsArray())
            for (const auto &row : section->rows())
                titles << row->cell()->textLabel()->text();
        return titles;
    }

    // Given in the table's own coordinates, which the drag methods are called with.
    QPoint centreOfRow(int row) const { return list->tableView()->rectForRow({0, row}).center(); }

    // Declared first and therefore destroyed last, after the controllers that live in its window.
    ui::testing::Session session;
    std::shared_ptr<KRNavigationListViewControllerDelegate> listDelegate;
    std::shared_ptr<KRNavigationListViewController> list;
    std::shared_ptr<ui::NavigationController> navigation;
    QStringList results;
};

// The last part of the path is the open folder itself and gets no row; the rest are listed from
// the inside out. So /A/B/C/D gives C, B, A, while /Docs and / give nothing. The height for three
// rows is 44 * 3 + 26 = 158, and an empty list still has 14.
TEST_F(KRNavigationListTest, ListsTheAncestorsNearestFirst)
{
    struct Case
    {
        const char *path;
        QStringList titles;
    };
    const Case cases[] = {
        {"/A/B/C/D", {"C", "B", "A"}},
        {"/A/B", {"A"}},
        {"/Docs", {}},
        {"/", {}},
    };
    for (const Case &c : cases) {
        show(QString::fromLatin1(c.path));
        EXPECT_EQ(titles(), c.titles) << c.path;
        // One untitled grouped section: 44 a row, 12 and 14; the 8-point footers are not counted.
        EXPECT_EQ(list->preferredContentSize(), QSize(320, 44 * int(c.titles.size()) + (c.titles.isEmpty() ? 14 : 26)))
            << c.path;
    }
    show(QStringLiteral("/A/B/C/D"));
    EXPECT_EQ(list->cornerRadius(), 10);
    EXPECT_EQ(list->heightForFooter(*list->tableView(), 0), 8);
    for (int row = 0; row < 3; ++row) {
        auto folder = std::dynamic_pointer_cast<KRNavigationListTableRow>(list->rowForIndexPath({0, row}));
        ASSERT_TRUE(folder);
        // The rows carry full paths in the same order as the titles, so a pick needs no further
        // lookup.
        EXPECT_EQ(folder->rowBasePath(), QStringList({"/A/B/C", "/A/B", "/A"}).at(row));
        EXPECT_FALSE(folder->cell()->imageView()->pixmap().isNull());
        EXPECT_EQ(folder->cell()->textLabel()->font().pixelSize(), 20);
    }
}

TEST_F(KRNavigationListTest, TheRootRowShowsTheRootIcon)
{
    // Built by hand instead of through show(), so that the icon is set before the list goes on
    // screen. The rows are B and A; A, the topmost folder, is the one to get the 12x12 picture.
    list = std::make_shared<KRNavigationListViewController>(QStringLiteral("/A/B/C"), nullptr);
    QImage root(12, 12, QImage::Format_ARGB32);
    root.fill(Qt::red);
    list->setRootIcon(ui::Image(root));
    navigation = std::make_shared<ui::NavigationController>(list);
    session.window().setRootViewController(navigation);
    pumpMainQueue();
    EXPECT_EQ(list->rowForIndexPath({0, 1})->cell()->imageView()->pixmap().size(), QSize(12, 12));
    EXPECT_NE(list->rowForIndexPath({0, 0})->cell()->imageView()->pixmap().size(), QSize(12, 12));
}

// The return value and the highlight answer different questions. The method returns whether a row
// lies at the point, even if that row may not receive the items; selectedCell() is set only when
// it may. The rows here are C, B and A, with A refused.
TEST_F(KRNavigationListTest, DraggingHighlightsOnlyFoldersThatMayReceive)
{
    show(QStringLiteral("/A/B/C/D"), std::make_shared<RefusingDelegate>(QStringLiteral("/A")));
    ui::TableViewCell *c = list->rowForIndexPath({0, 0})->cell();
    ui::TableViewCell *b = list->rowForIndexPath({0, 1})->cell();

    EXPECT_TRUE(list->isDraggingAtPointContainsFolder(centreOfRow(0), false));
    EXPECT_EQ(list->selectedCell(), c);
    EXPECT_EQ(ui::backgroundColor(*c), QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.8f));
    // Staying on the same row must keep the highlight, not toggle it.
    EXPECT_TRUE(list->isDraggingAtPointContainsFolder(centreOfRow(0), false));
    EXPECT_EQ(list->selectedCell(), c);
    EXPECT_TRUE(list->isDraggingAtPointContainsFolder(centreOfRow(1), false));
    EXPECT_EQ(list->selectedCell(), b);
    // Moving to another row gives the old one its white background back.
    EXPECT_EQ(ui::backgroundColor(*c), QColor(Qt::white));
    // Items holding a folder never highlight, yet the row is there.
    EXPECT_TRUE(list->isDraggingAtPointContainsFolder(centreOfRow(1), true));
    EXPECT_EQ(list->selectedCell(), nullptr);
    // The refused folder: there, never highlighted.
    EXPECT_TRUE(list->isDraggingAtPointContainsFolder(centreOfRow(2), false));
    EXPECT_EQ(list->selectedCell(), nullptr);
    // Highlights a row again, so that leaving the rows has something to clear.
    list->isDraggingAtPointContainsFolder(centreOfRow(0), false);
    // Above the rows (the section's header) nothing lies.
    EXPECT_FALSE(list->isDraggingAtPointContainsFolder(QPoint(50, 2), false));
    EXPECT_EQ(list->selectedCell(), nullptr);

    // A drop on the refused folder returns an empty path, and the tap gesture is gone once
    // dragging has finished.
    EXPECT_EQ(list->finishedDraggingAtPoint(centreOfRow(2)), QString());
    EXPECT_FALSE(list->tapGesture());
    EXPECT_EQ(list->finishedDraggingAtPoint(centreOfRow(1)), QStringLiteral("/A/B"));
    // Drops are answered by the return value alone; the completion callback is not called.
    EXPECT_TRUE(results.isEmpty());
}

// The delegate's refusal applies to dragged items. Tapping the same row still picks the folder,
// and the tap gesture is removed afterwards.
TEST_F(KRNavigationListTest, ARefusedRowCanStillBeTapped)
{
    show(QStringLiteral("/A/B"), std::make_shared<RefusingDelegate>(QStringLiteral("/A")));
    ASSERT_TRUE(ui::testing::tapRow(*list->tableView(), {0, 0}));
    EXPECT_EQ(results, QStringList({"picked /A"}));
    pumpMainQueue();
    EXPECT_FALSE(list->tapGesture());
}

TEST_F(KRNavigationListTest, ATapOutsideTheListCancelsIt)
{
    show(QStringLiteral("/A/B/C"));
    ASSERT_TRUE(list->tapGesture());
    QWidget *root = navigation->view();
    // The navigation bar, above the list.
    const QPoint outside(root->width() / 2, 10);
    // Guards the test's own premise. geometry() is relative to the table's parent, so the point is
    // mapped there before comparing.
    ASSERT_FALSE(list->tableView()->geometry().contains(list->tableView()->parentWidget()->mapFrom(root, outside)));
    // QTest sends the click straight to the widget it is given, so the child under the point is
    // looked up first. childAt() returns null where there is none, and then the root takes the
    // click.
    QWidget *target = root->childAt(outside) ? root->childAt(outside) : root;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, outside));
    pumpMainQueue();
    EXPECT_EQ(results, QStringList({"cancelled"}));
    EXPECT_FALSE(list->tapGesture());
}

} // namespace
