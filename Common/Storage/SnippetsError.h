#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QVariantMap>

// The domain of every error about locating, reading, writing, moving or syncing the settings files.
inline const QString VLQSSCErrorDomain = QStringLiteral("com.veltoworks.QSSnippetsSettings");

// Builds the settings error for a code (kept unchanged, also outside the table of known codes). Details keys:
// "desc" (English text, localized here), "path" (used as is) and platform::Error::UnderlyingErrorKey (carried
// over). The user info holds the description, the failure reason, the path when one was given and the underlying
// error when one was given. Safe from any thread.
platform::Error snippetsError(qint32 code, const QVariantMap &details = {});
