#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QFileDialog;
class QWidget;

namespace ui {

class DocumentPicker;

class DocumentPickerDelegate
{
public:
    virtual ~DocumentPickerDelegate() = default;
    // Open and import: the chosen file. Export and move: where the file now is.
    virtual void didPick(DocumentPicker &picker, const QUrl &url)
    {
        Q_UNUSED(picker);
        Q_UNUSED(url);
    }
    // Also when exporting or moving the file failed (logged); the file stays where it was.
    virtual void wasCancelled(DocumentPicker &picker) { Q_UNUSED(picker); }
};

// Picks a document with the desktop's file dialog: open or import chooses an existing file; export copies `file`
// into a chosen folder, move moves it there (copied first, removed only once the copy is whole).
class DocumentPicker : public QObject
{
public:
    enum class Mode { Open, Import, Export, Move };

    // `file` is the document to export or move; unused when opening or importing.
    explicit DocumentPicker(Mode mode, const QUrl &file = QUrl(), QObject *parent = nullptr);

    void setDelegate(std::weak_ptr<DocumentPickerDelegate> delegate) { m_delegate = std::move(delegate); }
    Mode mode() const { return m_mode; }

    // Opens the dialog window-modal over `parent`'s window (open(), never exec()).
    void present(QWidget *parent);
    QFileDialog *dialog() const { return m_dialog; }

private:
    void chose(const QString &path);
    void cancelled();

    Mode m_mode;
    QUrl m_file;
    std::weak_ptr<DocumentPickerDelegate> m_delegate;
    QPointer<QFileDialog> m_dialog;
};

} // namespace ui
