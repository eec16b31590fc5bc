/*
 * Finds the kit's bundle by name and takes texts and pictures from it. Nothing is cached here:
 * each lookup asks for the bundle again.
 */
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

#include <QFileInfo>

namespace {

const QString kBundleName = QStringLiteral("VFKResources.bundle");

} // namespace

const QString VFKLocalizable::kTableName = QStringLiteral("VFKLocalizable");

std::shared_ptr<platform::Bundle> VFKBundle()
{
    return platform::Bundle::libraryBundle(kBundleName);
}

// The second argument is ignored, so the English wording that callers pass is not a fallback.
QString VFKLocalizedString(const QString &key, const QString &)
{
    return platform::Bundle::libraryLocalizedString(key, kBundleName, VFKLocalizable::kTableName);
}

ui::Image VFKImageNamed(const QString &name)
{
    const ui::Image image = ui::Image::imageNamed(name);
    if (!image.isNull())
        return image;
    if (const std::shared_ptr<platform::Bundle> bundle = VFKBundle()) {
        // The name is appended unchanged, so it must carry its file extension to be found here.
        const QString path = bundle->bundlePath() + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            return ui::Image::fromFile(path);
    }
    return ui::Image();
}
