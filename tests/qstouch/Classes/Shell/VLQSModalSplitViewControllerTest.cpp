// The settings sheet's two panes: children remembered before the view loads, swapped in the containment order
// afterwards, and the sheet's fixed size on every appearance.

#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/NavigationBar.h"

#include <gtest/gtest.h>

namespace {

using ui::testing::pumpMainQueue;

// Records its containment calls in a shared log, with whether its view was inside a holder at the time.
class Child : public ui::ViewController
{
public:
    // The log is held by reference and shared by the children of a test, so that the order between
    // them shows; it must outlive them.
    Child(QString name, QStringList &log)
        : m_name(std::move(name))
        , m_log(log)
    { }
    // A null parent means that the child is being taken out.
    void willMoveToParent(ui::ViewController *parent) override
    {
        m_log.append(m_name + (parent ? " will-move in" : " will-move out"));
    }
    void didMoveToParent(ui::ViewController *parent) override
    {
        m_log.append(m_name + (parent ? " did-move in" : " did-move out"));
    }
    // Asks isViewLoaded() first, so that the question itself doesn't load the view. The cast is
    // needed because view() isn't a const method.
    bool inHolder(const VLQSModalSplitViewController &split) const
    {
        return isViewLoaded() && const_cast<Child *>(this)->view()->parentWidget() == split.detailHolder();
    }

private:
    QString m_name;
    QStringList &m_log;
};

class VLQSModalSplitViewControllerTest : public ::testing::Test
{
protected:
    ui::testing::Session m_session;
    QStringList m_log;
};

TEST_F(VLQSModalSplitViewControllerTest, OnlyTheLastControllerGivenBeforeLoadIsInstalled)
{
    auto split = std::make_shared<VLQSModalSplitViewController>();
    auto first = std::make_shared<Child>("first", m_log);
    auto second = std::make_shared<Child>("second", m_log);
    auto master = std::make_shared<Child>("master", m_log);
    split->presentDetailController(first);
    split->presentDetailController(second);
    split->presentMasterController(master);
    // Before the view exists there are no holders to put a child in, so the controllers are just
    // remembered and get no containment calls.
    EXPECT_FALSE(split->haveLoaded());
    EXPECT_TRUE(m_log.isEmpty());

    // Asking for the view loads it, and loading installs what was remembered.
    split->view();
    EXPECT_TRUE(split->haveLoaded());
    // The master goes in first although the details were given first, so the order is that of the
    // load and not of the calls. The replaced detail is absent from the log: it never became a
    // child.
    EXPECT_EQ(
        m_log, QStringList({"master will-move in", "master did-move in", "second will-move in", "second did-move in"}));
    EXPECT_EQ(split->detailViewController(), second);
    EXPECT_EQ(master->view()->parentWidget(), split->masterHolder());
    EXPECT_TRUE(second->inHolder(*split));
    EXPECT_EQ(first->parentViewController(), nullptr);
}

TEST_F(VLQSModalSplitViewControllerTest, AfterLoadTheOldDetailLeavesBeforeTheNewOneComes)
{
    auto split = std::make_shared<VLQSModalSplitViewController>();
    auto old = std::make_shared<Child>("old", m_log);
    split->presentDetailController(old);
    split->view();
    // Drops the entries made by the load, leaving just those of the swap.
    m_log.clear();

    auto next = std::make_shared<Child>("new", m_log);
    split->presentDetailController(next);
    // The old child gets both of its calls before the new one gets its first, so the two are never
    // in the holder together.
    EXPECT_EQ(m_log, QStringList({"old will-move out", "old did-move out", "new will-move in", "new did-move in"}));
    EXPECT_FALSE(old->inHolder(*split));
    EXPECT_EQ(old->parentViewController(), nullptr);
    EXPECT_TRUE(next->inHolder(*split));

    // The same controller again: out and back in, the only detail child.
    m_log.clear();
    split->presentDetailController(next);
    EXPECT_EQ(m_log, QStringList({"new will-move out", "new did-move out", "new will-move in", "new did-move in"}));
    // Adding it again without taking it out first could list it twice.
    EXPECT_EQ(split->childViewControllers(), QList<std::shared_ptr<ui::ViewController>>({next}));
    EXPECT_TRUE(next->inHolder(*split));
}

TEST_F(VLQSModalSplitViewControllerTest, EveryAppearanceSizesTheSheetAndMakesTheBarOpaque)
{
    // The sheet needs a presenting controller that is in the window.
    auto root = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    m_session.window().setRootViewController(root);
    auto split = std::make_shared<VLQSModalSplitViewController>();
    auto sheet = std::make_shared<ui::NavigationController>(split);
    sheet->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    // The second round presents the same sheet again after its size was spoiled, so sizing it just
    // once, when the view loads, would not pass.
    for (int round = 0; round < 2; ++round) {
        root->present(sheet, true);
        pumpMainQueue();
        EXPECT_EQ(sheet->view()->size(), QSize(641, 640));
        EXPECT_EQ(sheet->preferredContentSize(), QSize(641, 640));
        EXPECT_FALSE(sheet->navigationBar()->isTranslucent());
        // Resizes the sheet's container while it is up, so that the next appearance has to restore
        // the size.
        sheet->view()->parentWidget()->resize(500, 400);
        root->dismiss(true);
        // The dismissal has to finish before the next round presents the same sheet.
        pumpMainQueue();
    }
}

} // namespace
