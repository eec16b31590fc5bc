#pragma once

#include <QString>

namespace platform {

// The folder that stands in for the application's home on the device:
// $QUILLSPINNER_HOME, or else the default location (~/.local/share/Quillspinner for the application).
// Read on every call so that a test can point it at a fresh folder.
class HomeDirectory
{
public:
    enum class DefaultLocation {
        // ~/.local/share/Quillspinner: the application's own.
        Quillspinner,
        // The running program's data folder ($XDG_DATA_HOME/<organisation>/<application>): a host of the SDK keeps
        // its store apart from the application's.
        ApplicationData,
    };

    static QString path();

    // `relative` joined to the home folder ("Library/Preferences").
    static QString filePath(const QString &relative);

    static void setDefaultLocation(DefaultLocation location);
    static DefaultLocation defaultLocation();
};

} // namespace platform
