#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include "Platform/Foundation/System/SystemLog.h"

#include <mutex>

namespace {

const QString kBundleName = QStringLiteral("KRUtilitiesResources.bundle");

} // namespace

bool WQIsMultitaskingSupported()
{
    return true;
}

std::shared_ptr<platform::Bundle> KRUBundle()
{
    // Kept once found; looked for again while it is missing.
    static std::mutex mutex;
    static std::shared_ptr<platform::Bundle> bundle;
    std::lock_guard lock(mutex);
    if (!bundle)
        bundle = platform::Bundle::atPath(platform::Bundle::main().resourcePath() + QLatin1Char('/') + kBundleName);
    return bundle;
}

QString KRULocalizedString(const QString &key, const QString &)
{
    if (std::optional<QString> text = platform::Bundle::main().localizedString(key))
        return *text;
    if (const std::shared_ptr<platform::Bundle> bundle = KRUBundle())
        return bundle->localizedString(key, QStringLiteral("KRUtilitiesLocalizable")).value_or(key);
    return key;
}

ui::Image KRUImageNamed(const QString &name)
{
    // The layer's look-up tries the name, then the same name in this library's bundle.
    const ui::Image image = ui::Image::imageNamed(name);
    if (image.isNull())
        platform::SystemLog::write(QStringLiteral("WARNING: Image not found: ") + name);
    return image;
}
