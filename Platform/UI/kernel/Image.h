#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QStringList>

namespace ui {

// An image, on QImage. A template image takes the tint of what shows it; the others keep their colours.
class Image
{
public:
    enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

    // Where imageNamed looks, in order; and the kit's bundle folder it tries next.
    static QStringList searchPaths();
    static void setSearchPaths(const QStringList &folders);
    static const QString kKitBundlePrefix; // "KRUtilitiesResources.bundle/"

    Image() = default;
    explicit Image(const QImage &image)
        : m_image(image)
    { }

    // The name as given (".png" added when it has no suffix), then under the kit's bundle prefix; a null image
    // when neither is found.
    static Image imageNamed(const QString &name);
    static Image fromFile(const QString &path);

    bool isNull() const { return m_image.isNull(); }
    QSize size() const { return m_image.size(); }
    QImage toQImage() const { return m_image; }
    QPixmap toPixmap() const { return QPixmap::fromImage(m_image); }

    RenderingMode renderingMode() const { return m_mode; }
    Image withRenderingMode(RenderingMode mode) const;
    // The image's shape filled with the colour (source-in: the colour where the image is, with its alpha).
    Image withOverlayColor(const QColor &color) const;
    // What shows with this tint: a template in the tint, any other image as it is.
    Image rendered(const QColor &tint) const;

private:
    QImage m_image;
    RenderingMode m_mode = RenderingMode::Automatic;
};

} // namespace ui
