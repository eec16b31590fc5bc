/*
 * Joins a QTextEdit to the edit funnel of TextInputCore. Qt's events for keys, input methods,
 * dropped text and focus arrive here; the edits among them go to the core, which comes back
 * through the raw functions to change the document and through askShouldChange and the send
 * functions to reach the delegate. Ranges become document positions in cursorFor, which clamps
 * them. Selection signals go the other way, from Qt to the core, through one lambda set up in the
 * constructor. Whole-text changes run inside quietly so that they do not read as the user's.
 * m_typingFormat and m_editing carry state between events.
 */
#include "Platform/UI/text/TextView.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/text/EditMenu.h"
#include "Platform/UI/text/TextDocumentConversion.h"
#include "Platform/UI/text/TextViewDelegate.h"
#include "Platform/UI/text/UndoManager.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>
#include <vector>

namespace ui {

using platform::AttributedString;
using platform::Range;

namespace {

// Left and Right carry AlignAbsolute because Qt otherwise mirrors them in right-to-left
// paragraphs. Natural falls through to AlignLeading, which is meant to follow the paragraph's
// direction.
Qt::Alignment qtAlignment(platform::TextAlignment alignment)
{
    switch (alignment) {
    case platform::TextAlignment::Right:
        return Qt::AlignRight | Qt::AlignAbsolute;
    case platform::TextAlignment::Center:
        return Qt::AlignHCenter;
    case platform::TextAlignment::Justified:
        return Qt::AlignJustify;
    case platform::TextAlignment::Left:
        return Qt::AlignLeft | Qt::AlignAbsolute;
    case platform::TextAlignment::Natural:
        break;
    }
    return Qt::AlignLeading;
}

} // namespace

TextView::TextView(QWidget *parent)
    : QTextEdit(parent)
{
    // Our undo manager is the only stack (QTextDocument's would merge typing into earlier edits).
    setUndoRedoEnabled(false);
    document()->setUndoRedoEnabled(false);
    setTabChangesFocus(false);
    // Qt may emit both signals for one move, so the selection is compared with the last one seen
    // and each change is passed on once.
    const auto report = [this] {
        const Range now = rawSelection();
        if (now == m_lastSelection)
            return;
        m_lastSelection = now;
        // A caret move by the user drops the chosen typing format. An edit being applied moves the
        // caret too, but must keep the format, or only the first character typed after choosing
        // bold would be bold.
        if (!isApplying())
            m_typingFormat.reset();
        selectionChangedByWidget();
    };
    connect(this, &QTextEdit::cursorPositionChanged, this, report);
    connect(this, &QTextEdit::selectionChanged, this, report);
    registerStandardActions();
}

TextView::~TextView()
{
    // Must run here: once this destructor ends, the virtual functions this class supplies, such as
    // undoTarget(), can no longer be reached from the base.
    dropUndoSteps();
}

QString TextView::text() const
{
    return rawText();
}

void TextView::setText(const QString &text)
{
    // The empty character format leaves the new text without properties of its own, so it shows in
    // the view's font and palette colour.
    replaceContent([this, &text] {
        QTextCursor cursor(document());
        TextDocumentConversion::insertText(cursor, text, QTextCharFormat());
    });
}

AttributedString TextView::attributedText() const
{
    return TextDocumentConversion::attributedString(*document());
}

void TextView::setAttributedText(const AttributedString &text)
{
    replaceContent([this, &text] { TextDocumentConversion::setAttributedString(*document(), text); });
}

void TextView::replaceContent(const std::function<void()> &fill)
{
    // Comes before the document is cleared, because the view's undo steps hold ranges into the old
    // text.
    resetForNewText();
    quietly([this, &fill] {
        document()->clear();
        fill();
        // Clearing the document loses its paragraph formats, so a set alignment is applied again,
        // over any the new text brought along. Natural leaves the new text's own alignments alone.
        if (m_alignment != platform::TextAlignment::Natural)
            setTextAlignment(m_alignment);
        // The caret goes to the end. Recording it as the last selection keeps a later signal for
        // the same place from counting as a move.
        rawSetSelection({rawText().size(), 0});
        m_lastSelection = rawSelection();
    });
    m_typingFormat.reset();
}

QVariantMap TextView::typingAttributes() const
{
    return TextDocumentConversion::attributes(typingFormat(), *document());
}

void TextView::setTypingAttributes(const QVariantMap &attributes)
{
    // Replaces the whole typing format rather than merging into it.
    m_typingFormat = TextDocumentConversion::charFormat(attributes);
}

QTextCharFormat TextView::typingFormat() const
{
    // A cursor's charFormat() is that of the character before it, so a selection {3, 4} gives the
    // format of character 2. At the start of a non-empty paragraph Qt gives the character after
    // instead.
    return m_typingFormat ? *m_typingFormat : cursorFor({rawSelection().location, 0}).charFormat();
}

void TextView::setEditable(bool editable)
{
    m_editable = editable;
    applyInteraction();
}

void TextView::setSelectable(bool selectable)
{
    m_selectable = selectable;
    applyInteraction();
}

void TextView::applyInteraction()
{
    // setReadOnly() sets interaction flags of its own, so it has to come before the explicit ones.
    // An editable view stays selectable whatever m_selectable says; that flag counts only once
    // editing is off.
    setReadOnly(!m_editable);
    if (m_editable)
        setTextInteractionFlags(Qt::TextEditorInteraction);
    else if (m_selectable)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    else
        setTextInteractionFlags(Qt::NoTextInteraction);
}

void TextView::setScrollEnabled(bool enabled)
{
    m_scrollEnabled = enabled;
    // Only the bars are hidden. Their values can still change, so scrollRangeToVisible() works
    // with scrolling turned off.
    const Qt::ScrollBarPolicy policy = enabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setVerticalScrollBarPolicy(policy);
    setHorizontalScrollBarPolicy(policy);
}

void TextView::setTextFont(const QFont &font)
{
    // The view's font serves text without a font of its own; the merge below reaches runs that
    // have one. Only properties set on `font` are merged, so a font giving just family and size
    // leaves bold runs bold.
    setFont(font);
    quietly([this, &font] {
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
        cursorFor({0, rawText().size()}).mergeCharFormat(format);
    });
}

QColor TextView::textColor() const
{
    return palette().color(QPalette::Text);
}

void TextView::setTextColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Text, color);
    // The palette colours text that has no foreground of its own, including text set later; the
    // merge overrides runs that have one.
    setPalette(colours);
    quietly([this, &color] {
        QTextCharFormat format;
        format.setForeground(color);
        cursorFor({0, rawText().size()}).mergeCharFormat(format);
    });
}

void TextView::setTextAlignment(platform::TextAlignment alignment)
{
    // Remembered because replaceContent() has to apply it again to new text.
    m_alignment = alignment;
    quietly([this, alignment] {
        QTextBlockFormat format;
        format.setAlignment(qtAlignment(alignment));
        cursorFor({0, rawText().size()}).mergeBlockFormat(format);
    });
}

void TextView::scrollRangeToVisible(const Range &range)
{
    // cursorRect() is relative to the viewport, so a negative top lies above the visible part and
    // a bottom beyond the height lies below it.
    const QRect start = cursorRect(cursorFor({range.location, 0}));
    const QRect end = cursorRect(cursorFor({range.end(), 0}));
    const QRect wanted = start.united(end);
    QScrollBar *bar = verticalScrollBar();
    const int height = viewport()->height();
    if (wanted.top() < 0)
        bar->setValue(bar->value() + wanted.top());
    else if (wanted.bottom() > height)
        bar->setValue(bar->value() + std::min(wanted.bottom() - height, wanted.top()));
}

QRectF TextView::firstRectForRange(const Range &range) const
{
    const QRect start = cursorRect(cursorFor({range.location, 0}));
    const QRect end = cursorRect(cursorFor({range.end(), 0}));
    // A range over several lines gives its first line, to the view's edge.
    const int right = end.top() == start.top() ? end.left() : viewport()->width();
    // The corners are in viewport coordinates; adding the viewport's position inside the frame
    // makes them the view's.
    return QRectF(QRect(QPoint(start.left(), start.top()), QPoint(right, start.bottom())))
        .translated(viewport()->pos());
}

QRectF TextView::caretRect(qsizetype position) const
{
    return QRectF(cursorRect(cursorFor({position, 0}))).translated(viewport()->pos());
}

// QTextEdit has a copy() too. This one, like cut, paste and selectAll below, picks the core's, so
// that the pasteboard and the funnel are used instead of Qt's own handling.
void TextView::copy()
{
    TextInputCore::copy();
}

void TextView::cut()
{
    TextInputCore::cut();
}

void TextView::paste()
{
    TextInputCore::paste();
}

void TextView::select()
{
    QTextCursor cursor = textCursor();
    cursor.select(QTextCursor::WordUnderCursor);
    setTextCursor(cursor);
}

void TextView::selectAll()
{
    TextInputCore::selectAll();
}

void TextView::changeFormat(const std::function<void(QTextCharFormat &)> &change)
{
    // With nothing selected, only the format for the next typed text changes: the document is
    // untouched and no undo step arises.
    const Range selection = rawSelection();
    if (selection.length == 0) {
        QTextCharFormat format = typingFormat();
        change(format);
        m_typingFormat = format;
        return;
    }
    formatChange(selection, [this, &change, selection] {
        // Each run keeps its other properties; collected first, because setting formats splits fragments.
        std::vector<std::pair<Range, QTextCharFormat>> runs;
        // Walks the paragraphs that the selection touches and clips each fragment to it. A
        // selection {2, 6} over fragments {0, 4} and {4, 10} gives the runs {2, 2} and {4, 4}.
        for (QTextBlock block = document()->findBlock(int(selection.location));
             block.isValid() && block.position() < selection.end(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const Range part = Range {fragment.position(), fragment.length()}.intersection(selection);
                if (part.length > 0)
                    runs.emplace_back(part, fragment.charFormat());
            }
        }
        // Setting a format moves no text, so the collected ranges stay right throughout. Each run
        // starts from its own format, which relative changes such as increaseSize() depend on.
        for (auto &[range, format] : runs) {
            change(format);
            cursorFor(range).setCharFormat(format);
        }
    });
}

void TextView::toggleBoldface()
{
    const bool bold = typingFormat().fontWeight() >= QFont::DemiBold
        && (rawSelection().length == 0
            || cursorFor({rawSelection().location + 1, 0}).charFormat().fontWeight() >= QFont::DemiBold);
    changeFormat([bold](QTextCharFormat &format) { format.setFontWeight(bold ? QFont::Normal : QFont::Bold); });
}

void TextView::toggleItalics()
{
    const Range selection = rawSelection();
    // For a selection {5, 3} the cursor goes to 6, because charFormat() reads the character before
    // it: the first selected one, 5. That one character decides for the whole selection, so mixed
    // text becomes uniform.
    const bool italic = cursorFor({selection.location + (selection.length > 0 ? 1 : 0), 0}).charFormat().fontItalic();
    changeFormat([italic](QTextCharFormat &format) { format.setFontItalic(!italic); });
}

void TextView::toggleUnderline()
{
    const Range selection = rawSelection();
    const bool underline
        = cursorFor({selection.location + (selection.length > 0 ? 1 : 0), 0}).charFormat().fontUnderline();
    changeFormat([underline](QTextCharFormat &format) { format.setFontUnderline(!underline); });
}

void TextView::increaseSize()
{
    // A run without a size of its own reports 0 and counts as having the view's size. With a view
    // font of 12 points, such a run becomes 13 while a run of 20 becomes 21.
    const double base = font().pointSizeF();
    changeFormat([base](QTextCharFormat &format) {
        format.setFontPointSize((format.fontPointSize() > 0 ? format.fontPointSize() : base) + 1.0);
    });
}

void TextView::decreaseSize()
{
    const double base = font().pointSizeF();
    changeFormat([base](QTextCharFormat &format) {
        // Sizes stop at one point: 1.5 becomes 1.0, not 0.5, since Qt needs a size above zero.
        format.setFontPointSize(std::max(1.0, (format.fontPointSize() > 0 ? format.fontPointSize() : base) - 1.0));
    });
}

bool TextView::becomeFirstResponder()
{
    return Responder::becomeFirstResponder();
}

bool TextView::resignFirstResponder()
{
    // The delegate is asked only while editing is under way; a refusal keeps the view first
    // responder. The local shared pointer keeps the delegate alive during the call.
    if (m_editing) {
        const std::shared_ptr<TextViewDelegate> d = delegate();
        if (d && d->implements(TextViewDelegate::Call::ShouldEndEditing) && !d->shouldEndEditing(*this))
            return false;
    }
    return Responder::resignFirstResponder();
}

bool TextView::canPerformAction(const QString &name, QObject *sender) const
{
    const bool hasSelection = rawSelection().length > 0;
    if (name == QLatin1String("copy"))
        return hasSelection;
    if (name == QLatin1String("cut"))
        return hasSelection && m_editable;
    // Paste is offered only when the pasteboard holds a string, so an image alone does not enable
    // it.
    if (name == QLatin1String("paste"))
        return m_editable && platform::Pasteboard::general().string().has_value();
    if (name == QLatin1String("select") || name == QLatin1String("selectAll"))
        return !rawText().isEmpty();
    // Only the format actions it performs: a screen's own "toggle…" command further up the chain must still run.
    static const QStringList formatActions {QStringLiteral("toggleBoldface"), QStringLiteral("toggleItalics"),
        QStringLiteral("toggleUnderline"), QStringLiteral("increaseSize"), QStringLiteral("decreaseSize")};
    if (formatActions.contains(name))
        return m_editable && m_allowsEditingTextAttributes;
    return Responder::canPerformAction(name, sender);
}

UndoManager *TextView::undoManager() const
{
    return effectiveUndoManager();
}

void TextView::registerStandardActions()
{
    const std::pair<const char *, void (TextView::*)()> actions[] = {{"copy", &TextView::copy}, {"cut", &TextView::cut},
        {"paste", &TextView::paste}, {"select", &TextView::select}, {"selectAll", &TextView::selectAll},
        {"toggleBoldface", &TextView::toggleBoldface}, {"toggleItalics", &TextView::toggleItalics},
        {"toggleUnderline", &TextView::toggleUnderline}, {"increaseSize", &TextView::increaseSize},
        {"decreaseSize", &TextView::decreaseSize}};
    // Calling through a member pointer still dispatches virtually, so a subclass's override runs
    // although the action was registered in this constructor. The `method = method` capture is
    // there because C++17 lambdas cannot capture a structured binding directly.
    for (const auto &[name, method] : actions)
        registerAction(QString::fromLatin1(name), [this, method = method](QObject *) { (this->*method)(); });
}

void TextView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) {
        EditMenu::shared().show(cursorRect(), *viewport());
        event->accept();
        return;
    }
    // QTextEdit sees the key only if the core calls the lambda, for caret movement. Passing it on
    // directly would let Qt insert text without asking the delegate.
    keyPress(event, [this, event] { QTextEdit::keyPressEvent(event); });
}

void TextView::inputMethodEvent(QInputMethodEvent *event)
{
    // QTextEdit's own handler is left out: it would keep a second preedit in the layout beside the
    // marked text the core puts into the document.
    handleInputMethod(event);
    event->accept();
}

// Only the plain text is taken, so pasted formatting is dropped and data without text inserts
// nothing.
void TextView::insertFromMimeData(const QMimeData *source)
{
    beginUserEvent();
    if (source && source->hasText())
        userInsert(source->text());
}

void TextView::dropEvent(QDropEvent *event)
{
    // The text control would remove a moved selection behind the funnel's back: a drop inserts a copy.
    QDragLeaveEvent leave;
    // QTextEdit's dropEvent() is not called, so a leave event makes it end the drag, clearing its
    // drop caret and stopping its automatic scrolling.
    QTextEdit::dragLeaveEvent(&leave);
    if (!m_editable || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    beginUserEvent();
    const qsizetype position = cursorForPosition(event->position().toPoint()).position();
    userEdit({position, 0}, event->mimeData()->text());
    // Reports a copy even if a move was proposed, so the drag's source does not delete its
    // original.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TextView::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    // After a switch of window or a popup, m_editing is still set, so returning focus does not
    // begin editing a second time.
    if (!m_editable || m_editing)
        return;
    const std::shared_ptr<TextViewDelegate> d = delegate();
    if (d && d->implements(TextViewDelegate::Call::ShouldBeginEditing) && !d->shouldBeginEditing(*this)) {
        // m_editing is still false here, so the focus-out event this causes sends no
        // didEndEditing.
        clearFocus();
        return;
    }
    m_editing = true;
    // The delegate may have handed itself over while it was asked (an input helper taking the view's calls).
    const std::shared_ptr<TextViewDelegate> current = delegate();
    if (current && current->implements(TextViewDelegate::Call::DidBeginEditing))
        current->didBeginEditing(*this);
}

void TextView::focusOutEvent(QFocusEvent *event)
{
    QTextEdit::focusOutEvent(event);
    // Another window or a menu taking the focus for a moment does not end editing.
    if (!m_editing || event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    // Cleared first, so a further focus-out during the calls below cannot end editing twice. The
    // composition ends before the delegate hears of it, so the delegate finds no marked text.
    m_editing = false;
    unmarkText();
    const std::shared_ptr<TextViewDelegate> d = delegate();
    if (d && d->implements(TextViewDelegate::Call::DidEndEditing))
        d->didEndEditing(*this);
}

// A menu opened from the keyboard has no useful mouse position, so it is placed at the caret.
void TextView::contextMenuEvent(QContextMenuEvent *event)
{
    // The position is the viewport's, as is the caret's rectangle.
    const QRect target = event->reason() == QContextMenuEvent::Mouse ? QRect(event->pos(), QSize(1, 1)) : cursorRect();
    EditMenu::shared().show(target, *viewport());
    event->accept();
}

QString TextView::rawText() const
{
    // toPlainText() would also turn line separators and no-break spaces into ordinary characters.
    // Swapping one character for one keeps offsets equal to document positions.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

Range TextView::rawSelection() const
{
    const QTextCursor cursor = textCursor();
    // The direction is lost: anchor 7 with the caret at 3 gives {3, 4}, the same as a selection
    // made forwards.
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void TextView::rawSetSelection(const Range &range)
{
    setTextCursor(cursorFor(range));
}

void TextView::rawReplace(const Range &range, const QString &text)
{
    // Read before the edit, and from the character in front of the range: replacing a bold word in
    // mid-line after plain text gives plain text, unless a typing format is set.
    const QTextCharFormat format = m_typingFormat ? *m_typingFormat : cursorFor({range.location, 0}).charFormat();
    QTextCursor cursor = cursorFor(range);
    TextDocumentConversion::insertText(cursor, text, format);
}

AttributedString TextView::rawContent(const Range &range) const
{
    // The conversion takes a whole document, so the range is copied into a scratch one. It gets
    // the same default font, so text without a font of its own has the same fallback.
    QTextDocument piece;
    piece.setDefaultFont(document()->defaultFont());
    QTextCursor(&piece).insertFragment(cursorFor(range).selection());
    return TextDocumentConversion::attributedString(piece);
}

void TextView::rawRestore(const Range &range, const AttributedString &content)
{
    QTextCursor cursor = cursorFor(range);
    cursor.removeSelectedText();
    // Inserts one attribute run at a time, the cursor moving on behind each. Two bold characters
    // and three plain ones take the index from 0 to 2 to 5. Empty content only removes the range,
    // as undoing an insertion needs.
    for (qsizetype index = 0; index < content.length();) {
        Range run;
        const QVariantMap attributes = content.attributesAtIndex(index, &run);
        TextDocumentConversion::insertText(
            cursor, content.string().mid(run.location, run.length), TextDocumentConversion::charFormat(attributes));
        index = run.end();
    }
}

void TextView::rawShowMarked(const std::optional<Range> &range)
{
    if (!range) {
        setExtraSelections({});
        return;
    }
    // An extra selection is only painted, so the underline never enters the document's formats or
    // attributedText(). Setting the list replaces the previous mark on each update.
    ExtraSelection marked;
    marked.cursor = cursorFor(*range);
    marked.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    setExtraSelections({marked});
}

bool TextView::askShouldChange(const Range &range, const QString &text)
{
    const std::shared_ptr<TextViewDelegate> d = delegate();
    // Without a delegate, or with one that does not implement the call, the edit is allowed.
    if (!d || !d->implements(TextViewDelegate::Call::ShouldChangeText))
        return true;
    return d->shouldChangeText(*this, range, text);
}

void TextView::sendDidChangeSelection()
{
    const std::shared_ptr<TextViewDelegate> d = delegate();
    if (d && d->implements(TextViewDelegate::Call::DidChangeSelection))
        d->didChangeSelection(*this);
}

void TextView::sendDidChange()
{
    const std::shared_ptr<TextViewDelegate> d = delegate();
    if (d && d->implements(TextViewDelegate::Call::DidChange))
        d->didChange(*this);
}

bool TextView::handleReturn()
{
    // Sent as typing, so the core applies its rules for line breaks to the undo step.
    userInsert(QStringLiteral("\n"), EditKind::Typing);
    return true;
}

QTextCursor TextView::cursorFor(const Range &range) const
{
    QTextCursor cursor(document());
    // characterCount() includes the final paragraph separator, so the last caret position is one
    // less: 5 for "hello", 0 for an empty document. A range {3, 10} in "hello" selects from 3 to
    // 5, where setPosition() with 13 would be refused. The anchor sits at the range's start and
    // the caret at its end.
    const int last = document()->characterCount() - 1;
    cursor.setPosition(int(std::clamp<qsizetype>(range.location, 0, last)));
    cursor.setPosition(int(std::clamp<qsizetype>(range.end(), 0, last)), QTextCursor::KeepAnchor);
    return cursor;
}

} // namespace ui
