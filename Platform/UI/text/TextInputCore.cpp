/*
 * Carries out edits on a text widget, tells its delegate and records undo steps. User input goes
 * through userEdit, compose or commit, which ask askShouldChange first; programmatic calls such as
 * replaceRange skip the question. An input method's unfinished text stands in the real text as a
 * composition and becomes one undo step when it ends. Two counters hold this together: m_applying
 * marks the core's own writes, so that the widget's signals about them are ignored, and m_depth
 * holds back callbacks until the outermost runEdit is done.
 */
#include "Platform/UI/text/TextInputCore.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/kernel/Responder.h"
#include "Platform/UI/text/UndoManager.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace ui {

using platform::AttributedString;
using platform::Range;

// One undoable replacement: what stands at `now` goes back to `old`, with `selection` selected.
struct TextInputCore::Edit
{
    // The range the new text takes up at present. Replacing "cat" at 4 with "horse" gives {4, 5},
    // with "cat" as the old content; a typing run lengthens it.
    Range now;
    AttributedString old;
    Range selection;
};

namespace {

bool isWordCharacter(QChar c)
{
    // Marks count as word characters, so a combining accent does not split the word it stands in.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

qsizetype graphemeBoundary(const QString &text, qsizetype position, bool backward)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    const qsizetype found = backward ? finder.toPreviousBoundary() : finder.toNextBoundary();
    // The finder gives -1 when there is no further boundary. Returning the position itself tells
    // callers that there is nothing to delete.
    return found < 0 ? position : found;
}

// Word deletion stops after the run of word characters next to the caret, past any spaces and punctuation first.
qsizetype wordBoundary(const QString &text, qsizetype position, bool backward)
{
    // In "one two, " with the caret at 9, going backward passes the space and the comma to 7, then
    // "two" to 4, so "two, " is deleted.
    qsizetype p = position;
    if (backward) {
        while (p > 0 && !isWordCharacter(text.at(p - 1)))
            --p;
        while (p > 0 && isWordCharacter(text.at(p - 1)))
            --p;
    } else {
        while (p < text.size() && !isWordCharacter(text.at(p)))
            ++p;
        while (p < text.size() && isWordCharacter(text.at(p)))
            ++p;
    }
    return p;
}

// These keys change no text, so handleKey leaves them to the widget's own handler.
bool isNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

bool isTypedText(const QKeyEvent *event)
{
    const QString text = event->text();
    // Shortcuts can carry text too, so Control and Meta rule typing out. Below, control characters
    // are refused except the tab.
    if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    return std::none_of(text.begin(), text.end(),
        [](QChar c) { return c.category() == QChar::Other_Control && c != QLatin1Char('\t'); });
}

// A space closes the run after joining it, so "hello " undoes as one step and the next word starts
// another. Empty text, as from a deletion, closes nothing.
bool endsTypingRun(const QString &text)
{
    return !text.isEmpty() && text.back().isSpace();
}

} // namespace

TextInputCore::~TextInputCore() = default;

std::optional<TextRange> TextInputCore::selectedTextRange() const
{
    return TextRange::fromRange(rawSelection());
}

void TextInputCore::setSelectedTextRange(const TextRange &range)
{
    setSelectedRange(range.range());
}

std::optional<TextRange> TextInputCore::markedTextRange() const
{
    if (!m_composition)
        return std::nullopt;
    // Clamped because the text may have become shorter since the range was stored.
    return TextRange::fromRange(clamp(m_composition->marked));
}

void TextInputCore::replaceRange(const TextRange &range, const QString &text)
{
    replaceRange(range.range(), text);
}

void TextInputCore::replaceRange(const Range &range, const QString &text)
{
    // Kind Other also ends the typing run, so text typed afterwards gets an undo step of its own.
    runEdit([&] { apply(clamp(range), text, EditKind::Other); });
}

void TextInputCore::insertText(const QString &text)
{
    if (m_composition) {
        runEdit([&] {
            // The step registered below puts back what the composition first replaced, not the
            // half-composed text that is overwritten here.
            const Composition composition = takeComposition();
            const Range marked = clamp(composition.marked);
            ++m_applying;
            rawReplace(marked, text);
            rawSetSelection({marked.location + text.size(), 0});
            --m_applying;
            // apply is bypassed here, so the callbacks have to be requested by hand.
            m_pendingSelection = m_pendingChange = true;
            registerComposition(composition, text.size());
        });
        return;
    }
    replaceRange(rawSelection(), text);
}

void TextInputCore::setSelectedRange(const Range &range)
{
    // Keeps the widget's signal from ending an open composition or sending a selection callback.
    ++m_applying;
    rawSetSelection(clamp(range));
    --m_applying;
    m_typing.reset();
}

// The programmatic counterpart of deleteKey: it removes the selection or one grapheme before the
// caret without asking the delegate.
void TextInputCore::deleteBackward()
{
    const Range selection = rawSelection();
    if (selection.length > 0) {
        replaceRange(selection, QString());
        return;
    }
    const qsizetype start = graphemeBoundary(rawText(), selection.location, true);
    if (start < selection.location)
        replaceRange(Range {start, selection.location - start}, QString());
}

// The selection counts from the start of the marked text, not of the document. The delegate is not
// asked.
void TextInputCore::setMarkedText(const QString &text, const Range &selection)
{
    runEdit([&] {
        openComposition();
        m_typing.reset();
        showComposition(text, selection);
    });
}

// Keeps the composed text as it stands and registers its undo step now; while the composition was
// open there was none. One that showed nothing leaves no step.
void TextInputCore::unmarkText()
{
    if (!m_composition)
        return;
    const Composition composition = takeComposition();
    if (composition.shown)
        registerComposition(composition, clamp(composition.marked).length);
}

void TextInputCore::copy()
{
    const Range selection = rawSelection();
    if (canCopyText() && selection.length > 0)
        platform::Pasteboard::general().setString(rawText().mid(selection.location, selection.length));
}

void TextInputCore::cut()
{
    const Range selection = rawSelection();
    if (!canCopyText() || selection.length == 0 || !isEditableInput())
        return;
    // Has to come before userEdit, which removes the selected text that copy reads.
    copy();
    userEdit(selection, QString());
}

void TextInputCore::paste()
{
    const std::optional<QString> text = platform::Pasteboard::general().string();
    if (text && isEditableInput())
        userInsert(*text);
}

void TextInputCore::selectAll()
{
    // Not counted in m_applying, so a selection signal from the widget is treated like a user's
    // move and ends an open composition.
    rawSetSelection({0, rawText().size()});
}

AttributedString TextInputCore::rawContent(const Range &range) const
{
    // Carries the characters without attributes; rawRestore likewise puts back characters alone.
    return AttributedString(rawText().mid(range.location, range.length));
}

void TextInputCore::rawRestore(const Range &range, const AttributedString &content)
{
    rawReplace(range, content.string());
}

UndoManager *TextInputCore::effectiveUndoManager() const
{
    return m_explicitUndoManager ? m_explicitUndoManager.data() : chainUndoManager();
}

TextInputCore::KeyResult TextInputCore::handleKey(QKeyEvent *event)
{
    beginUserEvent();
    UndoManager *undoManager = effectiveUndoManager();
    // The order of the tests matters: shortcuts come before the plain key checks, which ignore
    // modifiers. Control+Backspace as a word deletion would otherwise remove a single grapheme.
    // Undo and redo count as handled even without a manager.
    if (event->matches(QKeySequence::Undo)) {
        if (undoManager)
            undoManager->undo();
    } else if (event->matches(QKeySequence::Redo)) {
        if (undoManager)
            undoManager->redo();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        deleteKey(true, true);
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        deleteKey(false, true);
    } else if (event->key() == Qt::Key_Backspace) {
        deleteKey(true, false);
    } else if (event->key() == Qt::Key_Delete) {
        deleteKey(false, false);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!handleReturn())
            return KeyResult::Ignored;
    } else if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) {
        // Ignoring the key leaves the Tab to others. It has to be settled here, since isTypedText
        // would accept a tab character.
        if (!takesTab())
            return KeyResult::Ignored;
        userInsert(QStringLiteral("\t"), EditKind::Typing);
    } else if (isNavigationKey(event->key())) {
        return KeyResult::Navigation;
    } else if (isTypedText(event)) {
        userInsert(event->text(), EditKind::Typing);
    } else {
        return KeyResult::Ignored;
    }
    return KeyResult::Handled;
}

void TextInputCore::handleInputMethod(QInputMethodEvent *event)
{
    beginUserEvent();
    const QString preedit = event->preeditString();
    const QString committed = event->commitString();
    // Without a cursor attribute the caret goes to the end of the preedit text.
    int caret = int(preedit.size());
    for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            caret = std::clamp(attribute.start, 0, int(preedit.size()));
    }
    // Where marked text is not allowed, the preedit is dropped and just the committed text
    // arrives, as typing.
    if (!m_allowsMarkedText) {
        if (!committed.isEmpty())
            userEdit(rawSelection(), committed, EditKind::Typing);
        return;
    }
    // Commit runs before compose because one event can finish a composition and start the next.
    // With both strings empty, an open composition is committed as empty text, which removes it.
    if (!committed.isEmpty() || (preedit.isEmpty() && m_composition))
        commit(committed);
    if (!preedit.isEmpty())
        compose(preedit, caret);
}

// Returns true when the edit was applied, and false when the input is not editable or the delegate
// refused.
bool TextInputCore::userEdit(const Range &range, const QString &text, EditKind kind)
{
    if (!isEditableInput())
        return false;
    bool applied = false;
    runEdit([&] {
        if (!askShouldChange(clamp(range), text))
            return;
        // The delegate may have changed the text meanwhile.
        apply(clamp(range), text, kind);
        applied = true;
    });
    return applied;
}

void TextInputCore::userInsert(const QString &text, EditKind kind)
{
    // Inserting during a composition replaces the marked text and ends the composition.
    if (m_composition)
        commit(text);
    else
        userEdit(rawSelection(), text, kind);
}

void TextInputCore::beginUserEvent()
{
    // Separates this event's undo steps from earlier ones. Typed characters still share a step,
    // because apply lengthens the run's existing Edit instead of registering another.
    if (UndoManager *undoManager = effectiveUndoManager())
        undoManager->closeTurn();
}

void TextInputCore::selectionChangedByWidget()
{
    // The core is moving the selection itself and sets its own flags, so the signal carries no
    // news.
    if (m_applying > 0)
        return;
    m_typing.reset();
    // Moving the caret away ends a composition, keeping its text.
    unmarkText();
    if (m_depth > 0)
        m_pendingSelection = true;
    else
        sendDidChangeSelection();
}

// Must run before the text is replaced. The composition is discarded without an undo step, since
// its offsets belong to the old text.
void TextInputCore::resetForNewText()
{
    m_typing.reset();
    m_composition.reset();
    rawShowMarked(std::nullopt);
    dropUndoSteps();
}

void TextInputCore::dropUndoSteps()
{
    // The effective manager can change over time, so steps may sit in several. Managers already
    // destroyed read as null and are skipped.
    for (const QPointer<UndoManager> &manager : std::as_const(m_registeredWith)) {
        if (manager)
            manager->removeAllActions(undoTarget());
    }
}

void TextInputCore::formatChange(const Range &range, const std::function<void()> &change)
{
    runEdit([&] {
        const Range clamped = clamp(range);
        // Taken before the change runs. The change must keep the length of the range, because undo
        // puts the old content back over this same range.
        auto edit = std::make_shared<Edit>(Edit {clamped, rawContent(clamped), rawSelection()});
        ++m_applying;
        change();
        --m_applying;
        m_typing.reset();
        m_pendingChange = true;
        registerEdit(edit);
    });
}

Range TextInputCore::clamp(const Range &range) const
{
    const qsizetype length = rawText().size();
    // The location is fixed first, so the limit for the length cannot be negative. In a ten-unit
    // text {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}.
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, length);
    return {location, std::clamp<qsizetype>(range.length, 0, length - location)};
}

void TextInputCore::apply(const Range &range, const QString &text, EditKind kind)
{
    UndoManager *undoManager = effectiveUndoManager();
    // Selection and old content must be read before rawReplace, because undo brings both back.
    const Range selectionBefore = rawSelection();
    const AttributedString old = range.length > 0 ? rawContent(range) : AttributedString();
    // Typing joins the run when it inserts right at the run's end and the manager's serial is as
    // the run left it. After "a" at 4 the run is {4, 1}; "b" at 5 makes it {4, 2}, and one undo
    // removes both.
    const bool extend = kind == EditKind::Typing && m_typing && undoManager
        && undoManager->changeSerial() == m_typingSerial && m_typing->now.end() == range.location && range.length == 0;
    // Without this, the widget's signals would reach selectionChangedByWidget and reset the typing
    // run in the middle of the edit.
    ++m_applying;
    rawReplace(range, text);
    rawSetSelection({range.location + text.size(), 0});
    --m_applying;
    m_pendingSelection = m_pendingChange = true;
    if (extend) {
        m_typing->now.length += text.size();
    } else {
        auto edit = std::make_shared<Edit>(Edit {{range.location, text.size()}, old, selectionBefore});
        registerEdit(edit);
        m_typing = kind == EditKind::Typing ? edit : nullptr;
    }
    // Read after registerEdit, so that registering this edit does not itself look like a foreign
    // change to the next character.
    if (undoManager)
        m_typingSerial = undoManager->changeSerial();
    if (endsTypingRun(text))
        m_typing.reset();
}

void TextInputCore::registerEdit(const std::shared_ptr<Edit> &edit)
{
    UndoManager *undoManager = effectiveUndoManager();
    // Without a manager the edit stands but cannot be undone.
    if (!undoManager)
        return;
    // Remembered once per manager, so that dropUndoSteps can find the steps later.
    if (!m_registeredWith.contains(undoManager))
        m_registeredWith.append(undoManager);
    // The closure holds a bare this, so dropUndoSteps must run before the object dies. It shares
    // the Edit, so a run lengthened after registering is undone in full.
    undoManager->registerUndo(undoTarget(), [this, edit] {
        runEdit([&] {
            const Range now = clamp(edit->now);
            // Built before the text goes back, while the current content can still be read.
            // Undoing "cat" to "horse" at 4 gives the inverse {4, 3} with "horse" as its old
            // content.
            auto inverse
                = std::make_shared<Edit>(Edit {{now.location, edit->old.length()}, rawContent(now), rawSelection()});
            ++m_applying;
            rawRestore(now, edit->old);
            rawSetSelection(clamp(edit->selection));
            --m_applying;
            m_typing.reset();
            m_pendingSelection = m_pendingChange = true;
            // Registering the inverse lets the same replacement be run the other way, again
            // without asking the delegate.
            registerEdit(inverse);
        });
    });
}

void TextInputCore::popUpEditMenu(QWidget *owner, Responder &responder, const QPoint &globalPosition)
{
    // popup returns at once and the entries run later, so the responder must outlive the menu. The
    // menu deletes itself on closing.
    auto *menu = new QMenu(owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    UndoManager *manager = effectiveUndoManager();
    menu->addAction(QMenu::tr("Undo"), owner,
            [this] {
                // Looked up again, since the manager may have changed while the menu was open.
                if (UndoManager *m = effectiveUndoManager())
                    m->undo();
            })
        ->setEnabled(manager && manager->canUndo());
    menu->addAction(QMenu::tr("Redo"), owner,
            [this] {
                if (UndoManager *m = effectiveUndoManager())
                    m->redo();
            })
        ->setEnabled(manager && manager->canRedo());
    menu->addSeparator();
    const std::pair<QString, QString> items[]
        = {{QMenu::tr("Cut"), QStringLiteral("cut")}, {QMenu::tr("Copy"), QStringLiteral("copy")},
            {QMenu::tr("Paste"), QStringLiteral("paste")}, {QMenu::tr("Select All"), QStringLiteral("selectAll")}};
    for (const auto &[title, action] : items) {
        // The action name is copied into the closure because items is gone by the time an entry is
        // chosen. Passing owner as context drops the connection if the owner is destroyed.
        menu->addAction(title, owner,
                [this, &responder, owner, action = action] {
                    beginUserEvent();
                    responder.performAction(action, owner);
                })
            ->setEnabled(responder.canPerformAction(action, owner));
    }
    menu->popup(globalPosition);
}

// Hides the work's widget signals from selectionChangedByWidget; it requests no callbacks either.
void TextInputCore::quietly(const std::function<void()> &work)
{
    ++m_applying;
    work();
    --m_applying;
}

// Edits may nest, as when the delegate calls replaceRange while being asked. The inner one then
// leaves its flags set, and the callbacks go out once, after the outer edit.
void TextInputCore::runEdit(const std::function<void()> &work)
{
    ++m_depth;
    work();
    --m_depth;
    if (m_depth == 0)
        flushCallbacks();
}

void TextInputCore::flushCallbacks()
{
    // Both flags are cleared before the calls, so an edit made inside a callback sets them afresh
    // and gets callbacks of its own.
    const bool selection = std::exchange(m_pendingSelection, false);
    const bool change = std::exchange(m_pendingChange, false);
    if (selection)
        sendDidChangeSelection();
    if (change)
        sendDidChange();
}

void TextInputCore::deleteKey(bool backward, bool word)
{
    const Range selection = rawSelection();
    if (selection.length > 0) {
        userEdit(selection, QString());
        return;
    }
    const QString text = rawText();
    const qsizetype other = word ? wordBoundary(text, selection.location, backward)
                                 : graphemeBoundary(text, selection.location, backward);
    // At the edge of the text there is nothing to delete, so the delegate is not asked.
    if (other == selection.location)
        return;
    // Serves both directions: in "one two" with the caret at 7, a backward word deletion finds 4
    // and removes {4, 3}.
    const qsizetype start = std::min(other, selection.location);
    userEdit(Range {start, std::abs(other - selection.location)}, QString());
}

void TextInputCore::compose(const QString &preedit, int caret)
{
    runEdit([&] {
        // Opened before the question, because the marked range is what the delegate is asked
        // about. A later refusal keeps the preedit already shown.
        openComposition();
        m_typing.reset();
        if (!askShouldChange(clamp(m_composition->marked), preedit)) {
            // A composition refused before it showed anything is no composition.
            if (m_composition && !m_composition->shown)
                m_composition.reset();
            return;
        }
        // Tested again because the delegate may have ended the composition during the call.
        if (m_composition)
            showComposition(preedit, Range {caret, 0});
    });
}

void TextInputCore::openComposition()
{
    if (m_composition)
        return;
    const Range current = rawSelection();
    // Records the selection and its content before anything is shown, so that undo or a refusal
    // can bring them back. The text is not touched yet.
    m_composition = Composition {current, current.location, rawContent(current), current};
}

void TextInputCore::showComposition(const QString &text, const Range &selection)
{
    // The first time this is the selection being replaced, later the previous preedit. With {3, 2}
    // marked, a four-unit text makes it {3, 4}, and caret 4 lands at 7.
    const Range marked = clamp(m_composition->marked);
    const qsizetype caret = std::clamp<qsizetype>(selection.location, 0, text.size());
    const qsizetype length = std::clamp<qsizetype>(selection.length, 0, text.size() - caret);
    ++m_applying;
    rawReplace(marked, text);
    m_composition->marked = {marked.location, text.size()};
    m_composition->shown = true;
    rawSetSelection({marked.location + caret, length});
    rawShowMarked(m_composition->marked);
    --m_applying;
    m_pendingSelection = m_pendingChange = true;
}

TextInputCore::Composition TextInputCore::takeComposition()
{
    // Needs an open composition. It is closed before the caller edits further, so later code does
    // not take its range for live.
    const Composition composition = *m_composition;
    m_composition.reset();
    rawShowMarked(std::nullopt);
    return composition;
}

void TextInputCore::registerComposition(const Composition &composition, qsizetype length)
{
    // One step covers the whole composition: two selected units at 2 that end as three composed
    // units give the range {2, 3} with the two units as old content.
    registerEdit(
        std::make_shared<Edit>(Edit {{composition.start, length}, composition.replaced, composition.selectionBefore}));
}

void TextInputCore::keyPress(QKeyEvent *event, const std::function<void()> &navigate)
{
    switch (handleKey(event)) {
    case KeyResult::Handled:
        event->accept();
        break;
    case KeyResult::Navigation:
        navigate();
        break;
    case KeyResult::Ignored:
        event->ignore();
        break;
    }
}

void TextInputCore::commit(const QString &text)
{
    if (!m_composition) {
        if (!text.isEmpty())
            userEdit(rawSelection(), text, EditKind::Typing);
        return;
    }
    runEdit([&] {
        // Kept to find out whether the delegate rewrote the text itself while being asked.
        const QString before = rawText();
        const bool allowed = askShouldChange(clamp(m_composition ? m_composition->marked : Range {}), text);
        // The delegate may have ended the composition, for instance by setting new text; then
        // there is nothing left to commit.
        if (!m_composition)
            return;
        const Composition composition = takeComposition();
        const Range marked = clamp(composition.marked);
        const bool changedByDelegate = rawText() != before;
        // Refused: if the delegate changed the text, its result stands, and if nothing was shown,
        // there is nothing to take back.
        if (!allowed && (changedByDelegate || !composition.shown))
            return;
        // Refused, the composition leaves no trace: what it replaced comes back.
        ++m_applying;
        if (allowed)
            rawReplace(marked, text);
        else
            rawRestore(marked, composition.replaced);
        const qsizetype end = marked.location + (allowed ? text.size() : composition.replaced.length());
        rawSetSelection(allowed ? Range {end, 0} : clamp(composition.selectionBefore));
        --m_applying;
        m_pendingSelection = m_pendingChange = true;
        // Empty text over an empty selection leaves the text as it was before, and a refusal
        // restores it, so neither needs an undo step.
        if (allowed && !(text.isEmpty() && composition.replaced.length() == 0))
            registerComposition(composition, text.size());
    });
}

} // namespace ui
