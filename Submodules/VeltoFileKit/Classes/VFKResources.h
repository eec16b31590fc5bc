#pragma once

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/kernel/Image.h"

#include <QString>

#include <memory>

// The kit's resource bundle, "VFKResources.bundle" in the application's resources; none when absent (looked for
// again at the next call).
std::shared_ptr<platform::Bundle> VFKBundle();

// The application's default table first, then the kit's table "VFKLocalizable", then the key itself (also when the
// kit's bundle is missing: an empty text would leave buttons and titles blank).
QString VFKLocalizedString(const QString &key, const QString &comment = {});

// The application's picture of that name, else the one in the kit's bundle; a null image otherwise.
ui::Image VFKImageNamed(const QString &name);

// The kit's table and the class of the same name.
class VFKLocalizable
{
public:
    static const QString kTableName; // "VFKLocalizable"
};
