/*
 * Replaces local files in one step, matches them against type lists and looks for taken and free
 * names. Replacing lets the caller fill a temporary file in the target's folder and then renames
 * it over the target. The other functions just read the folder's present state, so another process
 * can make their answer stale before it is used.
 */
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"

#include "Platform/Foundation/Files/TypeIdentifier.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileObject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

bool VFKFileUtilities::writeFileReplacing(const QString &target, const std::function<bool(const QString &path)> &fill)
{
    // Beside the target, so that the rename stays on one file system.
    QTemporaryFile partial(QFileInfo(target).absolutePath() + QStringLiteral("/.partial-XXXXXX"));
    if (!partial.open())
        return false;
    // Closing keeps the empty file and so the reserved name; `fill` then opens it by path.
    partial.close();
    if (!fill(partial.fileName()))
        return false;
    // std::rename is used because QFile::rename refuses a target that exists. On failure the
    // destructor of `partial` removes the temporary file.
    if (std::rename(QFile::encodeName(partial.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    // The temporary name is gone after the rename, so the destructor must not try to delete it.
    partial.setAutoRemove(false);
    return true;
}

bool VFKFileUtilities::fileAtURLHasSupportedUTI(const QUrl &file, const std::optional<QStringList> &types)
{
    // No list accepts everything, whereas an empty list accepts nothing.
    if (!types)
        return true;
    const QFileInfo info(file.toLocalFile());
    if (!file.isLocalFile() || !info.exists())
        return false;
    const QString type = info.isDir() ? QStringLiteral("public.folder")
                                      : platform::TypeIdentifier::preferredIdentifierForExtension(info.suffix());
    return std::any_of(types->begin(), types->end(),
        [&](const QString &listed) { return platform::TypeIdentifier::conformsTo(type, listed); });
}

bool VFKFileUtilities::fileAtURLAlreadyExistsAtPath(const QUrl &file, const QUrl &folder)
{
    return QFileInfo::exists(VFKAppendingPathComponent(folder.toLocalFile(), VFKLastPathComponent(file.toLocalFile())));
}

QString VFKFileUtilities::duplicateNameForFileAtPathURL(const QUrl &file)
{
    const QString path = file.toLocalFile();
    const QStringList taken
        = QDir(VFKDeletingLastPathComponent(path)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString name = VFKLastPathComponent(path);
    const QString extension = VFKPathExtension(name);
    // One more than the extension for its dot: "Report.pdf" loses four characters and leaves
    // "Report".
    const QString base = extension.isEmpty() ? name : name.chopped(extension.size() + 1);
    QString candidate;
    // Each entry blocks at most one candidate, so the last one tried is free.
    for (qsizetype n = 1; n <= taken.size() + 1; ++n) {
        // With "Report.pdf" and "Report 1.pdf" in the folder, n = 1 is taken and n = 2 gives
        // "Report 2.pdf".
        candidate = QStringLiteral("%1 %2.%3").arg(base).arg(n).arg(extension);
        if (!taken.contains(candidate))
            break;
    }
    return candidate;
}
