#include "Submodules/VeltoFileKit/Classes/Services/VFKiCloudDriveService.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QFile>
#include <QFileDialog>

const QStringList VFKiCloudDriveService::kImportTypes = {QStringLiteral("com.adobe.pdf"), QStringLiteral("public.pdf"),
    QStringLiteral("public.tiff"), QStringLiteral("public.jpeg"), QStringLiteral("public.png"),
    QStringLiteral("public.zip-archive"), QStringLiteral("public.folder")};

namespace {

// The dialog filters by MIME type: the import types' files.
const QStringList kImportMimeTypes = {QStringLiteral("application/pdf"), QStringLiteral("image/tiff"),
    QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("application/zip")};

} // namespace

void VFKiCloudDriveService::present(ui::DocumentPicker *picker)
{
    const std::shared_ptr<ui::ViewController> host = hostController();
    QWidget *view = host ? host->view() : nullptr;
    // Owned by the host's view, so it goes with the screen that asked for it.
    picker->setParent(view);
    m_picker = picker;
    picker->present(view);
}

void VFKiCloudDriveService::beginExport()
{
    // One document only: the share menu offers this service for a single file.
    const QUrl file = documentsArray().empty() ? QUrl() : documentsArray().front()->filePathURL();
    present(new ui::DocumentPicker(ui::DocumentPicker::Mode::Export, file));
}

void VFKiCloudDriveService::beginImport()
{
    auto *picker = new ui::DocumentPicker(ui::DocumentPicker::Mode::Import);
    picker->setDelegate(
        std::weak_ptr<ui::DocumentPickerDelegate>(std::static_pointer_cast<VFKiCloudDriveService>(shared_from_this())));
    present(picker);
    if (QFileDialog *dialog = picker->dialog())
        dialog->setMimeTypeFilters(kImportMimeTypes);
}

void VFKiCloudDriveService::didPick(ui::DocumentPicker &, const QUrl &url)
{
    const std::shared_ptr<VFKFileObject> file = VFKFileObject::initWithURL(url);
    QFile source(url.toLocalFile());
    const QUrl target = file->localImportURL();
    // QFile::copy never replaces: a file of that name in the import directory stays as it is.
    if (target.isEmpty() || !source.copy(target.toLocalFile())) {
        platform::SystemLog::write(
            QStringLiteral("Error importing from iCloud Drive - %1")
                .arg(target.isEmpty() ? QStringLiteral("no import location") : source.errorString()));
        return;
    }
    platform::NotificationCenter::defaultCenter().postNotification(
        kFileFinishedImportingNotification, QVariant::fromValue(file));
}
