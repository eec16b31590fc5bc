/*
 * Draws colour, line and image swatches and checks them by probing single pixels at chosen
 * coordinates. Each test that draws first opens a ui::testing::Session and keeps it for the whole
 * test. The swatch comes back as a ui::Image, and expectPixels turns it into a QImage and judges
 * each probe by its kind. Where two calls must give the same picture, whole images are compared
 * instead, and cache keys are compared where the very same image must come back. The last test
 * draws a sheet for people to look at.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIImageExtensions.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Colorizing.h"

#include "Platform/UI/Testing/Session.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

using ui::Color;

namespace {

// What a probed pixel must show: transparent, opaque in a colour, or some of the light grey outline.
enum class Expect { Clear, Colour, Outline };

// The colour is read only for Expect::Colour, so probes of the other two kinds leave it out.
struct Probe
{
    int x, y;
    Expect expect;
    QColor colour = {};
};

std::string describe(const QImage &image, const Probe &probe)
{
    const QColor found = image.pixelColor(probe.x, probe.y);
    return QStringLiteral("(%1, %2) is %3 alpha %4")
        .arg(probe.x)
        .arg(probe.y)
        .arg(found.name())
        .arg(found.alpha())
        .toStdString();
}

// A failed probe does not stop the loop, so one run reports all wrong pixels of a swatch, each
// with the case name and the colour found.
void expectPixels(const ui::Image &swatch, const QList<Probe> &probes, const char *what)
{
    const QImage image = swatch.toQImage().convertToFormat(QImage::Format_ARGB32);
    for (const Probe &probe : probes) {
        const QColor found = image.pixelColor(probe.x, probe.y);
        switch (probe.expect) {
        case Expect::Clear:
            EXPECT_EQ(found.alpha(), 0) << what << ' ' << describe(image, probe);
            break;
        case Expect::Colour:
            EXPECT_EQ(found.alpha(), 255) << what << ' ' << describe(image, probe);
            // The match is exact, so such a probe must sit well inside an area and not on a
            // smoothed edge. QColor::rgb() leaves alpha out, which is why alpha has its own check
            // above.
            EXPECT_EQ(found.rgb(), probe.colour.rgb()) << what << ' ' << describe(image, probe);
            break;
        case Expect::Outline:
            // Light grey (2/3 white), blended with what lies under the line's edge.
            EXPECT_GT(found.alpha(), 60) << what << ' ' << describe(image, probe);
            // Equal red and blue mean grey, so the red or blue of a neighbouring fill cannot pass
            // for the outline.
            EXPECT_NEAR(found.red(), found.blue(), 2) << what << ' ' << describe(image, probe);
            // Two thirds white is 170. The limit of 235 leaves room for blending with a white fill
            // but rejects plain white at 255.
            EXPECT_LT(found.red(), 235) << what << ' ' << describe(image, probe);
            break;
        }
    }
}

TEST(KRUIImageExtensionsTest, LightColoursByLuminance)
{
    // The expected values follow the weights 0.299, 0.587 and 0.114 for red, green and blue, with
    // light meaning strictly above 0.8. Yellow is 0.299 + 0.587 = 0.886 and light, cyan 0.587 +
    // 0.114 = 0.701 and not. On the 16-bit scale 0.8 is 52428, so 52429 is the smallest step over
    // the limit. The HSV and CMYK rows show that the colour model does not matter, and a missing
    // colour counts as light.
    const struct
    {
        const char *name;
        Color color;
        bool light;
    } cases[] = {
        {"white", Color::white(), true},
        {"white, transparent", Color::fromWhite(1.0, 0.0), true}, // alpha plays no part
        {"yellow (0.886)", Color::fromRgba(1, 1, 0), true},
        {"grey 0.8 (exactly 0.8)", Color::fromWhite(0.8), false},
        {"a step above 0.8", Color(QColor::fromRgba64(52429, 52429, 52429)), true},
        {"red (0.299)", Color::red(), false},
        {"green (0.587)", Color::green(), false},
        {"cyan (0.701)", Color::fromRgba(0, 1, 1), false},
        {"black", Color::black(), false},
        {"light grey by hue and value", Color(QColor::fromHsvF(0.0f, 0.0f, 0.95f)), true},
        {"light cyan by CMYK", Color(QColor::fromCmykF(0.1f, 0.0f, 0.0f, 0.0f)), true},
        {"no colour", Color(), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(colorNeedsOutlining(c.color), c.light) << c.name;
}

TEST(KRUIImageExtensionsTest, ColourSwatchPixels)
{
    ui::testing::Session session;
    const QColor red(255, 0, 0), blue(0, 0, 255), white(255, 255, 255);
    const struct
    {
        const char *name;
        // An empty Color means that part is absent: no fill gives a ring, no stroke a disc, and
        // neither gives the slashed circle.
        Color fill, stroke;
        QList<Probe> probes;
    } cases[] = {
        {"red disc", Color::red(), {},
            {{16, 16, Expect::Colour, red}, {3, 16, Expect::Colour, red}, {0, 0, Expect::Clear},
                {16, 0, Expect::Clear}}},
        {"white disc, outlined", Color::white(), {},
            {{16, 16, Expect::Colour, white}, {1, 16, Expect::Outline}, {16, 30, Expect::Outline}}},
        {"red ring with a transparent centre", {}, Color::red(),
            {{16, 16, Expect::Clear}, {10, 16, Expect::Clear}, {3, 16, Expect::Colour, red},
                {16, 28, Expect::Colour, red}, {0, 0, Expect::Clear}}},
        {"white ring, outlined on both edges", {}, Color::white(),
            {{16, 16, Expect::Clear}, {3, 16, Expect::Colour, white}, {1, 16, Expect::Outline},
                {5, 16, Expect::Outline}}},
        {"red disc in a blue ring, no inner outline", Color::red(), Color::blue(),
            {{16, 16, Expect::Colour, red}, {3, 16, Expect::Colour, blue}, {6, 16, Expect::Colour, red}}},
        {"white disc in a white ring, outlined outside only", Color::white(), Color::white(),
            {{1, 16, Expect::Outline}, {5, 16, Expect::Colour, white}, {16, 16, Expect::Colour, white}}},
        {"none: a circle with a slash", {}, {},
            {{1, 16, Expect::Outline}, {15, 16, Expect::Outline}, {16, 15, Expect::Outline}, {8, 23, Expect::Outline},
                {23, 8, Expect::Outline}, {10, 10, Expect::Clear}, {22, 22, Expect::Clear}, {19, 19, Expect::Clear},
                {0, 0, Expect::Clear}}},
    };
    for (const auto &c : cases) {
        const ui::Image swatch = compositeColorSwatchForFillColor(c.fill, c.stroke);
        // Stops before probing if the size is wrong, since the probe coordinates only make sense
        // on a 32 x 32 swatch: 16 is the middle, 3 lies in the ring, and 1 and 5 lie on its outer
        // and inner edge.
        ASSERT_EQ(swatch.size(), QSize(32, 32)) << c.name;
        expectPixels(swatch, c.probes, c.name);
    }
}

TEST(KRUIImageExtensionsTest, NoColourAndClearColoursGiveTheNoneSwatch)
{
    ui::testing::Session session;
    // Serves as the reference for the checks below. Comparing QImages compares their pixels, so
    // separately drawn swatches can be equal. A colour with zero alpha must count as no colour,
    // whatever its red, green and blue.
    const QImage none = compositeColorSwatchForFillColor({}, {}).toQImage();
    EXPECT_EQ(compositeColorSwatchForFillColor(Color::fromRgba(1, 0, 0, 0), {}).toQImage(), none);
    EXPECT_EQ(compositeColorSwatchForFillColor({}, Color::clear()).toQImage(), none);
    EXPECT_EQ(colorSwatchForColor({}, true).toQImage(), none);
    EXPECT_EQ(colorSwatchForColor({}, false).toQImage(), none);
    // The two modes of one colour: a ring and a disc.
    EXPECT_EQ(colorSwatchForColor(Color::red(), true).toQImage(),
        compositeColorSwatchForFillColor({}, Color::red()).toQImage());
    EXPECT_EQ(colorSwatchForColor(Color::red(), false).toQImage(),
        compositeColorSwatchForFillColor(Color::red(), {}).toQImage());
}

TEST(KRUIImageExtensionsTest, LineSampleRunsFromFourToEightFromTheRight)
{
    ui::testing::Session session;
    const ui::Image line = swatchForLineWidth(2);
    ASSERT_EQ(line.size(), QSize(28, 28));
    const QColor black(0, 0, 0);
    // The line runs from x = 4 up to 28 - 8 = 20, so 19 is the last black column and 3 and 20 are
    // clear. Two points thick around y = 28 / 2 = 14, it fills rows 13 and 14 and leaves 12 and 15
    // clear.
    expectPixels(line,
        {{4, 13, Expect::Colour, black}, {19, 14, Expect::Colour, black}, {3, 14, Expect::Clear},
            {20, 14, Expect::Clear}, {10, 12, Expect::Clear}, {10, 15, Expect::Clear}},
        "2-point line");
    // An odd height puts the line on the row rounded down: 9 / 2 = 4.
    const ui::Image small = swatchForLineWidth(2, QSizeF(20, 9));
    ASSERT_EQ(small.size(), QSize(20, 9));
    // Around row 4 the line covers rows 3 and 4 in full. Centred on 4.5 it would cover rows 3 and
    // 5 only by half, and the exact black would fail.
    expectPixels(small, {{6, 3, Expect::Colour, black}, {6, 4, Expect::Colour, black}, {6, 5, Expect::Clear}}, "odd");
}

TEST(KRUIImageExtensionsTest, FramedImageIsFittedAndCentredInTheTile)
{
    ui::testing::Session session;
    QImage wide(100, 50, QImage::Format_ARGB32);
    wide.fill(QColor(0, 0, 255));
    const ui::Image tile = swatchWithImage(ui::Image(wide));
    ASSERT_EQ(tile.size(), QSize(36, 36));
    // Drawn at 34 x 17, 8.5 points below the inner rectangle's top: rows 9.5 to 26.5.
    const QColor blue(0, 0, 255), white(255, 255, 255);
    // Rows 12 and 23 are well inside the picture and rows 7 and 28 well outside it, so the
    // half-covered rows 9 and 26 are never probed.
    expectPixels(tile,
        {{18, 12, Expect::Colour, blue}, {18, 23, Expect::Colour, blue}, {3, 18, Expect::Colour, blue},
            {18, 7, Expect::Colour, white}, {18, 28, Expect::Colour, white}, {0, 0, Expect::Clear}},
        "tile");
    // Row 1 is far above the picture, which starts at 9.5, so a low red here can only come from
    // the frame and not from the blue.
    const QColor edge = tile.toQImage().pixelColor(18, 1);
    EXPECT_LT(edge.red(), 160) << "dark grey edge";
}

TEST(KRUIImageExtensionsTest, TintingKeepsTheShapeAndItsAlpha)
{
    ui::testing::Session session;
    // Four pixels cover the cases: opaque white, half-transparent green, fully transparent and
    // opaque black. Only their alpha may survive, so white and black both end as the same solid
    // blue.
    QImage shape(4, 1, QImage::Format_ARGB32);
    shape.setPixelColor(0, 0, QColor(255, 255, 255, 255));
    shape.setPixelColor(1, 0, QColor(10, 200, 30, 128));
    shape.setPixelColor(2, 0, QColor(0, 0, 0, 0));
    shape.setPixelColor(3, 0, QColor(0, 0, 0, 255));
    const ui::Image image(shape);
    const QImage tinted = imageWithOverlayColor(image, Color::blue()).toQImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(tinted.pixelColor(0, 0), QColor(0, 0, 255, 255));
    EXPECT_EQ(tinted.pixelColor(1, 0).alpha(), 128);
    // At partial alpha the channel may be off by a little through rounding, hence the margin of 2.
    EXPECT_NEAR(tinted.pixelColor(1, 0).blue(), 255, 2);
    EXPECT_EQ(tinted.pixelColor(1, 0).red(), 0);
    EXPECT_EQ(tinted.pixelColor(2, 0).alpha(), 0);
    EXPECT_EQ(tinted.pixelColor(3, 0), QColor(0, 0, 255, 255));

    // No colour: the image itself, not a copy.
    EXPECT_EQ(imageWithOverlayColor(image, {}).toQImage().cacheKey(), image.toQImage().cacheKey());
    // Bars are translucent, so the white form is not needed.
    EXPECT_EQ(whitePrimaryOverlay(image).toQImage().cacheKey(), image.toQImage().cacheKey());
}

// With QS_SCREENSHOT_DIR set: each kind of swatch on white, as the picker and the inspector show them, enlarged.
TEST(KRUIImageExtensionsTest, Screenshot)
{
    const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "QS_SCREENSHOT_DIR not set";
    ui::testing::Session session;
    const QList<Color> colours {Color::red(), Color::fromRgba(1, 0.8, 0), Color::fromRgba(0.2, 0.5, 0.9),
        Color::white(), Color::black(), Color()};
    // Cells are 40 apart with a margin of 8, which leaves 8 between swatches 32 wide. Six colours
    // give a sheet of 256 x 176.
    QImage sheet(16 + 40 * colours.size(), 16 + 40 * 4, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < colours.size(); ++i) {
        const int x = 8 + 40 * i;
        painter.drawImage(x, 8, colorSwatchForColor(colours[i], false).toQImage());
        painter.drawImage(x, 48, colorSwatchForColor(colours[i], true).toQImage());
        // The remainder by 5 takes the stroke from the first five colours only, so the empty Color
        // at the end is used as a fill but never as a stroke.
        painter.drawImage(x, 88, compositeColorSwatchForFillColor(colours[i], colours[(i + 2) % 5]).toQImage());
    }
    painter.drawImage(8, 128, swatchForLineWidth(1).toQImage());
    painter.drawImage(48, 128, swatchForLineWidth(4).toQImage());
    QImage picture(100, 50, QImage::Format_ARGB32);
    picture.fill(QColor(57, 136, 200));
    // Placed 2 higher than its neighbours because the tile is 36 high: its middle then falls on
    // row 144, like that of the 32-high swatch beside it.
    painter.drawImage(88, 126, swatchWithImage(ui::Image(picture)).toQImage());
    painter.drawImage(
        128, 128, imageWithOverlayColor(colorSwatchForColor({}, false), Color::fromRgba(0.8, 0, 0.6)).toQImage());
    // Drawing has to be finished before the sheet is read for scaling.
    painter.end();
    QDir().mkpath(folder);
    EXPECT_TRUE(sheet.scaled(sheet.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(folder + QStringLiteral("/swatches.png")));
}

} // namespace
