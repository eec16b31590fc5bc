/*
 * Finds modules and helper programs by trying an ordered list of folders, the loader's own first.
 * For a module, each candidate is loaded, its build stamp compared, and only then its entry point
 * resolved; a failure at any step is noted and the next folder tried. The first success ends the
 * search, and the collected reasons reach the caller only when every folder has failed.
 */
#include "Platform/Foundation/System/ModuleLoader.h"

#include "Platform/Foundation/System/ModuleEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <dlfcn.h>

namespace platform {

namespace {

// The folder of the code that holds this loader: a shared library's, or the executable's when it is linked in.
QString ownFolder()
{
    Dl_info info {};
    // Any address inside this code would do; dladdr tells which loaded file contains it. The name
    // may be relative, depending on how the program was started, and would then depend on the
    // working directory, so only an absolute, existing path is used.
    if (dladdr(reinterpret_cast<void *>(&loadModuleEntryPoint), &info) && info.dli_fname) {
        const QFileInfo file(QString::fromLocal8Bit(info.dli_fname));
        if (file.isAbsolute() && file.exists())
            return file.absolutePath();
    }
    return QCoreApplication::applicationDirPath();
}

QStringList moduleFolders()
{
    QStringList folders {ownFolder()};
#ifdef QS_MODULE_BUILD_DIR
    // Programs run from the build tree find them where the build put them.
    folders.append(QStringLiteral(QS_MODULE_BUILD_DIR));
#endif
    return folders;
}

// Why a loaded module may not be used, or empty when its stamp is this build's.
QString refusal(QLibrary &library)
{
    using Stamp = const char *(*)();
    // The stamp function has C linkage and a plain return type, so it can be called before the two
    // builds are known to match.
    const auto stamp = reinterpret_cast<Stamp>(library.resolve(QS_MODULE_BUILD_STAMP_ENTRY_POINT));
    if (!stamp)
        return QStringLiteral("%1 is not a module of this build: it has no build stamp").arg(library.fileName());
    const QString own = QStringLiteral(QS_MODULE_BUILD_STAMP);
    // Copied into a QString, so the refusal text stays valid after the caller unloads the module
    // that owns the characters.
    const QString theirs = QString::fromUtf8(stamp());
    if (theirs == own)
        return QString();
    return QStringLiteral("%1 is from another build (stamp %2, this program's %3)")
        .arg(library.fileName(), theirs, own);
}

} // namespace

QString moduleBuildStamp()
{
    return QStringLiteral(QS_MODULE_BUILD_STAMP);
}

QString findModuleProgram(const QString &program, QString *reasons)
{
    const QStringList folders = moduleFolders();
    for (const QString &folder : folders) {
        const QFileInfo file(QDir(folder).filePath(program));
        if (file.isFile() && file.isExecutable())
            return file.absoluteFilePath();
    }
    if (reasons)
        *reasons = QStringLiteral("%1 is in none of %2").arg(program, folders.join(QStringLiteral(", ")));
    return QString();
}

void *loadModuleEntryPoint(const QString &module, const char *entryPoint, QString *reasons)
{
    const QStringList folders = moduleFolders();
    QStringList failures;
    for (const QString &folder : folders) {
        // QLibrary also tries the platform's prefix and suffix, so the module name may come
        // without them. Its destructor does not unload, which keeps the returned address valid
        // after this object is gone.
        QLibrary library(QDir(folder).filePath(module));
        if (!library.load()) {
            failures.append(library.errorString());
            continue;
        }
        // Must come before the entry point is handed out, since the caller will exchange C++
        // objects with it.
        if (const QString refused = refusal(library); !refused.isEmpty()) {
            failures.append(refused);
            library.unload();
            continue;
        }
        if (void *entry = reinterpret_cast<void *>(library.resolve(entryPoint)))
            return entry;
        failures.append(library.errorString());
    }
    // On success `reasons` is left untouched, even if an earlier folder failed.
    if (reasons)
        *reasons = failures.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace platform
