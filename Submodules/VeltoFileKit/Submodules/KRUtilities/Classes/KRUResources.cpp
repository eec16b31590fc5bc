/*
 * Looks up texts and pictures in the application and in this library's own resource bundle, so
 * that callers need not know which of them holds a resource.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include "Platform/Foundation/System/SystemLog.h"

namespace {

// Shared by the bundle and text look-ups, which keeps both on the same resources.
const QString kBundleName = QStringLiteral("KRUtilitiesResources.bundle");

} // namespace

bool WQIsMultitaskingSupported()
{
    return true;
}

std::shared_ptr<platform::Bundle> KRUBundle()
{
    return platform::Bundle::libraryBundle(kBundleName);
}

// The second parameter has no effect on the look-up.
QString KRULocalizedString(const QString &key, const QString &)
{
    return platform::Bundle::libraryLocalizedString(key, kBundleName, QStringLiteral("KRUtilitiesLocalizable"));
}

ui::Image KRUImageNamed(const QString &name)
{
    // The layer's look-up tries the name, then the same name in this library's bundle.
    const ui::Image image = ui::Image::imageNamed(name);
    if (image.isNull())
        platform::SystemLog::write(QStringLiteral("WARNING: Image not found: ") + name);
    return image;
}
