#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// File helpers of the kit.
class VFKFileUtilities
{
public:
    // Writes `target` whole or not at all: `fill` writes a new file beside it, which then replaces what was there.
    // A failed fill leaves the old file and nothing else.
    static bool writeFileReplacing(const QString &target, const std::function<bool(const QString &path)> &fill);

    // True with no list; otherwise whether the file's type conforms to a listed one (a missing file has no type).
    static bool fileAtURLHasSupportedUTI(const QUrl &file, const std::optional<QStringList> &types);
    // Whether anything (a folder too) of the file's name lies in the folder.
    static bool fileAtURLAlreadyExistsAtPath(const QUrl &file, const QUrl &folder);
    // "Name n.extension" with the smallest n from 1 that no visible entry of the file's folder takes.
    static QString duplicateNameForFileAtPathURL(const QUrl &file);
};
