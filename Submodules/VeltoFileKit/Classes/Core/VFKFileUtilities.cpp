#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

bool VFKFileUtilities::writeFileReplacing(const QString &target, const std::function<bool(const QString &path)> &fill)
{
    // Beside the target, so that the rename stays on one file system.
    QTemporaryFile partial(QFileInfo(target).absolutePath() + QStringLiteral("/.partial-XXXXXX"));
    if (!partial.open())
        return false;
    partial.close();
    if (!fill(partial.fileName()))
        return false;
    if (std::rename(QFile::encodeName(partial.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    partial.setAutoRemove(false);
    return true;
}
