/*
 * Checks how an editable cell lays out its caption and text field in a 320 by 44 row, on phone and
 * tablet, and which fonts and clear button they get. Expected positions are worked out from the
 * caption's measured width, so they don't depend on the font's exact metrics.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQEditableCell.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/ViewGeometry.h"

#include <QLabel>

#include <gtest/gtest.h>

using Idiom = platform::Device::InterfaceIdiom;

namespace {

TEST(WQEditableCellTest, TheFieldFillsTheRowRightOfTheCaptionOnBothIdioms)
{
    struct Case
    {
        const char *name;
        Idiom idiom;
        // Gap between the caption's right edge and the field's left edge.
        int spacing;
    };
    for (const Case &c : {Case {"phone", Idiom::Phone, 15}, Case {"tablet", Idiom::Tablet, 45}}) {
        ui::testing::Session session(c.idiom);
        WQEditableCell cell(ui::TableViewCell::Style::Default, QStringLiteral("field"), {});
        cell.resize(320, 44);
        cell.setLabelTextAndPlaceholderText(QStringLiteral("User"), QStringLiteral("name@example.com"));

        const QRect label = ui::frame(*cell.textLabel());
        EXPECT_EQ(label.topLeft(), QPoint(10, 12)) << c.name;
        EXPECT_EQ(label.size(), cell.textLabel()->sizeHint()) << c.name;
        const QRect field = ui::frame(*cell.textField());
        EXPECT_EQ(cell.textField()->parentWidget(), &cell) << c.name;
        // With a caption 40 wide, the field would start at 65 on the phone and 95 on the tablet.
        EXPECT_EQ(field.x(), 10 + label.width() + c.spacing) << c.name;
        EXPECT_EQ(field.y(), 0) << c.name;
        EXPECT_EQ(field.height(), 44) << c.name;
        // Ends at the content view's right edge; the tablet's field once reached 30 points beyond it.
        EXPECT_EQ(field.x() + field.width(), 320) << c.name;
        if (c.idiom == Idiom::Phone) {
            // The 25 is the left margin of 10 plus the phone's gap of 15; a caption 40 wide leaves
            // 255.
            EXPECT_EQ(field.width(), 320 - label.width() - 25);
        }
        EXPECT_EQ(cell.textField()->placeholder(), QStringLiteral("name@example.com")) << c.name;

        // A longer caption shifts the field and narrows it by as much, at once.
        cell.setLabelTextAndPlaceholderText(QStringLiteral("Password for the server"), QString());
        // `label` is a copy of the earlier frame, so this is the growth in width. Adjusting only
        // the left edge below keeps the right edge at 320.
        const int grown = ui::frame(*cell.textLabel()).width() - label.width();
        ASSERT_GT(grown, 0) << c.name;
        EXPECT_EQ(ui::frame(*cell.textField()), field.adjusted(grown, 0, 0, 0)) << c.name;
    }
}

TEST(WQEditableCellTest, CaptionAndFieldLook)
{
    ui::testing::Session session(Idiom::Phone);
    WQEditableCell cell(ui::TableViewCell::Style::Default, QStringLiteral("field"), {});
    EXPECT_TRUE(cell.textLabel()->font().bold());
    // QFont gives -1 here for a size set in points, so this also requires a size set in pixels.
    EXPECT_EQ(cell.textLabel()->font().pixelSize(), 16);
    EXPECT_EQ(cell.textField()->font().pixelSize(), 16);
    EXPECT_FALSE(cell.textField()->font().bold());
    EXPECT_EQ(cell.textField()->clearButtonMode(), ui::TextField::ClearButtonMode::WhileEditing);
}

} // namespace
