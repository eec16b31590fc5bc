#pragma once

#include "Common/Library/VLQSSettingsErrorCodes.h"
#include "Platform/Foundation/System/Error.h"

#include <QString>

#include <optional>

// The domain of every error about locating, reading, writing, moving or syncing the settings files.
inline const QString VLQSSCErrorDomain = QStringLiteral("com.veltoworks.QSSnippetsSettings");

// What a settings error tells beyond its code; each part is left out unless given.
struct VLQSSCErrorDetails
{
    std::optional<QString> desc {}; // English text, localized when the error is built
    std::optional<QString> path {}; // used as is
    std::optional<platform::Error> underlying {}; // carried over
};

// Builds the settings error for a code (kept unchanged, also outside the table of known codes). The user info
// holds the description, the failure reason, the path when one was given and the underlying error when one was
// given. Safe from any thread.
platform::Error snippetsError(qint32 code, const VLQSSCErrorDetails &details = {});
