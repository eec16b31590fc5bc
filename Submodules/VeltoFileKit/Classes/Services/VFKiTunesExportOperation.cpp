/*
 * Copies a document into the Documents folder and asks before it replaces a file of the same name.
 * With a free name, main() copies and reports at once. With a taken one it only raises an alert,
 * and clickedButton() does the copying and reporting, so the operation stays unreported until the
 * user answers.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesExportOperation.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

#include <QFile>
#include <QFileInfo>

QUrl VFKiTunesExportOperation::destinationURLForFileObject(const VFKFileObject &file)
{
    // The remote path names the copy when there is one, otherwise the file name does:
    // "/Docs/a.pdf" gives "a.pdf". A name that isSafeLocalName() refuses gives an empty URL, which
    // exportURL() turns into a failure.
    const QString name = VFKLastPathComponent(file.remotePath().isEmpty() ? file.fileName() : file.remotePath());
    if (!VFKFileObject::isSafeLocalName(name))
        return QUrl();
    return QUrl::fromLocalFile(
        VFKAppendingPathComponent(VFKiTunesService::iTunesTransferDirectoryPathURL().toLocalFile(), name));
}

bool VFKiTunesExportOperation::exportURL(const QUrl &source, const QUrl &destination)
{
    if (destination.isEmpty())
        return false;
    const QString target = destination.toLocalFile();
    const bool copied = VFKFileUtilities::writeFileReplacing(target, [&source](const QString &path) {
        // QFile::copy does not write over an existing file, so anything at the path handed in has
        // to go first.
        QFile::remove(path);
        return QFile::copy(source.toLocalFile(), path);
    });
    if (!copied)
        return false;
    platform::SystemLog::write(QStringLiteral("Successfully exported %1").arg(QFileInfo(target).fileName()));
    platform::NotificationCenter::defaultCenter().postNotification(VFKService::kFileFinishedExportingNotification);
    return true;
}

void VFKiTunesExportOperation::main()
{
    runTransfer([this] {
        const QUrl destination = destinationURLForFileObject(*fileObject());
        // An empty destination skips the question and falls through to exportURL(), which reports
        // it as failed.
        if (!destination.isEmpty() && QFileInfo::exists(destination.toLocalFile())) {
            // The answer decides what is reported.
            promptForOverwrite();
            return;
        }
        reportCompletion(exportURL(fileObject()->filePathURL(), destination));
    });
}

void VFKiTunesExportOperation::promptForOverwrite()
{
    const QString message = VFKLocalizedString(QStringLiteral("VFKAlreadyExists"),
        QStringLiteral("A document already exists with the name \"%@.\" Do you want to replace it?"))
                                .replace(QStringLiteral("%@"), destinationURLForFileObject(*fileObject()).fileName());
    // The alert holds the operation weakly: the queue's hold keeps it until the answer.
    const auto self = std::static_pointer_cast<VFKiTunesExportOperation>(shared_from_this());
    // The alert is made and shown on the main queue, so this method returns before there is an
    // answer.
    platform::DispatchQueue::main().async([self, message] {
        ui::AlertView::make(QString(), message, std::weak_ptr<ui::AlertViewDelegate>(self),
            VFKLocalizedString(QStringLiteral("Cancel")),
            {VFKLocalizedString(QStringLiteral("VFKReplace"), QStringLiteral("Replace"))})
            ->show();
    });
}

void VFKiTunesExportOperation::clickedButton(ui::AlertView &, int index)
{
    // Index 0 is Cancel: the existing file stays and the export is reported as failed.
    if (index == 0) {
        reportCompletion(false);
        return;
    }
    // The destination is worked out again from the same file object, as nothing is kept between
    // question and answer.
    reportCompletion(exportURL(fileObject()->filePathURL(), destinationURLForFileObject(*fileObject())));
}
