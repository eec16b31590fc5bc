/*
 * Runs one pick from present() to a single delegate call. The path comes from the file dialog or
 * from an answer stored for tests, and both routes meet in chose() or cancelled(), so tests
 * exercise the same checks and file operations as a user's choice. The stored answer is shared by
 * all pickers, guarded by a mutex and used up by the first one presented.
 */
#include "Platform/UI/presentation/DocumentPicker.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/ProcessState.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutex>

namespace ui {

namespace {

// `set` tells a stored cancel (set, with no URL) from no stored answer at all, which opens the
// dialog.
struct NextAnswer
{
    QMutex mutex;
    bool set = false;
    std::optional<QUrl> answer;
};

NextAnswer &nextAnswer()
{
    static NextAnswer state;
    // A static initializer, so the reset point is registered just once, on first use; a process
    // reset then drops an answer that no picker took.
    static const bool resettable = [] {
        platform::ProcessState::addResetPoint([] { DocumentPicker::clearNextAnswerForTesting(); });
        return true;
    }();
    Q_UNUSED(resettable);
    return state;
}

} // namespace

DocumentPicker::DocumentPicker(Mode mode, const QUrl &file, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_file(file)
{ }

QFileDialog *DocumentPicker::dialog() const
{
    return m_dialog;
}

void DocumentPicker::setNextAnswerForTesting(std::optional<QUrl> answer)
{
    NextAnswer &state = nextAnswer();
    QMutexLocker locker(&state.mutex);
    state.set = true;
    state.answer = std::move(answer);
}

void DocumentPicker::clearNextAnswerForTesting()
{
    NextAnswer &state = nextAnswer();
    QMutexLocker locker(&state.mutex);
    state.set = false;
    state.answer.reset();
}

bool DocumentPicker::hasNextAnswerForTesting()
{
    NextAnswer &state = nextAnswer();
    QMutexLocker locker(&state.mutex);
    return state.set;
}

void DocumentPicker::present(QWidget *parent)
{
    // A picker shows one dialog at a time. The QPointer turns null once the closed dialog is
    // deleted, after which present() works again.
    if (m_dialog)
        return;
    {
        NextAnswer &state = nextAnswer();
        QMutexLocker locker(&state.mutex);
        if (state.set) {
            // Copied out and cleared under the one lock, so that two pickers cannot take the same
            // answer.
            const std::optional<QUrl> answer = state.answer;
            state.set = false;
            state.answer.reset();
            locker.unlock();
            // The picker may be destroyed before this turn comes; the guard then drops the answer
            // without a delegate call.
            platform::DispatchQueue::main().async([guard = QPointer<DocumentPicker>(this), answer] {
                if (!guard)
                    return;
                if (answer)
                    guard->chose(answer->toLocalFile());
                else
                    guard->cancelled();
            });
            return;
        }
    }
    auto *dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool choosingDocument = m_mode == Mode::Open || m_mode == Mode::Import;
    // A package is a folder: the dialog then chooses folders, and chose() keeps only packages.
    const bool choosingFile = choosingDocument && m_packageExtension.isEmpty();
    dialog->setFileMode(choosingFile ? QFileDialog::ExistingFile : QFileDialog::Directory);
    dialog->setWindowTitle(choosingDocument ? QStringLiteral("Open") : QStringLiteral("Choose a Folder"));
    // With `this` as the context object, destroying the picker cuts both connections, so an open
    // dialog cannot call into it.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { chose(path); });
    connect(dialog, &QFileDialog::rejected, this, [this] { cancelled(); });
    m_dialog = dialog;
    dialog->open();
}

bool DocumentPicker::isPackage(const QString &path) const
{
    const QFileInfo info(path);
    // suffix() is the part after the last dot: for "a.b.Pkg" it is "Pkg", which matches the
    // extension "pkg".
    return info.isDir() && info.suffix().compare(m_packageExtension, Qt::CaseInsensitive) == 0;
}

void DocumentPicker::chose(const QString &path)
{
    const std::shared_ptr<DocumentPickerDelegate> delegate = m_delegate.lock();
    if (m_mode == Mode::Open || m_mode == Mode::Import) {
        // The dialog can return any folder in package mode, so one without the extension ends as a
        // cancel.
        if (!m_packageExtension.isEmpty() && !isPackage(path)) {
            qWarning("DocumentPicker: %s is no .%s package", qPrintable(path), qPrintable(m_packageExtension));
            return cancelled();
        }
        if (delegate)
            delegate->didPick(*this, QUrl::fromLocalFile(path));
        return;
    }
    const QString source = m_file.toLocalFile();
    // Keeps the document's own name: /docs/Plan.txt sent to /out becomes /out/Plan.txt.
    const QString target = QDir(path).filePath(QFileInfo(source).fileName());
    platform::FileSystem &files = platform::FileSystem::current();
    platform::Error error;
    // Whole or not at all, and never over an item of the same name, which is kept.
    if (!files.copyItem(source, target, &error)) {
        qWarning("DocumentPicker: could not copy %s to %s: %s", qPrintable(source), qPrintable(target),
            qPrintable(error.description()));
        return cancelled();
    }
    // Reached only after a complete copy. A failed removal is just logged: the pick still succeeds
    // with the new location, and the source remains as a second copy.
    if (m_mode == Mode::Move && !files.removeItem(source, &error))
        qWarning("DocumentPicker: copied %s but could not remove it: %s", qPrintable(source),
            qPrintable(error.description()));
    if (delegate)
        delegate->didPick(*this, QUrl::fromLocalFile(target));
}

void DocumentPicker::cancelled()
{
    if (const std::shared_ptr<DocumentPickerDelegate> delegate = m_delegate.lock())
        delegate->wasCancelled(*this);
}

} // namespace ui
