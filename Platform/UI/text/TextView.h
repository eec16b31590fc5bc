#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/UI/kernel/Responder.h"
#include "Platform/UI/text/TextInputCore.h"

#include <QColor>
#include <QRectF>
#include <QTextCharFormat>
#include <QTextEdit>

#include <memory>
#include <optional>

namespace ui {

class TextViewDelegate;

// A multi-line text view: a QTextEdit whose document keeps no undo of its own; user edits pass the funnel of
// TextInputCore and undo goes through the undo manager (the explicit one, else the chain's).
//
// Text is the document's raw text with paragraph breaks read as "\n"; nothing else is translated (U+2028, U+00A0
// and U+FFFC stay). Every line-break character takes one position, so "\r\n" keeps both, but the document cannot
// hold "\r": it reads back as "\n". Offsets are UTF-16 units.
//
// setText and setAttributedText never ask the delegate, send nothing, and drop the view's own undo steps (steps
// that others registered stay). replaceRange, insertText and deleteBackward never ask either; each is an undo step
// of its own, and they report didChangeSelection, then didChange (after the outermost edit when nested in one).
class TextView : public QTextEdit, public Responder, public TextInputCore
{
    Q_OBJECT
public:
    explicit TextView(QWidget *parent = nullptr);
    ~TextView() override;

    void setDelegate(std::weak_ptr<TextViewDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<TextViewDelegate> delegate() const { return m_delegate.lock(); }

    QString text() const override;
    void setText(const QString &text);
    platform::AttributedString attributedText() const;
    void setAttributedText(const platform::AttributedString &text);

    using TextInputCore::replaceRange;

    // The attributes new text takes: those before the caret until set; a selection change resets them.
    QVariantMap typingAttributes() const;
    void setTypingAttributes(const QVariantMap &attributes);

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable);
    bool allowsEditingTextAttributes() const { return m_allowsEditingTextAttributes; }
    void setAllowsEditingTextAttributes(bool allows) { m_allowsEditingTextAttributes = allows; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled);

    // The whole text's font, colour and alignment.
    void setTextFont(const QFont &font);
    QColor textColor() const;
    void setTextColor(const QColor &color);
    platform::TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(platform::TextAlignment alignment);

    void scrollRangeToVisible(const platform::Range &range);
    // In the view's coordinates: the first line's part of the range, and the caret before a position.
    QRectF firstRectForRange(const platform::Range &range) const;
    QRectF caretRect(qsizetype position) const;

    // The standard edit actions (also registered by name on the responder); the formatted text view overrides them.
    void copy() override;
    void cut() override;
    void paste() override;
    virtual void select();
    void selectAll() override;
    virtual void toggleBoldface();
    virtual void toggleItalics();
    virtual void toggleUnderline();
    virtual void increaseSize();
    virtual void decreaseSize();

    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool canPerformAction(const QString &name, QObject *sender) const override;
    UndoManager *undoManager() const override;

protected:
    QWidget *responderWidget() const override { return const_cast<TextView *>(this); }

    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    QString rawText() const override;
    platform::Range rawSelection() const override;
    void rawSetSelection(const platform::Range &range) override;
    void rawReplace(const platform::Range &range, const QString &text) override;
    platform::AttributedString rawContent(const platform::Range &range) const override;
    void rawRestore(const platform::Range &range, const platform::AttributedString &content) override;
    void rawShowMarked(const std::optional<platform::Range> &range) override;
    bool askShouldChange(const platform::Range &range, const QString &text) override;
    void sendDidChangeSelection() override;
    void sendDidChange() override;
    bool isEditableInput() const override { return m_editable; }
    bool handleReturn() override;
    bool takesTab() const override { return true; }
    UndoManager *chainUndoManager() const override { return Responder::undoManager(); }
    const void *undoTarget() const override { return static_cast<const QObject *>(this); }

private:
    QTextCursor cursorFor(const platform::Range &range) const;
    QTextCharFormat typingFormat() const;
    void replaceContent(const std::function<void()> &fill);
    // Changes the character formats over the selection (or the typing attributes when nothing is selected).
    void changeFormat(const std::function<void(QTextCharFormat &)> &change);
    void applyInteraction();
    void registerStandardActions();

    std::weak_ptr<TextViewDelegate> m_delegate;
    std::optional<QTextCharFormat> m_typingFormat;
    platform::Range m_lastSelection {0, 0};
    bool m_editable = true;
    bool m_selectable = true;
    bool m_allowsEditingTextAttributes = false;
    bool m_scrollEnabled = true;
    bool m_editing = false;
    platform::TextAlignment m_alignment = platform::TextAlignment::Natural;
};

} // namespace ui
