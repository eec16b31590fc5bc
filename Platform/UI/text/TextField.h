/*
 * Ties three bases together: QLineEdit shows the text and moves the caret, Responder supplies
 * actions and the undo chain, and TextInputCore holds the editing rules. The core reaches the
 * widget through the protected overrides, while callers use the public text, style and delegate
 * functions. The search for an undo manager starts in undoManager, goes through the core and, when
 * none was set explicitly, comes back to the responder chain.
 */
#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/UI/kernel/Responder.h"
#include "Platform/UI/text/TextInputCore.h"

#include <QLineEdit>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;

namespace ui {

class TextFieldDelegate;

// A one-line text field: a QLineEdit whose edits pass the funnel of TextInputCore (its own undo is not used).
// Programmatic setText asks nothing, sends no event and drops the field's own undo steps.
class TextField : public QLineEdit, public Responder, public TextInputCore
{
    Q_OBJECT
public:
    // EditingDidEndOnExit marks an accepted Return; the session itself closes with EditingDidEnd
    // when focus is lost.
    enum class Event { EditingDidBegin, EditingChanged, EditingDidEnd, EditingDidEndOnExit };
    enum class ClearButtonMode { Never, WhileEditing, UnlessEditing, Always };
    // Line, Bezel and RoundedRect all turn on the same QLineEdit frame; None turns it off.
    enum class BorderStyle { None, Line, Bezel, RoundedRect };

    explicit TextField(QWidget *parent = nullptr);
    ~TextField() override;

    // Held weakly, so the caller must keep the delegate alive. Once it is gone, the field acts as
    // if each question were allowed.
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return m_delegate.lock(); }

    // Functions run on the control events, in the order added.
    void addTarget(Event event, std::function<void()> action);

    QString text() const override { return QLineEdit::text(); }
    void setText(const QString &text);
    // One run in the field's font; setting keeps only the characters.
    platform::AttributedString attributedText() const;
    void setAttributedText(const platform::AttributedString &text);

    QString placeholder() const { return placeholderText(); }
    void setPlaceholder(const QString &text) { setPlaceholderText(text); }
    ClearButtonMode clearButtonMode() const { return m_clearButtonMode; }
    void setClearButtonMode(ClearButtonMode mode);
    // Answered from the echo mode, so traits().secureTextEntry plays no part for this class.
    bool isSecureTextEntry() const override { return echoMode() == QLineEdit::Password; }
    void setSecureTextEntry(bool secure) { setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal); }
    BorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(BorderStyle style);
    bool isEditing() const { return m_editing; }

    using TextInputCore::replaceRange;

    // These four hide QLineEdit's functions of the same names and lead to the core instead.
    void copy() override;
    void cut() override;
    void paste() override;
    void selectAll() override;

    bool canBecomeFirstResponder() const override { return true; }
    bool resignFirstResponder() override;
    UndoManager *undoManager() const override { return effectiveUndoManager(); }

    // The clear button, for tests and the search bar.
    QAction *clearAction() const { return m_clearAction; }

protected:
    QWidget *responderWidget() const override { return const_cast<TextField *>(this); }

    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    QString rawText() const override { return QLineEdit::text(); }
    platform::Range rawSelection() const override;
    void rawSetSelection(const platform::Range &range) override;
    void rawReplace(const platform::Range &range, const QString &text) override;
    bool askShouldChange(const platform::Range &range, const QString &text) override;
    // TextFieldDelegate has no call for selection changes, so the core's notice ends here.
    void sendDidChangeSelection() override { }
    void sendDidChange() override;
    bool isEditableInput() const override { return !isReadOnly() && isEnabled(); }
    // Guards cut as well as copy, which keeps a password off the pasteboard.
    bool canCopyText() const override { return !isSecureTextEntry(); }
    bool handleReturn() override;
    // Qualified on purpose: the plain undoManager() goes through effectiveUndoManager, which would
    // call this again without end.
    UndoManager *chainUndoManager() const override { return Responder::undoManager(); }
    // With several bases an object's address depends on the pointer type; the cast gives
    // registering and removing steps the same key.
    const void *undoTarget() const override { return static_cast<const QObject *>(this); }

    void send(Event event);

private:
    void clearByButton();
    void updateClearButton();

    std::weak_ptr<TextFieldDelegate> m_delegate;
    std::vector<std::pair<Event, std::function<void()>>> m_targets;
    QAction *m_clearAction = nullptr;
    ClearButtonMode m_clearButtonMode = ClearButtonMode::Never;
    BorderStyle m_borderStyle = BorderStyle::None;
    // True from an accepted focus-in until a focus-out that is neither a window switch nor a
    // popup.
    bool m_editing = false;
};

} // namespace ui
