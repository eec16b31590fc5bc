#pragma once

#include <QString>

namespace platform {

// The folder that stands in for the application's home on the device:
// $QUILLSPINNER_HOME, or ~/.local/share/Quillspinner when that is unset.
// Read on every call so that a test can point it at a fresh folder.
class HomeDirectory
{
public:
    static QString path();

    // `relative` joined to the home folder ("Library/Preferences").
    static QString filePath(const QString &relative);
};

} // namespace platform
