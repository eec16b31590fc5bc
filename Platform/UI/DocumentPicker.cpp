/*
 * Shows one file dialog at a time and turns its outcome into a delegate call. A selected path goes
 * to chose(), which reports it directly for open and import, or first copies m_file into that
 * folder for export and move. A rejected dialog and a failed copy both end in cancelled(). The
 * delegate is held weakly, so the copy or move still happens when no delegate is left to hear of
 * it.
 */
#include "Platform/UI/DocumentPicker.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace ui {

DocumentPicker::DocumentPicker(Mode mode, const QUrl &file, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_file(file)
{ }

void DocumentPicker::present(QWidget *parent)
{
    if (m_dialog)
        return;
    auto *dialog = new QFileDialog(parent ? parent->window() : nullptr);
    // Deletion on close resets the QPointer m_dialog, which is what lets present() open a dialog
    // again.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool choosingFile = m_mode == Mode::Open || m_mode == Mode::Import;
    dialog->setFileMode(choosingFile ? QFileDialog::ExistingFile : QFileDialog::Directory);
    dialog->setWindowTitle(choosingFile ? QStringLiteral("Open") : QStringLiteral("Choose a Folder"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { chose(path); });
    connect(dialog, &QFileDialog::rejected, this, [this] { cancelled(); });
    m_dialog = dialog;
    dialog->open();
}

void DocumentPicker::chose(const QString &path)
{
    const std::shared_ptr<DocumentPickerDelegate> delegate = m_delegate.lock();
    if (m_mode == Mode::Open || m_mode == Mode::Import) {
        if (delegate)
            delegate->didPick(*this, QUrl::fromLocalFile(path));
        return;
    }
    const QString source = m_file.toLocalFile();
    // Moving /a/report.pdf into /b gives the target /b/report.pdf.
    const QString target = QDir(path).filePath(QFileInfo(source).fileName());
    // QFile::copy never overwrites, so a file of the same name in the folder is kept.
    if (!QFile::copy(source, target)) {
        qWarning("DocumentPicker: could not copy %s to %s", qPrintable(source), qPrintable(target));
        return cancelled();
    }
    // If the source cannot be removed, both files remain and the pick still counts as done, with
    // the target reported.
    if (m_mode == Mode::Move && !QFile::remove(source))
        qWarning("DocumentPicker: copied %s but could not remove it", qPrintable(source));
    if (delegate)
        delegate->didPick(*this, QUrl::fromLocalFile(target));
}

void DocumentPicker::cancelled()
{
    if (const std::shared_ptr<DocumentPickerDelegate> delegate = m_delegate.lock())
        delegate->wasCancelled(*this);
}

} // namespace ui
