#pragma once

#include <QUrl>

namespace ui {

// "Open In": hands a file to the desktop's choice of program (xdg-open).
class OpenWithMenu
{
public:
    // False ("could not present") when the file does not exist or xdg-open could not be started.
    static bool present(const QUrl &file);
};

} // namespace ui
