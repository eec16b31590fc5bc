/*
 * Exercises view geometry, layout timing and tag lookup on live widgets inside a test session. The
 * resize and layout tests change a view and then call pumpMainQueue, because their results are
 * settled on the next turn of the main queue. Tag lookup answers at once and needs no pump.
 */
#include "Platform/UI/kernel/View.h"

#include "Platform/UI/Testing/Session.h"

#include <gtest/gtest.h>

using ui::Autoresizing;
using ui::AutoresizingMask;
using ui::testing::pumpMainQueue;

namespace {

class CountingView : public ui::View
{
public:
    using View::View;
    int layouts = 0;

protected:
    void layoutSubviews() override { ++layouts; }
};

TEST(ViewTest, AutoresizingMasksShareTheParentsChangeAmongTheFlexibleParts)
{
    ui::testing::Session session;
    struct Case
    {
        AutoresizingMask mask;
        QRect after;
    };
    // Parent 200x100 grows to 300x160; the child starts at (20, 10, 100, 40): margins 20/80 wide, 10/50 high.
    const Case cases[] = {
        {Autoresizing::None, QRect(20, 10, 100, 40)},
        {Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight, QRect(20, 10, 200, 100)},
        {Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleTopMargin, QRect(120, 70, 100, 40)},
        {Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin, QRect(40, 10, 100, 40)},
        {Autoresizing::FlexibleWidth | Autoresizing::FlexibleRightMargin, QRect(20, 10, 156, 40)},
    };
    // The parent grows by 100 across and 60 down, shared in proportion to the flexible parts' old
    // sizes. With width 100 and right margin 80 flexible, the width gains 100 * 100 / 180, about
    // 56, hence 156.
    for (const Case &c : cases) {
        QWidget parent;
        parent.resize(200, 100);
        parent.show();
        ui::View child(&parent);
        child.setFrame(QRect(20, 10, 100, 40));
        child.setAutoresizingMask(c.mask);
        parent.resize(300, 160);
        pumpMainQueue();
        EXPECT_EQ(child.frame(), c.after) << c.mask.toInt();
    }
}

TEST(ViewTest, LayoutRunsOnceOnTheNextTurnAfterResizesOrNowWhenAsked)
{
    ui::testing::Session session;
    CountingView view;
    view.resize(100, 100);
    view.show();
    pumpMainQueue();
    // Showing and sizing the view may already have caused layouts, so counting starts after they
    // have drained.
    view.layouts = 0;

    view.setFrame(QRect(0, 0, 120, 100));
    view.setFrame(QRect(0, 0, 140, 100));
    view.setNeedsLayout();
    EXPECT_EQ(view.layouts, 0);
    pumpMainQueue();
    EXPECT_EQ(view.layouts, 1);

    view.setNeedsLayout();
    // This runs the pending layout synchronously and uses up the request, so the pump below adds
    // nothing to the running total of 2.
    view.layoutIfNeeded();
    EXPECT_EQ(view.layouts, 2);
    pumpMainQueue();
    EXPECT_EQ(view.layouts, 2);
}

TEST(ViewTest, TagsFindTheViewOrADescendant)
{
    // Parents are declared before children so that destruction runs leaf first; a parent destroyed
    // earlier would delete children that live on the stack.
    ui::View root;
    ui::View middle(&root);
    QWidget leaf(&middle);
    ui::setTag(leaf, 7);
    middle.setTag(3);
    EXPECT_EQ(root.viewWithTag(7), &leaf);
    EXPECT_EQ(root.viewWithTag(3), &middle);
    EXPECT_EQ(root.viewWithTag(0), &root);
    EXPECT_EQ(root.viewWithTag(9), nullptr);
}

} // namespace
