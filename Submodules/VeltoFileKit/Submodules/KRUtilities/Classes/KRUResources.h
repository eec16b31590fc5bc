#pragma once

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/kernel/Image.h"

#include <QString>

#include <memory>

// Whether the device runs several applications at once; a desktop always does.
bool WQIsMultitaskingSupported();

// The library's resource bundle, "KRUtilitiesResources.bundle" in the application's resources; none when absent.
std::shared_ptr<platform::Bundle> KRUBundle();

// The application's default table first, then the library's table "KRUtilitiesLocalizable", then the key itself.
QString KRULocalizedString(const QString &key, const QString &comment = {});

// The named picture, else the one of that name in the library's bundle; else a null image and a logged warning.
ui::Image KRUImageNamed(const QString &name);
