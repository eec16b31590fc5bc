/*
 * Opens an existing local regular file through the desktop's URL handler; folders and remote URLs
 * are refused.
 */
#include "Platform/UI/presentation/FilePreview.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace ui {

bool FilePreview::show(const QUrl &file)
{
    if (!file.isLocalFile() || !QFileInfo(file.toLocalFile()).isFile())
        return false;
    return QDesktopServices::openUrl(file);
}

} // namespace ui
