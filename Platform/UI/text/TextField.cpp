/*
 * Turns key, input method, drop and clear-button events on a line edit into edits of the shared
 * core, which reads and writes the widget back through the raw methods. Focus events open and
 * close an editing session held in m_editing, which also helps decide when the clear button shows.
 * Delegate questions come before a change takes effect; delegate notices and then the functions
 * added with addTarget follow it. Widget signals feed the core's selection tracking, so
 * programmatic changes run where the core ignores them.
 */
#include "Platform/UI/text/TextField.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/UI/text/TextFieldDelegate.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QStyle>

namespace ui {

using platform::AttributedString;
using platform::Range;

TextField::TextField(QWidget *parent)
    : QLineEdit(parent)
{
    m_clearAction = addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    m_clearAction->setText(tr("Clear"));
    connect(m_clearAction, &QAction::triggered, this, &TextField::clearByButton);
    connect(this, &QLineEdit::textChanged, this, &TextField::updateClearButton);
    // A bare caret move emits cursorPositionChanged but not selectionChanged, so both signals are
    // needed.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { selectionChangedByWidget(); });
    connect(this, &QLineEdit::selectionChanged, this, [this] { selectionChangedByWidget(); });
    updateClearButton();
    // QLineEdit draws a frame by default; this brings it in line with the initial style None.
    setBorderStyle(m_borderStyle);
    // popUpEditMenu asks the responder for these same names, so the two lists have to match.
    registerAction(QStringLiteral("copy"), [this](QObject *) { copy(); });
    registerAction(QStringLiteral("cut"), [this](QObject *) { cut(); });
    registerAction(QStringLiteral("paste"), [this](QObject *) { paste(); });
    registerAction(QStringLiteral("selectAll"), [this](QObject *) { selectAll(); });
}

TextField::~TextField()
{
    // Recorded steps capture this object. They are dropped here because undoTarget still resolves
    // to this class, which it would not in a base destructor.
    dropUndoSteps();
}

void TextField::addTarget(Event event, std::function<void()> action)
{
    m_targets.emplace_back(event, std::move(action));
}

void TextField::send(Event event)
{
    // Works on a copy, so an action may call addTarget; the new function first runs at the next
    // send.
    const auto targets = m_targets;
    for (const auto &[which, action] : targets) {
        if (which == event)
            action();
    }
}

void TextField::setText(const QString &text)
{
    // Old undo steps and the marked range hold offsets into the old text, so they go before it
    // does. quietly then keeps the widget's signals out of the selection tracking.
    resetForNewText();
    quietly([this, &text] { QLineEdit::setText(text); });
}

AttributedString TextField::attributedText() const
{
    const QFont qfont = font();
    platform::Font value;
    value.family = qfont.family();
    // pointSizeF is -1 for a font sized in pixels, so a 14-pixel font reports 14 here.
    value.pointSize = qfont.pointSizeF() > 0 ? qfont.pointSizeF() : qfont.pixelSize();
    value.bold = qfont.bold();
    value.italic = qfont.italic();
    value.name = value.family;
    return AttributedString(text(), {{platform::AttributeName::Font, QVariant::fromValue(value)}});
}

void TextField::setAttributedText(const AttributedString &text)
{
    setText(text.string());
}

void TextField::setClearButtonMode(ClearButtonMode mode)
{
    m_clearButtonMode = mode;
    updateClearButton();
}

void TextField::setBorderStyle(BorderStyle style)
{
    m_borderStyle = style;
    setFrame(style != BorderStyle::None);
}

void TextField::copy()
{
    TextInputCore::copy();
}

void TextField::cut()
{
    TextInputCore::cut();
}

void TextField::paste()
{
    TextInputCore::paste();
}

void TextField::selectAll()
{
    TextInputCore::selectAll();
}

bool TextField::resignFirstResponder()
{
    if (m_editing) {
        const std::shared_ptr<TextFieldDelegate> d = delegate();
        if (d && d->implements(TextFieldDelegate::Call::ShouldEndEditing) && !d->shouldEndEditing(*this))
            return false;
    }
    return Responder::resignFirstResponder();
}

void TextField::keyPressEvent(QKeyEvent *event)
{
    keyPress(event, [this, event] { QLineEdit::keyPressEvent(event); });
}

void TextField::inputMethodEvent(QInputMethodEvent *event)
{
    handleInputMethod(event);
    event->accept();
}

void TextField::dropEvent(QDropEvent *event)
{
    if (!isEditableInput() || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    beginUserEvent();
    const qsizetype position = cursorPositionAt(event->position().toPoint());
    // One line: line breaks in dropped text become spaces.
    QString text = event->mimeData()->text();
    // Pairs go first, so a CR LF between two words becomes one space rather than two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    userEdit({position, 0}, text);
    // A copy action tells the drag source to keep its text, where a move would remove it.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // m_editing is still set when focus returns after a window switch or a popup, so the session
    // goes on without new notices.
    if (m_editing || !isEditableInput())
        return;
    const std::shared_ptr<TextFieldDelegate> d = delegate();
    if (d && d->implements(TextFieldDelegate::Call::ShouldBeginEditing) && !d->shouldBeginEditing(*this)) {
        // m_editing is still false, so the focusOutEvent this causes sends no end notice.
        clearFocus();
        return;
    }
    m_editing = true;
    updateClearButton();
    if (d && d->implements(TextFieldDelegate::Call::DidBeginEditing))
        d->didBeginEditing(*this);
    send(Event::EditingDidBegin);
}

void TextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (!m_editing || event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    // Cleared first, so the delegate and the targets already see the field as not editing.
    // unmarkText keeps the composed text.
    m_editing = false;
    unmarkText();
    updateClearButton();
    const std::shared_ptr<TextFieldDelegate> d = delegate();
    if (d && d->implements(TextFieldDelegate::Call::DidEndEditing))
        d->didEndEditing(*this);
    send(Event::EditingDidEnd);
}

void TextField::contextMenuEvent(QContextMenuEvent *event)
{
    popUpEditMenu(this, *this, event->globalPos());
}

Range TextField::rawSelection() const
{
    if (hasSelectedText())
        return {selectionStart(), selectionLength()};
    return {cursorPosition(), 0};
}

void TextField::rawSetSelection(const Range &range)
{
    if (range.length > 0) {
        setSelection(int(range.location), int(range.length));
    } else {
        deselect();
        setCursorPosition(int(range.location));
    }
}

void TextField::rawReplace(const Range &range, const QString &text)
{
    QString changed = QLineEdit::text();
    changed.replace(range.location, range.length, text);
    // QLineEdit::setText moves the cursor to the end and drops the selection, so callers set the
    // selection after this.
    QLineEdit::setText(changed);
}

bool TextField::askShouldChange(const Range &range, const QString &text)
{
    const std::shared_ptr<TextFieldDelegate> d = delegate();
    if (!d || !d->implements(TextFieldDelegate::Call::ShouldChangeCharacters))
        return true;
    return d->shouldChangeCharacters(*this, range, text);
}

void TextField::sendDidChange()
{
    send(Event::EditingChanged);
}

// Returns true even when the delegate refuses, so the key counts as used. The signal is emitted by
// hand because QLineEdit's key handler does not get this key.
bool TextField::handleReturn()
{
    const std::shared_ptr<TextFieldDelegate> d = delegate();
    if (d && d->implements(TextFieldDelegate::Call::ShouldReturn) && !d->shouldReturn(*this))
        return true;
    Q_EMIT returnPressed();
    send(Event::EditingDidEndOnExit);
    return true;
}

void TextField::clearByButton()
{
    beginUserEvent();
    const std::shared_ptr<TextFieldDelegate> d = delegate();
    if (d && d->implements(TextFieldDelegate::Call::ShouldClear) && !d->shouldClear(*this))
        return;
    // shouldClear has already answered, so this takes the programmatic path without
    // shouldChangeCharacters; EditingChanged is still sent.
    replaceRange(Range {0, text().size()}, QString());
}

void TextField::updateClearButton()
{
    // With WhileEditing and the text "ab", the button shows during a session and goes when the
    // session ends or the text becomes empty.
    const bool mode = m_clearButtonMode == ClearButtonMode::Always
        || (m_clearButtonMode == ClearButtonMode::WhileEditing && m_editing)
        || (m_clearButtonMode == ClearButtonMode::UnlessEditing && !m_editing);
    m_clearAction->setVisible(mode && !text().isEmpty());
}

} // namespace ui
