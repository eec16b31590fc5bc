#include "Platform/UI/presentation/OpenWithMenu.h"

#include <QFileInfo>
#include <QProcess>

namespace ui {

bool OpenWithMenu::present(const QUrl &file)
{
    if (!file.isLocalFile() || !QFileInfo(file.toLocalFile()).isFile())
        return false;
    // An argument list, never a shell command line.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {file.toLocalFile()});
}

} // namespace ui
