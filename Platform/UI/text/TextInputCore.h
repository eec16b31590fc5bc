#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/UI/text/TextInput.h"
#include "Platform/UI/text/UndoManager.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class QInputMethodEvent;
class QKeyEvent;
class QPoint;
class QWidget;

namespace ui {

class Responder;

// The edit funnel of text views and fields. Every user edit (keys, input method, paste, cut, drop) becomes
// (range, text) and (1) asks the delegate, (2) when allowed, is applied as one undo step targeted at the view,
// (3) sends didChangeSelection, then didChange. Consecutive typing extends the top undo step until a caret move, a
// space or line break, a non-typing edit or another registration. Programmatic changes never ask the delegate.
//
// The delegate may change the text inside its should-change call (re-entrancy): no cursor is held across the call;
// afterwards the length is read again and the range clamped, and the edit applies only when the answer is yes.
// Callbacks go out after the outermost edit, never in the middle of one.
//
// Marked text lives in the text: a composition's preedit is inserted and marked; each update asks the delegate
// with (marked range, new preedit), with the composition already marked open; the commit asks with (marked range,
// commit) and is the composition's one undo step.
class TextInputCore : public TextInput
{
public:
    ~TextInputCore() override;

    std::optional<TextRange> selectedTextRange() const override;
    void setSelectedTextRange(const TextRange &range) override;
    std::optional<TextRange> markedTextRange() const override;
    void replaceRange(const TextRange &range, const QString &text) override;
    void insertText(const QString &text) override;

    platform::Range selectedRange() const { return rawSelection(); }
    // Programmatic: no callbacks.
    void setSelectedRange(const platform::Range &range);
    // Programmatic counterparts of the user's keys, one undo step each.
    void replaceRange(const platform::Range &range, const QString &text);
    void deleteBackward();
    // Replaces the marked text (or the selection) with `text` and marks it; `selection` is relative to it.
    void setMarkedText(const QString &text, const platform::Range &selection);
    // Ends the composition; the text stays.
    void unmarkText();
    void setAllowsMarkedText(bool allows) { m_allowsMarkedText = allows; }

    // The standard edit actions, on the general pasteboard.
    virtual void copy();
    virtual void cut();
    virtual void paste();
    virtual void selectAll();

    // The explicit undo manager wins over the one along the responder chain (tests, hosts without a window).
    void setUndoManager(UndoManager *manager) { m_explicitUndoManager = manager; }

protected:
    enum class EditKind { Typing, Other };

    // What the widget supplies. Raw edits and selections send nothing and register nothing.
    virtual QString rawText() const = 0;
    virtual platform::Range rawSelection() const = 0;
    virtual void rawSetSelection(const platform::Range &range) = 0;
    // New text takes the typing attributes.
    virtual void rawReplace(const platform::Range &range, const QString &text) = 0;
    // Puts back text exactly as it was (for undo).
    virtual platform::AttributedString rawContent(const platform::Range &range) const;
    virtual void rawRestore(const platform::Range &range, const platform::AttributedString &content);
    virtual void rawShowMarked(const std::optional<platform::Range> &range) { Q_UNUSED(range); }
    virtual bool askShouldChange(const platform::Range &range, const QString &text) = 0;
    virtual void sendDidChangeSelection() = 0;
    virtual void sendDidChange() = 0;
    virtual bool isEditableInput() const = 0;
    virtual bool canCopyText() const { return true; }
    // Return, and Tab where the widget takes it.
    virtual bool handleReturn() = 0;
    virtual bool takesTab() const { return false; }
    virtual UndoManager *chainUndoManager() const = 0;
    virtual const void *undoTarget() const = 0;

    UndoManager *effectiveUndoManager() const;
    // Called by the widget on each key; `navigate` hands the caret keys to the widget's own handling.
    void keyPress(QKeyEvent *event, const std::function<void()> &navigate);
    void handleInputMethod(QInputMethodEvent *event);
    // A user edit through the funnel; false when refused or not editable.
    bool userEdit(const platform::Range &range, const QString &text, EditKind kind = EditKind::Other);
    // A user edit of the marked text, else of the selection.
    void userInsert(const QString &text, EditKind kind = EditKind::Other);
    // A user input event starts a new undo turn.
    void beginUserEvent();
    // The widget reports selection changes; those not made by the funnel end typing and are reported.
    void selectionChangedByWidget();
    // A programmatic replacement of the whole text: drops the view's own undo steps, keeps others'.
    void resetForNewText();
    // A change of formatting over `range` as one undo step: `change` runs between the snapshots.
    void formatChange(const platform::Range &range, const std::function<void()> &change);
    // The widget's destructor calls this: the undo steps refer to it.
    void dropUndoSteps();
    // The right-click menu: undo, redo and the responder's standard actions it can perform.
    void popUpEditMenu(QWidget *owner, Responder &responder, const QPoint &globalPosition);
    // Runs a raw change of the widget that must not read as the user's (no reports, typing goes on).
    void quietly(const std::function<void()> &work);
    bool isApplying() const { return m_applying > 0; }

private:
    struct Edit;
    struct Composition
    {
        platform::Range marked;
        // Where the composition began and what it replaced, for its one undo step.
        qsizetype start = 0;
        platform::AttributedString replaced;
        platform::Range selectionBefore;
        // Whether a preedit went into the text yet.
        bool shown = false;
    };

    platform::Range clamp(const platform::Range &range) const;
    // Applies without asking; registers or extends an undo step.
    void apply(const platform::Range &range, const QString &text, EditKind kind);
    void registerEdit(const std::shared_ptr<Edit> &edit);
    void runEdit(const std::function<void()> &work);
    enum class KeyResult { Handled, Navigation, Ignored };
    KeyResult handleKey(QKeyEvent *event);
    void flushCallbacks();
    void deleteKey(bool backward, bool word);
    void compose(const QString &preedit, int caret);
    void commit(const QString &text);
    void openComposition();
    // Puts `text` in place of the marked text and marks it; `selection` is relative to it.
    void showComposition(const QString &text, const platform::Range &selection);
    Composition takeComposition();
    // The whole composition as one undo step, now `length` long.
    void registerComposition(const Composition &composition, qsizetype length);

    QPointer<UndoManager> m_explicitUndoManager;
    // Managers this input registered with, so a new text or the input's end can take its steps back.
    QList<QPointer<UndoManager>> m_registeredWith;
    std::shared_ptr<Edit> m_typing;
    quint64 m_typingSerial = 0;
    std::optional<Composition> m_composition;
    bool m_allowsMarkedText = true;
    int m_depth = 0;
    int m_applying = 0;
    bool m_pendingSelection = false;
    bool m_pendingChange = false;
};

} // namespace ui
