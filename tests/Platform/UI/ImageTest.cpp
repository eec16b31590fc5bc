/*
 * Checks tinting of images, lookup of images by name and conversion between colour types. A small
 * sample picture with opaque, half-transparent and clear areas shows whether a tint respects the
 * alpha of each pixel. The lookup test writes that picture to a temporary folder in two sizes, so
 * the size of the result tells which file was found.
 */
#include "Platform/UI/kernel/Image.h"

#include "Platform/UI/kernel/Color.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ui::Image;

namespace {

// A 4x4 image: an opaque red left half, a half-transparent green top right, a clear bottom right.
QImage sample()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it must be cleared before painting or the unpainted
    // corner would hold random pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 2, 4, QColor(255, 0, 0));
    painter.fillRect(2, 0, 2, 2, QColor(0, 255, 0, 128));
    return image;
}

TEST(ImageTest, OverlayColourFillsTheShapeKeepingItsAlpha)
{
    const QImage tinted = Image(sample()).withOverlayColor(QColor(0, 0, 255)).toQImage();
    struct Case
    {
        QPoint at;
        QColor expected; // unpremultiplied
    };
    const Case cases[] = {
        {QPoint(0, 0), QColor(0, 0, 255, 255)},
        {QPoint(3, 1), QColor(0, 0, 255, 128)},
        {QPoint(3, 3), QColor(0, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        const QColor pixel = tinted.pixelColor(c.at);
        EXPECT_EQ(pixel.alpha(), c.expected.alpha()) << c.at.x() << "," << c.at.y();
        // A fully clear pixel has no visible colour, so only its alpha is compared.
        if (c.expected.alpha() > 0) {
            // The small tolerance allows for rounding when colours are multiplied by a half alpha
            // and divided back.
            EXPECT_NEAR(pixel.blue(), 255, 2);
            EXPECT_EQ(pixel.red(), 0);
        }
    }
    // A template takes the tint; another image keeps its colours.
    const Image plain(sample());
    // Without the template mode the tint is ignored and the pixels come back unchanged.
    EXPECT_EQ(plain.rendered(Qt::blue).toQImage(), plain.toQImage());
    const QImage templ = plain.withRenderingMode(Image::RenderingMode::AlwaysTemplate).rendered(Qt::blue).toQImage();
    EXPECT_EQ(templ.pixelColor(0, 0), QColor(0, 0, 255));
}

TEST(ImageTest, NamedImagesComeFromTheSearchPathsThenTheKitsBundle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(Image::kKitBundlePrefix));
    ASSERT_TRUE(sample().save(dir.filePath(QStringLiteral("plain.png"))));
    ASSERT_TRUE(sample().scaled(8, 8).save(dir.filePath(Image::kKitBundlePrefix + QStringLiteral("kit.png"))));
    // The search paths are shared by the whole process, so they are kept here and put back at the
    // end of the test.
    const QStringList before = Image::searchPaths();
    Image::setSearchPaths({dir.path()});
    EXPECT_EQ(Image::imageNamed(QStringLiteral("plain")).size(), QSize(4, 4));
    // The extension may be given or left out; both names lead to the same file.
    EXPECT_EQ(Image::imageNamed(QStringLiteral("plain.png")).size(), QSize(4, 4));
    EXPECT_EQ(Image::imageNamed(QStringLiteral("kit")).size(), QSize(8, 8));
    // An unknown name gives a null image, and so does an empty one.
    EXPECT_TRUE(Image::imageNamed(QStringLiteral("missing")).isNull());
    EXPECT_TRUE(Image::imageNamed(QString()).isNull());
    Image::setSearchPaths(before);
}

TEST(ColorTest, ConvertsBetweenQtAndTextColours)
{
    const ui::Color tint = ui::Color::fromRgba8(57, 136, 200);
    const platform::Color text = tint.toPlatform();
    // The bytes in hexadecimal: 57 is 39, 136 is 88 and 200 is C8.
    EXPECT_EQ(text.hexName(), QStringLiteral("#3988C8"));
    EXPECT_EQ(ui::Color(text).toQColor(), QColor(57, 136, 200));
    // A default colour is fully transparent, not opaque black.
    EXPECT_EQ(ui::Color().toPlatform().alpha, 0.0);
    // Half of 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(tint.withAlpha(0.5).toQColor().alpha(), 128);
}

} // namespace
