/*
 * Watches edits in text fields and search bars, replaces a finished abbreviation with its
 * expansion, and passes the delegate calls on to the host's own delegates. Both shouldChange calls
 * run through followFieldEdit, which builds the new text in a TextObject copy and puts it on
 * screen through setTextField or setSearchBar. Those two also register their own inverse, so undo
 * and redo take the same path. The key log and m_lastRange carry over from one edit to the next,
 * and an edit is judged against them before they are updated. Filled snippet text arrives later
 * and goes in through the same setters.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/UndoManager.h"
#include "Platform/UI/views/SearchBar.h"

using platform::AttributedString;
using platform::Range;

namespace {

// A field that offers the attributed text hook is read through it, and show writes back through
// the same hook, so reading and writing must stay paired.
VLQSDelegateController::TextObjectPtr textObjectOf(ui::TextField &field)
{
    if (const auto *hook = dynamic_cast<const VLQSAttributedTextHook *>(&field))
        return std::make_shared<VLQSDelegateController::TextObject>(
            VLQSDelegateController::TextObject {hook->quillSpinnerAttributedString(), true});
    return std::make_shared<VLQSDelegateController::TextObject>(
        VLQSDelegateController::TextObject {field.attributedText(), true});
}
// A search bar holds bare characters, so the copy is marked as not attributed. That mark makes
// replaceIn drop the attributes of whatever goes in.
VLQSDelegateController::TextObjectPtr textObjectOf(ui::SearchBar &bar)
{
    return std::make_shared<VLQSDelegateController::TextObject>(
        VLQSDelegateController::TextObject {AttributedString(bar.text()), false});
}

void show(ui::TextField &field, const VLQSDelegateController::TextObject &text)
{
    if (auto *hook = dynamic_cast<VLQSAttributedTextHook *>(&field))
        hook->quillSpinnerSetAttributedString(text.text);
    else
        field.setAttributedText(text.text);
}
void show(ui::SearchBar &bar, const VLQSDelegateController::TextObject &text)
{
    bar.setText(text.text.string());
}

// The overloads of ask and implementsShouldChange give both delegate types one name to call, which
// lets followFieldEdit be a single template.
bool ask(ui::TextFieldDelegate &host, ui::TextField &field, const Range &range, const QString &text)
{
    return host.shouldChangeCharacters(field, range, text);
}
bool ask(ui::SearchBarDelegate &host, ui::SearchBar &bar, const Range &range, const QString &text)
{
    return host.shouldChangeText(bar, range, text);
}

bool implementsShouldChange(const ui::TextFieldDelegate &host)
{
    return host.implements(ui::TextFieldDelegate::Call::ShouldChangeCharacters);
}
bool implementsShouldChange(const ui::SearchBarDelegate &host)
{
    return host.implements(ui::SearchBarDelegate::Call::ShouldChangeText);
}

// Attributes survive when both the target and the new piece carry them. Otherwise just the
// characters go in, so a plain expansion put into an attributed field brings no attributes of its
// own.
void replaceIn(VLQSDelegateController::TextObject &text, const Range &range, const VLQSDelegateController::Piece &with)
{
    if (text.attributed && with.attributed)
        text.text.replaceCharacters(range, with.text);
    else
        text.text.replaceCharacters(range, with.text.string());
}

} // namespace

// Returns whether the input may apply the proposed edit itself. False means that the text is
// already in place or that the host refused the expansion. The flag asked tells the caller that
// the host has given its verdict here, so it isn't asked again about the same keystroke.
template<typename Input, typename Host>
bool VLQSDelegateController::followFieldEdit(Input &input, ui::TextField &field, const Range &range,
    const QString &proposed, const std::shared_ptr<Host> &host, bool &asked)
{
    constexpr bool isBar = std::is_same_v<Input, ui::SearchBar>;
    const Path path = isBar ? Path::SearchBar : Path::Field;
    bool answer = true;
    // These exits come before any state is touched: the key log, m_lastRange and undo registration
    // stay as they were, and the caller goes on to ask the host as usual.
    if (proposed.size() >= longestFollowedEdit || !expansionEnabled() || (!loaded() && triedLoad()))
        return answer;
    ui::UndoManager *undo = undoManagerOf(field);
    // A search bar's field takes no marked text.
    const std::optional<ui::TextRange> marked = field.markedTextRange();
    const qsizetype location = range.location;
    const qsizetype length = range.length;
    bool cleared = false;
    // A change that starts before the last one means the caret went back, so the log no longer
    // matches the characters in front of it. With the last change at 7, a change at 3 empties the
    // log. Marked text is exempt, because a composition may rewrite its own start.
    if (m_lastRange.location != NotFound && location < m_lastRange.location && !marked) {
        clearKeyLog();
        cleared = true;
    }
    // Replacing two or more characters outside a composition takes away text the log may still
    // describe.
    if (length >= 2 && !marked) {
        clearKeyLog();
        cleared = true;
    }
    const bool unset = m_lastRange.location == NotFound;
    // A deletion counts here when no last change is known and the log exists but is empty. The
    // pointer test comes first because m_keyLog can be null.
    const bool emptyLogDeletion = unset && length >= 1 && m_keyLog && m_keyLog->isEmpty();
    const bool undoing = undo && (undo->isUndoing() || undo->isRedoing());
    const bool typed = !proposed.isEmpty();
    const bool compositionReplace = marked && length > 0;
    // Handed to followTyped and later to deletionBookkeeping. It starts as the range of the edit
    // and is set to NotFound once an expansion has replaced the text.
    Range changeRange = range;

    // The steps sit in a lambda so that each early return still reaches the bookkeeping and the
    // enableRegistration call below it.
    const auto expand = [&] {
        if (marked && length == 0)
            return;
        // Followed edits are typing at a first or later position that replaces at most one
        // character, an insertion where the last change had length 1, typing right after the log
        // was cleared, a deletion with an empty log, and a composition replacing its text. If
        // m_lastRange is {5, 1}, an insertion at {5, 0} is followed; if it is {5, 0}, typing at 6
        // is.
        const bool followed = ((unset || location > m_lastRange.location) && length < 2 && typed && !undoing)
            || (location == m_lastRange.location && length == 0 && m_lastRange.length == 1) || (cleared && typed)
            || (emptyLogDeletion && !undoing) || compositionReplace;
        if (!followed)
            return;
        const Triggered triggered = followTyped(proposed, location, length, compositionReplace, &input, changeRange);
        const VLQSExpansion::Ptr &expansion = triggered.expansion;
        if (!expansion)
            return;

        // The input has not applied the keystroke yet, so the copy gets it first. From here on,
        // ranges refer to this copy and not to what the input shows.
        const TextObjectPtr text = textObjectOf(input);
        putTyped(text->text, location, length, proposed);
        // The abbreviation ends where the typed text ends. One character typed at 4 that completes
        // a three-character abbreviation gives 4 + 1 - 3 = 2, so the range is {2, 3}.
        Range abbreviation {location + proposed.size() - triggered.abbreviationLength, triggered.abbreviationLength};

        // The host is asked about the whole replacement instead of the single keystroke. The copy
        // is shown first so that the abbreviation range exists in the input the host looks at. If
        // the host refuses, the typed characters are already visible, and the false answer keeps
        // the input from entering them a second time.
        if (host && implementsShouldChange(*host)) {
            show(input, *text);
            // Set just for the length of the host's call, so that code reached from it can tell an
            // expansion attempt from ordinary typing.
            m_isAttemptingToExpandText = true;
            answer = ask(*host, input, abbreviation, expansion->plainText().value_or(QString()));
            m_isAttemptingToExpandText = false;
            asked = true;
            if (!answer)
                return;
        }

        if (marked && marked->range().length < abbreviation.length)
            abbreviation.length = marked->range().length;
        // A snippet with fill-ins has no final text yet. Its abbreviation is replaced by nothing,
        // and the filled text is inserted later at the same location.
        const bool hasFillIns = expansion->fillFieldInfo().has_value();
        // Must be taken before the replacement below, because undo puts exactly this piece back.
        const Piece oldText {text->text.attributedSubstring(abbreviation), text->attributed};
        // Fields here keep only characters: expansions go in as plain text.
        const Piece newText {
            AttributedString(hasFillIns ? QString("") : expansion->plainText().value_or(QString())), false};
        const Range newRange {abbreviation.location, newText.length()};
        // Registration is off while expand runs, so showing the typed text leaves no undo step. It
        // is switched on for the replacement alone, then off again to balance the enable at the
        // end of followFieldEdit.
        if (undo)
            undo->enableRegistration();
        if constexpr (isBar)
            setSearchBar(input, text, abbreviation, oldText, newRange, newText);
        else
            setTextField(input, text, abbreviation, oldText, newRange, newText, false);
        if (undo)
            undo->disableRegistration();

        // The caret is counted back from the end of the expansion. For newRange {2, 10}, 4 strokes
        // back and a selection of 3, the end is 12, the caret goes to 8 and the selection runs to
        // 11. Search bars skip this step.
        if constexpr (!isBar) {
            const qsizetype end = newRange.location + newRange.length;
            const qsizetype caret = end - (hasFillIns ? 0 : expansion->cursorPosStrokes());
            const qsizetype selected = hasFillIns ? 0 : expansion->selRangeLength();
            std::optional<ui::TextPosition> start;
            std::optional<ui::TextPosition> stop;
            if (caret == text->text.length()) {
                start = stop = field.position(field.endOfDocument(), 0);
            } else {
                start = field.position(field.beginningOfDocument(), caret);
                stop = field.position(field.beginningOfDocument(), caret + selected);
            }
            // Failing to place the caret is only logged. The expansion is already in the field and
            // stays there.
            if (!start || !stop) {
                platform::SystemLog::write(
                    QStringLiteral("QSt: Could not get endPos for %1 of %2").arg(caret).arg(text->text.length()));
            } else if (const auto selection = field.textRange(*start, *stop)) {
                field.setSelectedTextRange(*selection);
            } else {
                platform::SystemLog::write(
                    QStringLiteral("QSt: Could not convert text pos [%1, %2] into selection range.")
                        .arg(start->offset)
                        .arg(stop->offset));
            }
        }
        // The logged keys belong to an abbreviation that is gone, so the next one starts from an
        // empty log.
        clearKeyLog();
        changeRange = {NotFound, 0};
        // The sound marks a finished expansion. With fill-ins the text is still to come, so the
        // form is offered for the place where the abbreviation stood.
        if (hasFillIns)
            offerFillin(expansion, newRange.location);
        else
            playSound();
        // Overrides a yes from the host: the input already holds the final text, and applying the
        // proposed edit would add the last keystroke again.
        answer = false;
    };
    if (undo)
        undo->disableRegistration();
    expand();
    // Runs whether or not anything expanded, since the next edit is compared with this
    // m_lastRange.
    m_lastRange = deletionBookkeeping(path, range, proposed, typed, marked.has_value(), changeRange);
    if (undo)
        undo->enableRegistration();
    return answer;
}

// Text fields.

bool VLQSDelegateController::implements(ui::TextFieldDelegate::Call call) const
{
    // The platform is told that every call is taken, because the host's delegate can change later.
    // Each method checks for itself what the host implements.
    Q_UNUSED(call);
    return true;
}

bool VLQSDelegateController::shouldBeginEditing(ui::TextField &field)
{
    // Setting up at the start of editing has the controller ready before the first keystroke
    // arrives.
    if (expansionEnabled())
        initController();
    const auto host = m_nextTextField.lock();
    // No host, or a host that leaves this call out, counts as a yes. The other should-calls in
    // this class follow the same rule.
    return !host || !host->implements(ui::TextFieldDelegate::Call::ShouldBeginEditing)
        || host->shouldBeginEditing(field);
}

void VLQSDelegateController::didBeginEditing(ui::TextField &field)
{
    if (const auto host = m_nextTextField.lock();
        host && host->implements(ui::TextFieldDelegate::Call::DidBeginEditing))
        host->didBeginEditing(field);
}

bool VLQSDelegateController::shouldEndEditing(ui::TextField &field)
{
    const auto host = m_nextTextField.lock();
    return !host || !host->implements(ui::TextFieldDelegate::Call::ShouldEndEditing) || host->shouldEndEditing(field);
}

void VLQSDelegateController::didEndEditing(ui::TextField &field)
{
    if (const auto host = m_nextTextField.lock(); host && host->implements(ui::TextFieldDelegate::Call::DidEndEditing))
        host->didEndEditing(field);
}

// Replaces oldRange with newText in the shared copy and shows the result. The inverse swaps the
// two ranges and pieces and calls this method again, which registers the next inverse, so undo
// leads to redo. After {2, 3} became {2, 10}, undo replaces {2, 10} with the three old characters.
// The inverse holds the same TextObject, so it works on that copy and does not read the field
// again.
void VLQSDelegateController::setTextField(ui::TextField &field, const TextObjectPtr &text, const Range &oldRange,
    const Piece &oldText, const Range &newRange, const Piece &newText, bool moveCursor)
{
    replaceIn(*text, oldRange, newText);
    if (ui::UndoManager *undo = undoManagerOf(field))
        registerInverse(*undo, field, [this, &field, text, newRange, newText, oldRange, oldText] {
            setTextField(field, text, newRange, newText, oldRange, oldText, true);
        });
    show(field, *text);
    // Undo and redo pass true, which puts the caret behind the restored text. Expansion and fill
    // callers pass false because they place the caret themselves.
    if (moveCursor) {
        if (const auto caret = field.position(field.beginningOfDocument(), newRange.location + newRange.length))
            field.setSelectedTextRange({*caret, *caret});
    }
}

bool VLQSDelegateController::shouldChangeCharacters(ui::TextField &field, const Range &range, const QString &string)
{
    const auto host = m_nextTextField.lock();
    bool asked = false;
    const bool answer = followFieldEdit(field, field, range, string, host, asked);
    // If an expansion went in without asking, the host does not implement this call, so the false
    // from followFieldEdit is what gets returned.
    if (!asked && host && host->implements(ui::TextFieldDelegate::Call::ShouldChangeCharacters))
        return host->shouldChangeCharacters(field, range, string);
    return answer;
}

bool VLQSDelegateController::shouldClear(ui::TextField &field)
{
    const auto host = m_nextTextField.lock();
    const bool answer
        = !host || !host->implements(ui::TextFieldDelegate::Call::ShouldClear) || host->shouldClear(field);
    // The log is dropped only if the text really goes. After a refusal the characters are still
    // there and the log still fits them.
    if (answer)
        clearKeyLog();
    return answer;
}

bool VLQSDelegateController::shouldReturn(ui::TextField &field)
{
    const auto host = m_nextTextField.lock();
    const bool answer
        = !host || !host->implements(ui::TextFieldDelegate::Call::ShouldReturn) || host->shouldReturn(field);
    if (answer)
        clearKeyLog();
    return answer;
}

// Scroll views: everything goes on to the host.

bool VLQSDelegateController::implements(ui::ScrollViewDelegate::Call call) const
{
    Q_UNUSED(call);
    return true;
}

void VLQSDelegateController::didScroll(ui::ScrollView &view)
{
    if (const auto host = m_nextScrollView.lock(); host && host->implements(ui::ScrollViewDelegate::Call::DidScroll))
        host->didScroll(view);
}

void VLQSDelegateController::didEndDecelerating(ui::ScrollView &view)
{
    if (const auto host = m_nextScrollView.lock();
        host && host->implements(ui::ScrollViewDelegate::Call::DidEndDecelerating))
        host->didEndDecelerating(view);
}

void VLQSDelegateController::didEndScrollingAnimation(ui::ScrollView &view)
{
    if (const auto host = m_nextScrollView.lock();
        host && host->implements(ui::ScrollViewDelegate::Call::DidEndScrollingAnimation))
        host->didEndScrollingAnimation(view);
}

// Search bars.

bool VLQSDelegateController::implements(ui::SearchBarDelegate::Call call) const
{
    Q_UNUSED(call);
    return true;
}

// The search bar counterpart of setTextField: the same swap of ranges and pieces makes undo and
// redo. The undo manager belongs to the bar's inner text field, and no caret is set.
void VLQSDelegateController::setSearchBar(ui::SearchBar &bar, const TextObjectPtr &text, const Range &oldRange,
    const Piece &oldText, const Range &newRange, const Piece &newText)
{
    replaceIn(*text, oldRange, newText);
    if (ui::UndoManager *undo = undoManagerOf(*bar.textField()))
        registerInverse(*undo, bar, [this, &bar, text, newRange, newText, oldRange, oldText] {
            setSearchBar(bar, text, newRange, newText, oldRange, oldText);
        });
    show(bar, *text);
}

bool VLQSDelegateController::shouldBeginEditing(ui::SearchBar &bar)
{
    if (expansionEnabled())
        initController();
    const auto host = m_nextSearchBar.lock();
    return !host || !host->implements(ui::SearchBarDelegate::Call::ShouldBeginEditing) || host->shouldBeginEditing(bar);
}

void VLQSDelegateController::textDidBeginEditing(ui::SearchBar &bar)
{
    if (const auto host = m_nextSearchBar.lock();
        host && host->implements(ui::SearchBarDelegate::Call::TextDidBeginEditing))
        host->textDidBeginEditing(bar);
}

bool VLQSDelegateController::shouldEndEditing(ui::SearchBar &bar)
{
    const auto host = m_nextSearchBar.lock();
    return !host || !host->implements(ui::SearchBarDelegate::Call::ShouldEndEditing) || host->shouldEndEditing(bar);
}

void VLQSDelegateController::textDidEndEditing(ui::SearchBar &bar)
{
    if (const auto host = m_nextSearchBar.lock();
        host && host->implements(ui::SearchBarDelegate::Call::TextDidEndEditing))
        host->textDidEndEditing(bar);
}

void VLQSDelegateController::textDidChange(ui::SearchBar &bar, const QString &text)
{
    // Once the bar is empty, the logged keys no longer stand for any text in it.
    if (text.isEmpty())
        clearKeyLog();
    if (const auto host = m_nextSearchBar.lock(); host && host->implements(ui::SearchBarDelegate::Call::TextDidChange))
        host->textDidChange(bar, text);
}

bool VLQSDelegateController::shouldChangeText(ui::SearchBar &bar, const Range &range, const QString &text)
{
    const auto host = m_nextSearchBar.lock();
    bool asked = false;
    // The bar supplies the text and its inner field supplies the marked text and the undo manager,
    // so the bar must have a text field here.
    const bool answer = followFieldEdit(bar, *bar.textField(), range, text, host, asked);
    if (!asked && host && host->implements(ui::SearchBarDelegate::Call::ShouldChangeText))
        return host->shouldChangeText(bar, range, text);
    return answer;
}

void VLQSDelegateController::searchButtonClicked(ui::SearchBar &bar)
{
    // The log is emptied before the host hears of the tap and even when there is no host. The
    // other button calls below do the same, while a change of scope leaves the log alone.
    clearKeyLog();
    if (const auto host = m_nextSearchBar.lock();
        host && host->implements(ui::SearchBarDelegate::Call::SearchButtonClicked))
        host->searchButtonClicked(bar);
}

void VLQSDelegateController::bookmarkButtonClicked(ui::SearchBar &bar)
{
    clearKeyLog();
    if (const auto host = m_nextSearchBar.lock();
        host && host->implements(ui::SearchBarDelegate::Call::BookmarkButtonClicked))
        host->bookmarkButtonClicked(bar);
}

void VLQSDelegateController::cancelButtonClicked(ui::SearchBar &bar)
{
    clearKeyLog();
    if (const auto host = m_nextSearchBar.lock();
        host && host->implements(ui::SearchBarDelegate::Call::CancelButtonClicked))
        host->cancelButtonClicked(bar);
}

void VLQSDelegateController::resultsListButtonClicked(ui::SearchBar &bar)
{
    clearKeyLog();
    if (const auto host = m_nextSearchBar.lock();
        host && host->implements(ui::SearchBarDelegate::Call::ResultsListButtonClicked))
        host->resultsListButtonClicked(bar);
}

void VLQSDelegateController::selectedScopeChanged(ui::SearchBar &bar, int scope)
{
    if (const auto host = m_nextSearchBar.lock();
        host && host->implements(ui::SearchBarDelegate::Call::SelectedScopeChanged))
        host->selectedScopeChanged(bar, scope);
}

// Calls by name.

bool VLQSDelegateController::respondsToCall(const QString &name) const
{
    const auto host = m_nextNamed.lock();
    return host && host->respondsToCall(name);
}

QVariant VLQSDelegateController::performCall(const QString &name, const QVariantList &arguments)
{
    const auto host = m_nextNamed.lock();
    if (host && host->respondsToCall(name))
        return host->performCall(name, arguments);
    // Reached when the host is gone or does not know the name. The caller gets an invalid
    // QVariant, and the log entry is the sole sign of it.
    platform::SystemLog::write(
        QStringLiteral("QStouchSDK: unrecognized call %1 sent to the delegate controller").arg(name));
    return {};
}

// Fill results.

void VLQSDelegateController::insertFillTextInField(ui::TextField &field, const QString &plainText,
    const std::optional<AttributedString> &formattedText, qint64 location, qint64 cursorAdjustment,
    qint64 selectionLength)
{
    // The field may have changed while the form was open. A location of 12 in a text of 9
    // characters becomes 9, which appends.
    location = std::clamp<qint64>(location, 0, field.text().size());
    const TextObjectPtr text = textObjectOf(field);
    const Piece newText = formattedText ? Piece {*formattedText, true} : Piece {AttributedString(plainText), false};
    // The old range is empty, so this is a pure insertion and its inverse removes exactly the
    // inserted text.
    setTextField(
        field, text, {location, 0}, Piece {AttributedString(), true}, {location, newText.length()}, newText, false);
    const qint64 length = field.text().size();
    // Measured against the text after the insertion. Ten characters put in at 3 with an adjustment
    // of 4 give 3 + 10 - 4 = 9. The selection is then cut so that it cannot run past the end.
    const qint64 caret = std::clamp<qint64>(location + plainText.size() - cursorAdjustment, 0, length);
    selectAfterFill(field, field.beginningOfDocument(), caret, std::clamp<qint64>(selectionLength, 0, length - caret));
}

void VLQSDelegateController::insertFillTextInSearchBar(ui::SearchBar &bar, const QString &plainText, qint64 location)
{
    // Only the plain text fits a search bar, so there is no formatted variant and no caret
    // adjustment.
    location = std::clamp<qint64>(location, 0, bar.text().size());
    const Piece newText {AttributedString(plainText), false};
    setSearchBar(bar, textObjectOf(bar), {location, 0}, Piece {AttributedString(), false}, {location, newText.length()},
        newText);
}
