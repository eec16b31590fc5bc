#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace platform {

// A reference from one object of a keyed archive to another: an index into the
// archive's object table. The binary form stores it as an object of its own
// (0x8n); the XML form as a dictionary with the single key "CF$UID".
struct PropertyListUID
{
    quint64 value = 0;

    bool operator==(const PropertyListUID &other) const = default;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::PropertyListUID)
