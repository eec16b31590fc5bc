/*
 * Finds pictures by name and recolours template images, working on copies. imageNamed() goes
 * through the search folders with the plain name, then again with the kit's bundle prefix.
 * withRenderingMode() only marks the copy; rendered() applies the tint.
 */
#include "Platform/UI/kernel/Image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

namespace ui {

const QString Image::kKitBundlePrefix = QStringLiteral("KRUtilitiesResources.bundle/");

namespace {

QStringList &paths()
{
    // The application's resources come last, so that a resource bundle's pictures ("<name>.bundle/<picture>") are
    // found.
    static QStringList folders {QStringLiteral(":/images"), QStringLiteral(":")};
    return folders;
}

QImage load(const QString &name)
{
    const bool hasSuffix = !QFileInfo(name).suffix().isEmpty();
    const QStringList candidates = hasSuffix
        ? QStringList {name}
        : QStringList {name + QStringLiteral(".png"), name + QStringLiteral("@2x.png")};
    // An absolute name gets a single empty folder, so the loop runs once on the name alone.
    const QStringList folders = QFileInfo(name).isAbsolute() ? QStringList {QString()} : paths();
    for (const QString &folder : folders)
        for (const QString &candidate : candidates) {
            const QString path = folder.isEmpty() ? candidate : QDir(folder).filePath(candidate);
            QImage image(path);
            if (!image.isNull())
                return image;
        }
    return {};
}

} // namespace

QStringList Image::searchPaths()
{
    return paths();
}

void Image::setSearchPaths(const QStringList &folders)
{
    paths() = folders;
}

Image Image::imageNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    QImage image = load(name);
    if (image.isNull() && !QFileInfo(name).isAbsolute())
        image = load(kKitBundlePrefix + name);
    return Image(image);
}

Image Image::fromFile(const QString &path)
{
    return Image(QImage(path));
}

Image Image::withRenderingMode(RenderingMode mode) const
{
    Image image = *this;
    image.m_mode = mode;
    return image;
}

Image Image::withOverlayColor(const QColor &color) const
{
    if (isNull())
        return *this;
    // Source-in needs an alpha channel to paint through. A pixel of alpha 0.5 under opaque red
    // becomes red at 0.5.
    QImage tinted = m_image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    Image image(tinted);
    image.m_mode = m_mode;
    return image;
}

Image Image::rendered(const QColor &tint) const
{
    // Automatic images are not tinted either.
    return m_mode == RenderingMode::AlwaysTemplate ? withOverlayColor(tint) : *this;
}

} // namespace ui
