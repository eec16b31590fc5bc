#pragma once

#include "Platform/UI/presentation/DocumentPicker.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

// DocumentPicker.h declares its dialog only; a QPointer to it needs the class.
#include <QFileDialog>

// The desktop's file dialog as a kit service: no account, no folder browser. An import copies the chosen file
// into the import directory; an export copies one document into the chosen folder.
class VFKiCloudDriveService : public VFKService, public ui::DocumentPickerDelegate
{
public:
    // What an import may choose, in the order offered.
    static const QStringList kImportTypes;

    QString serviceName() const override { return QStringLiteral("iCloud Drive"); }
    QString serviceBaseClassname() const override { return QStringLiteral("iCloudDrive"); }
    bool supportsMultiFileExport() const override { return false; }
    bool requiresAuthorization() const override { return false; }

    void beginExport() override;
    void beginImport() override;
    void didPick(ui::DocumentPicker &picker, const QUrl &url) override;
    void wasCancelled(ui::DocumentPicker &) override { }

    // The picker now up, for tests and hosts that watch it.
    ui::DocumentPicker *picker() const { return m_picker; }

private:
    void present(ui::DocumentPicker *picker);

    QPointer<ui::DocumentPicker> m_picker;
};
