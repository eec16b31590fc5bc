#pragma once

#include <QString>

#include <functional>

// File helpers of the kit.
class VFKFileUtilities
{
public:
    // Writes `target` whole or not at all: `fill` writes a new file beside it, which then replaces what was there.
    // A failed fill leaves the old file and nothing else.
    static bool writeFileReplacing(const QString &target, const std::function<bool(const QString &path)> &fill);
};
