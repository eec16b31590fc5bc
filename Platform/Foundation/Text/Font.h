#pragma once

#include <QMetaType>
#include <QString>

namespace platform {

// A font as attributed text stores it: the full name ("Helvetica-Bold") is what identifies it.
struct Font
{
    QString name;
    QString family;
    double pointSize = 12.0;
    bool bold = false;
    bool italic = false;

    bool operator==(const Font &) const = default;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Font)
