#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorPickerViewController.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRBlockButton.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorButton.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorButtonSelectionView.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using ui::Color;
using ui::testing::pumpMainQueue;

namespace {

bool isMarked(QWidget *button)
{
    return ui::viewWithTag(*button, KRColorButtonSelectionView::kTag) != nullptr;
}

// Indexes of the marked buttons.
QList<int> markedButtons(KRColorPickerViewController &picker)
{
    QList<int> marked;
    const QList<KRColorButton *> buttons = picker.buttonsArray();
    for (int i = 0; i < buttons.size(); ++i)
        if (isMarked(buttons[i]))
            marked.append(i);
    return marked;
}

QVariantList entries(const QStringList &texts)
{
    QVariantList list;
    for (const QString &text : texts)
        list.append(text);
    return list;
}

// A palette of red, green, blue, the clear no-colour entry and an unreadable one.
const QVariantList kSmallPalette = entries({QStringLiteral("#FF0000"), QStringLiteral("0 1 0 1"),
    QStringLiteral("#0000FF"), QStringLiteral("0 0 0 0"), QStringLiteral("not a colour")});

void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    pumpMainQueue();
}

TEST(KRBlockButtonTest, ARealClickRunsTheBlockOnce)
{
    ui::testing::Session session;
    int runs = 0;
    auto *button = new KRBlockButton([&runs] { ++runs; }, &session.window());
    ui::setFrame(*button, QRect(10, 10, 44, 44));
    button->show();
    click(button);
    EXPECT_EQ(runs, 1);
    // Pressed inside and released outside is no tap.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(runs, 1);
    // Without a block a tap does nothing.
    button->setCompletionBlock({});
    click(button);
    EXPECT_EQ(runs, 1);
}

TEST(KRButtonPickerViewControllerTest, LaysButtonsOutInCentredCells)
{
    ui::testing::Session session;
    QList<ui::Button *> buttons;
    for (int i = 0; i < 7; ++i)
        buttons.append(new KRBlockButton(QRect(0, 0, 44, 44)));
    buttons[6]->resize(20, 10);
    auto picker = std::make_shared<KRButtonPickerViewController>(buttons);
    picker->setColumnCount(3);
    picker->setBackgroundColor(Qt::yellow);
    // 3 columns of 60 and 3 rows of 40 with a border of 10.
    EXPECT_EQ(picker->preferredContentSize(), QSize(200, 140));
    EXPECT_EQ(picker->contentSizeForViewInPopover(), QSize(200, 140));

    QWidget *view = picker->view();
    EXPECT_EQ(ui::frame(*view), QRect(0, 0, 200, 140));
    EXPECT_EQ(ui::backgroundColor(*view), QColor(Qt::yellow));
    // A 44 x 44 button in a 60 x 40 cell overhangs it by 2 above and below.
    EXPECT_EQ(ui::frame(*buttons[0]), QRect(18, 8, 44, 44));
    EXPECT_EQ(ui::frame(*buttons[1]), QRect(78, 8, 44, 44));
    EXPECT_EQ(ui::frame(*buttons[2]), QRect(138, 8, 44, 44));
    EXPECT_EQ(ui::frame(*buttons[3]), QRect(18, 48, 44, 44));
    EXPECT_EQ(ui::frame(*buttons[6]), QRect(30, 105, 20, 10));
    EXPECT_EQ(buttons[5]->parentWidget(), view);

    // The size follows the buttons at every call.
    picker->setButtons(buttons.mid(0, 3));
    EXPECT_EQ(picker->preferredContentSize(), QSize(200, 60));
    picker->setColumnCount(0);
    EXPECT_EQ(picker->preferredContentSize(), QSize(20, 20));
}

TEST(KRButtonPickerViewControllerTest, ButtonsNeverPlacedGoWithThePicker)
{
    QPointer<ui::Button> button = new KRBlockButton(QRect(0, 0, 44, 44));
    {
        auto picker = std::make_shared<KRButtonPickerViewController>(QList<ui::Button *> {button.data()});
    }
    EXPECT_TRUE(button.isNull());
}

TEST(KRColorPickerViewControllerTest, ContentSizeFollowsThePaletteInRowsOfFive)
{
    ui::testing::Session session;
    const struct
    {
        int entries;
        QSize size;
    } cases[]
        = {{0, QSize(320, 20)}, {1, QSize(320, 60)}, {5, QSize(320, 60)}, {10, QSize(320, 100)}, {12, QSize(320, 140)}};
    for (const auto &c : cases) {
        auto picker = std::make_shared<KRColorPickerViewController>(1);
        picker->setColorArray(QVariantList(c.entries, QStringLiteral("#336699")));
        EXPECT_EQ(picker->preferredContentSize(), c.size) << c.entries;
        EXPECT_EQ(ui::frame(*picker->view()).size(), c.size) << c.entries;
        EXPECT_EQ(picker->buttonsArray().size(), c.entries);
    }
}

TEST(KRColorPickerViewControllerTest, ThePaletteIsTheRainbowThenBlackAndWhite)
{
    ui::testing::Session session;
    auto picker = std::make_shared<KRColorPickerViewController>(0);
    const QVariantList palette = picker->colorArray();
    ASSERT_EQ(palette.size(), 15);
    for (const QVariant &entry : palette)
        EXPECT_EQ(entry.metaType(), QMetaType::fromType<platform::Color>());
    EXPECT_EQ(palette.first().value<platform::Color>().hexName(), QStringLiteral("#E53935"));
    // The black-and-white palette opens with the no-colour entry.
    EXPECT_EQ(palette[10].value<platform::Color>(), (platform::Color {0, 0, 0, 0}));
    EXPECT_EQ(picker->preferredContentSize(), QSize(320, 140));
    // Buttons reach at least 44 points.
    for (KRColorButton *button : picker->buttonsArray())
        EXPECT_EQ(ui::frame(*button).size(), QSize(44, 44));
    picker->view();
    EXPECT_EQ(ui::frame(*picker->buttonsArray()[5]), QRect(18, 48, 44, 44));
}

TEST(KRColorPickerViewControllerTest, TheCurrentColourMarksItsButtonAtFullAlpha)
{
    ui::testing::Session session;
    auto picker = std::make_shared<KRColorPickerViewController>(1);
    picker->setColorArray(kSmallPalette);
    // Set before the buttons exist: marked when they are made.
    picker->setCurrentColor(Color::fromRgba(0, 0, 1, 0.5));
    EXPECT_EQ(markedButtons(*picker), QList<int> {2});

    // Moving the mark: off the blue, onto the green, which was specified as components.
    picker->setCurrentColor(Color(QColor::fromHsvF(1.0f / 3.0f, 1.0f, 1.0f, 0.5f)));
    EXPECT_EQ(markedButtons(*picker), QList<int> {1});
    // The same colour again leaves one mark where it is.
    picker->setCurrentColor(picker->currentColor());
    EXPECT_EQ(markedButtons(*picker), QList<int> {1});
    // A colour not in the palette marks nothing.
    picker->setCurrentColor(Color::fromRgba(0.5, 0.5, 0.5));
    EXPECT_TRUE(markedButtons(*picker).isEmpty());
    // None marks the first no-colour button (the clear entry), not the unreadable one after it.
    picker->setCurrentColor({});
    EXPECT_EQ(markedButtons(*picker), QList<int> {3});
    picker->setCurrentColor(Color::red());
    EXPECT_EQ(markedButtons(*picker), QList<int> {0});
}

TEST(KRColorPickerViewControllerTest, NoCurrentColourMarksEveryNoColourButtonWhenMade)
{
    ui::testing::Session session;
    auto picker = std::make_shared<KRColorPickerViewController>(1);
    picker->setColorArray(kSmallPalette);
    // The clear entry and the unreadable one both give none.
    EXPECT_EQ(markedButtons(*picker), (QList<int> {3, 4}));
    EXPECT_FALSE(picker->buttonsArray()[4]->color().isValid());
    EXPECT_EQ(picker->buttonsArray()[3]->color(), Color::clear());
}

TEST(KRColorPickerViewControllerTest, ATapHandsTheColourAndTypeToTheBlock)
{
    ui::testing::Session session;
    for (const unsigned type : {0u, 1u}) {
        auto picker = std::make_shared<KRColorPickerViewController>(type);
        picker->setColorArray(kSmallPalette);
        picker->setCurrentColor(Color::red());
        QList<std::pair<Color, unsigned>> chosen;
        picker->setCompletionBlock([&chosen](const Color &color, unsigned t) { chosen.append({color, t}); });
        session.window().setRootViewController(picker);
        pumpMainQueue();

        const QList<KRColorButton *> buttons = picker->buttonsArray();
        click(buttons[2]);
        click(buttons[3]);
        click(buttons[4]);
        click(buttons[0]); // marked: the mark lets the tap through
        ASSERT_EQ(chosen.size(), 4) << type;
        EXPECT_EQ(chosen[0].first, Color::blue());
        EXPECT_FALSE(chosen[1].first.isValid()) << "the clear entry gives none";
        EXPECT_FALSE(chosen[2].first.isValid()) << "an unreadable entry gives none";
        EXPECT_EQ(chosen[3].first, Color::red());
        for (const auto &c : chosen)
            EXPECT_EQ(c.second, type);
        // The picker moves no mark by itself.
        EXPECT_EQ(markedButtons(*picker), QList<int> {0});

        // Type 0 shows rings (a clear middle), any other type discs.
        const QImage swatch = buttons[0]->image().toQImage();
        EXPECT_EQ(swatch.pixelColor(16, 16).alpha(), type == 0 ? 0 : 255) << type;
        EXPECT_EQ(swatch.pixelColor(3, 16), QColor(Qt::red)) << type;
        session.window().setRootViewController(nullptr);
        pumpMainQueue();
    }
}

TEST(KRColorPickerViewControllerTest, TheMarkShowsBehindTheSwatch)
{
    ui::testing::Session session;
    auto picker = std::make_shared<KRColorPickerViewController>(0);
    picker->setColorArray(kSmallPalette);
    picker->setCurrentColor(Color::red());
    session.window().setRootViewController(picker);
    pumpMainQueue();
    KRColorButton *button = picker->buttonsArray()[0];
    const QImage drawn = button->grab().toImage();
    ASSERT_EQ(drawn.size(), QSize(44, 44));
    // The ring's clear middle shows the mark's white; the ring itself stays red; the mark's corners are white.
    EXPECT_EQ(drawn.pixelColor(22, 22), QColor(Qt::white));
    EXPECT_EQ(drawn.pixelColor(9, 22), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(1, 1), QColor(Qt::white));
    // The mark's ring, 4 points in, in the window's tint.
    const QColor ring = drawn.pixelColor(4, 22);
    EXPECT_LT(ring.red(), 200) << ring.name().toStdString();
    EXPECT_GT(ring.blue(), ring.red()) << ring.name().toStdString();
}

// With QS_SCREENSHOT_DIR set: the real palette as a popover over a screen, green marked.
TEST(KRColorPickerViewControllerTest, Screenshot)
{
    if (qEnvironmentVariable("QS_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "QS_SCREENSHOT_DIR not set";
    ui::testing::Session session;
    auto screen = std::make_shared<ui::ViewController>();
    screen->setTitle(QStringLiteral("Text"));
    session.window().setRootViewController(std::make_shared<ui::NavigationController>(screen));
    pumpMainQueue();
    auto picker = std::make_shared<KRColorPickerViewController>(1);
    picker->setCurrentColor(Color(QColor(QStringLiteral("#43A047"))));
    picker->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::Popover);
    picker->setPopoverAnchor(QRect(200, 60, 40, 40), nullptr);
    screen->present(picker, false);
    pumpMainQueue();
    EXPECT_EQ(markedButtons(*picker), QList<int> {5});
    EXPECT_TRUE(ui::testing::saveScreenshot(QStringLiteral("colour-picker.png")));
}

} // namespace
