#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace ui {

class DocumentPicker;

class DocumentPickerDelegate
{
public:
    virtual ~DocumentPickerDelegate() = default;
    // Open and import: the chosen document. Export and move: where the document now is.
    virtual void didPick(DocumentPicker &picker, const QUrl &url)
    {
        Q_UNUSED(picker);
        Q_UNUSED(url);
    }
    // Also when exporting or moving the document failed (logged); it stays where it was.
    virtual void wasCancelled(DocumentPicker &picker) { Q_UNUSED(picker); }
};

// Picks a document with the desktop's file dialog: open or import chooses an existing one; export copies `file`
// into a chosen folder, move moves it there (copied first, removed only once the copy is whole). With a package
// extension, a folder whose name ends in it is one document: it is what open picks, and it is copied whole.
class DocumentPicker : public QObject
{
public:
    enum class Mode { Open, Import, Export, Move };

    // `file` is the document to export or move; unused when opening or importing.
    explicit DocumentPicker(Mode mode, const QUrl &file = QUrl(), QObject *parent = nullptr);

    void setDelegate(std::weak_ptr<DocumentPickerDelegate> delegate) { m_delegate = std::move(delegate); }
    Mode mode() const { return m_mode; }
    // Without the dot, e.g. "quillspinnersettings"; empty (the default) picks plain files.
    void setPackageExtension(const QString &extension) { m_packageExtension = extension; }
    QString packageExtension() const { return m_packageExtension; }

    // Opens the dialog window-modal over `parent`'s window (open(), never exec()). With an answer set for tests,
    // no dialog opens: the answer is taken on a later main-queue turn.
    void present(QWidget *parent);
    QFileDialog *dialog() const;

    // For tests: how the next presented picker is answered: a URL (open: the document; export and move: the
    // folder) or none for cancel. Taken by that one picker.
    static void setNextAnswerForTesting(std::optional<QUrl> answer);
    static void clearNextAnswerForTesting();
    static bool hasNextAnswerForTesting();

private:
    void chose(const QString &path);
    void cancelled();
    bool isPackage(const QString &path) const;

    Mode m_mode;
    QUrl m_file;
    QString m_packageExtension;
    std::weak_ptr<DocumentPickerDelegate> m_delegate;
    QPointer<QFileDialog> m_dialog;
};

} // namespace ui
