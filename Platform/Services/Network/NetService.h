#pragma once

#include <QString>

namespace platform {

// A service on the local network as its publisher names it.
struct NetService
{
    QString domain; // "local."
    QString type; // "_quillspinner._tcp."
    QString name;

    bool operator==(const NetService &) const = default;
};

} // namespace platform
