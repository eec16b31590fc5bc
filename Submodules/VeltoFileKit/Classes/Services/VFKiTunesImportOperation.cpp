/*
 * Copies a local document to the path writeImportedFile hands in and reports the result.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesImportOperation.h"

#include <QFile>

void VFKiTunesImportOperation::main()
{
    runTransfer([this] {
        const QString source = fileObject()->filePathURL().toLocalFile();
        reportCompletion(writeImportedFile([&source](const QString &path) {
            // QFile::copy fails when its target exists.
            QFile::remove(path);
            return QFile::copy(source, path);
        }));
    });
}
