#pragma once

#include <QUrl>

namespace ui {

// Shows a file in the desktop's viewer for its type.
class FilePreview
{
public:
    // False when the file does not exist or the desktop has no viewer for it.
    static bool show(const QUrl &file);
};

} // namespace ui
