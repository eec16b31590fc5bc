#pragma once

#include "Platform/UI/presentation/AlertView.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <QUrl>

// Copies a document into the Documents folder; over a file of the same name only when the user answers "Replace",
// and reports only once the copy is done or refused.
class VFKiTunesExportOperation : public VFKServiceOperation, public ui::AlertViewDelegate
{
public:
    static QUrl destinationURLForFileObject(const VFKFileObject &file);
    // Copies beside the destination, then renames over it: a failed copy leaves what was there. Posts
    // "VFKFileFinishedExporting" when it succeeded.
    static bool exportURL(const QUrl &source, const QUrl &destination);
    void promptForOverwrite();
    void clickedButton(ui::AlertView &alert, int index) override;

protected:
    void main() override;
};
