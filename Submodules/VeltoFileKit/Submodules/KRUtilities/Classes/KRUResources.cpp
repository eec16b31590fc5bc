#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

// Placeholder: completed with the library's resource helpers.
std::shared_ptr<platform::Bundle> KRUBundle()
{
    return nullptr;
}

QString KRULocalizedString(const QString &key, const QString &)
{
    return key;
}

ui::Image KRUImageNamed(const QString &name)
{
    const ui::Image image = ui::Image::imageNamed(name);
    if (!image.isNull())
        return image;
    return ui::Image::fromFile(QStringLiteral(":/KRUtilitiesResources.bundle/") + name);
}
