/*
 * Follows edits in text views, keeps the recent characters in a key log and swaps a recognised
 * abbreviation for its expansion. An edit enters through shouldChangeText, which classifies it,
 * passes a followed one to expandInTextView and then lets deletionBookkeeping correct the log and
 * choose the range kept in m_lastRange, against which the next edit is judged. followTyped does
 * the lookup; setTextView writes the result and arranges its undo. Host delegates are looked up
 * weakly and asked what they implement before a call is forwarded to them.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/text/UndoManager.h"
#include "Platform/UI/views/SearchBar.h"
#include "qstouch/SDK/VLQSBubbleSound.h"

#include <QPointer>

using platform::AttributedString;
using platform::Range;

namespace {

constexpr qsizetype kLongestKeyLog = 30;

QString rangeText(const Range &range)
{
    return QStringLiteral("{%1, %2}").arg(range.location).arg(range.length);
}

// The facts every typing path fixes before it decides whether to follow an edit.
struct Edit
{
    qsizetype location;
    qsizetype length;
    QString text;
    // No earlier edit is remembered: m_lastRange.location is NotFound.
    bool unset;
    // Something is replaced or deleted while no edit is remembered and the key log exists but is
    // empty.
    bool emptyLogDeletion;
    bool undoing;
    // False for a pure deletion, whose replacement text is empty.
    bool typed;
    // The view holds marked text, so an input method is still composing.
    bool composing;
    // Tells a rewrite of composed text from the insertion that starts a composition, which has
    // length 0.
    bool compositionReplace() const { return composing && length > 0; }
};

} // namespace

QString VLQSDelegateController::loggable(const QString &text)
{
    // Gives only the length, so "abc" becomes "(3 characters)" and the text itself stays out of
    // the log line.
    return QStringLiteral("(%1 characters)").arg(text.size());
}

void VLQSDelegateController::putTyped(
    AttributedString &text, qsizetype location, qsizetype length, const QString &typed)
{
    // Both ends are clamped to the text: with 5 characters, location 7 and length 2 become {5, 0},
    // and the typed text is appended.
    const qsizetype at = std::min(location, text.length());
    text.replaceCharacters({at, std::min(length, text.length() - at)}, typed);
}

// Updates the key log with the typed text and looks it up. An empty result means that the edit is
// ordinary typing; otherwise the result also says how many characters before the caret the
// expansion has to replace.
VLQSDelegateController::Triggered VLQSDelegateController::followTyped(const QString &typed, qsizetype location,
    qsizetype length, bool compositionReplace, QObject *textObject, Range &changeRange)
{
    if (!m_keyLog)
        initController();
    if (compositionReplace) {
        // A composition rewrites only the last logged character: "abc" with "X" becomes "abX". An
        // empty log just takes the text.
        if (m_keyLog->isEmpty())
            *m_keyLog = typed;
        else
            m_keyLog->replace(m_keyLog->size() - 1, 1, typed);
        // Remembers the last replaced character as an insertion point: an edit at 4 with length 3
        // gives {6, 0}.
        changeRange = {location + length - 1, 0};
    } else {
        m_keyLog->append(typed);
    }
    const bool immediately = VLQSSnippetsController::snippetsController()->expansionMode() == 0;
    // Outside mode 0 only a space sets off the lookup; other characters are just logged.
    if (!immediately && typed != QStringLiteral(" "))
        return {};
    // The lookup must see the abbreviation without the space that set it off.
    if (!immediately && m_keyLog->size() > 1)
        m_keyLog->chop(1);
    VLQSExpansion::Ptr expansion = handleAbbreviation(*m_keyLog, textObject);
    if (!expansion) {
        // Puts back the space chopped before the lookup, so the log keeps the word boundary.
        if (!immediately)
            m_keyLog->append(u' ');
        return {};
    }
    // The space that set off the lookup is replaced along with the abbreviation: "brb" and a space
    // give 4, while immediate mode gives 3.
    const qsizetype abbreviationLength
        = expansion->enteredAbbreviation().value_or(QString()).size() + (immediately ? 0 : 1);
    return {std::move(expansion), abbreviationLength};
}

// An undo step can be run after the controller or the widget has gone, so the closure holds both
// weakly and does nothing once either is missing. This check is also what lets apply refer to the
// widget directly.
void VLQSDelegateController::registerInverse(ui::UndoManager &undo, QObject &widget, std::function<void()> apply)
{
    undo.registerUndo(
        this, [alive = std::weak_ptr<bool>(m_alive), widget = QPointer<QObject>(&widget), apply = std::move(apply)] {
            if (alive.lock() && widget)
                apply();
        });
    undo.setActionName(undoActionName);
}

void VLQSDelegateController::offerFillin(const VLQSExpansion::Ptr &expansion, qsizetype location)
{
    // A negative location is raised to 0 first, because the cast to an unsigned type would turn it
    // into a huge position.
    if (!sendFillRequest(expansion, quint64(std::max<qsizetype>(0, location))))
        VLQSLog(QStringLiteral("QStouchSDK: Fill canceled or could not send request"));
}

void VLQSDelegateController::playSound()
{
    if (boolForDefaultYesSetting(QStringLiteral("PlaySound")))
        VLQSBubbleSound::bubbleSound()->bloop();
}

// Null means that undo support is switched off, or that the input is neither a text view nor a
// text field, so callers have to test the result.
ui::UndoManager *VLQSDelegateController::undoManagerOf(const ui::TextInput &input) const
{
    if (!m_provideUndoSupport)
        return nullptr;
    if (const auto *view = dynamic_cast<const ui::TextView *>(&input))
        return view->undoManager();
    if (const auto *field = dynamic_cast<const ui::TextField *>(&input))
        return field->undoManager();
    return nullptr;
}

// Returns the range to keep in m_lastRange and adjusts the key log for deletions and corrections.
// The cases are tried in order and the first match wins. {NotFound, 0} makes the next edit start
// without a remembered place, and an edit that fits no case keeps the changeRange passed in.
Range VLQSDelegateController::deletionBookkeeping(
    Path path, const Range &range, const QString &text, bool typed, bool autoCorrectBlocked, const Range &changeRange)
{
    // Indexed by the value of Path, so the order must match its enumerators.
    static const QString names[] = {QStringLiteral("view"), QStringLiteral("field"), QStringLiteral("searchBar")};
    const QString &name = names[int(path)];
    const bool unset = m_lastRange.location == NotFound;
    const qsizetype location = range.location;
    // A single character deleted exactly at the remembered place is a backspace. Typing at 5
    // leaves {5, 0}; deleting {5, 1} then matches and returns {4, 1}, which is where the next
    // backspace will fall, so a run of them keeps shortening the log.
    if (!typed && location == m_lastRange.location && range.length == 1 && m_keyLog && !m_keyLog->isEmpty()) {
        VLQSLogChatty(QStringLiteral("QSt: Backspace in %1").arg(name));
        m_keyLog->chop(1);
        return {location == 0 ? 0 : location - 1, 1};
    }
    // With no remembered place the deletion can't be matched to logged characters, so the log is
    // emptied rather than shortened.
    if (range.length > 0 && !typed && unset) {
        VLQSLogChatty(QStringLiteral("QSt: Cut/Delete in %1").arg(name));
        if (m_keyLog)
            m_keyLog->clear();
        return {NotFound, 0};
    }
    if (!typed && range.length == 0 && location == 0 && unset) {
        VLQSLogChatty(QStringLiteral("QSt: Deleting nothing?"));
        return m_lastRange;
    }
    // Several characters replaced by several others at once, right after a plain insertion, is
    // taken as a correction by the system. The log then no longer matches the text. Rewrites by an
    // input method look the same, which is why autoCorrectBlocked excludes them.
    if (range.length > 1 && text.size() > 1 && !unset && m_lastRange.length == 0 && !autoCorrectBlocked) {
        if (VLQSLogEnabledChatty())
            VLQSLogChatty(QStringLiteral("QSt: Apparent system %1 auto-correct to: %2").arg(name, loggable(text)));
        clearKeyLog();
        return {NotFound, 0};
    }
    // Keeps the newest 30 characters, so that long typing without a match doesn't make the log
    // grow on and on.
    if (m_keyLog && m_keyLog->size() > kLongestKeyLog)
        *m_keyLog = m_keyLog->right(kLongestKeyLog);
    return changeRange;
}

// Text views.

bool VLQSDelegateController::implements(ui::TextViewDelegate::Call call) const
{
    Q_UNUSED(call);
    // Answers yes whatever the host implements; the methods below check the host themselves before
    // forwarding.
    return true;
}

bool VLQSDelegateController::shouldBeginEditing(ui::TextView &view)
{
    // Prepares the controller before the first keystroke; followTyped makes the same call if the
    // key log is still missing.
    if (expansionEnabled())
        initController();
    const auto host = m_nextTextView.lock();
    // Without a host, or with one that doesn't implement the call, editing is allowed.
    return !host || !host->implements(ui::TextViewDelegate::Call::ShouldBeginEditing) || host->shouldBeginEditing(view);
}

bool VLQSDelegateController::shouldEndEditing(ui::TextView &view)
{
    const auto host = m_nextTextView.lock();
    return !host || !host->implements(ui::TextViewDelegate::Call::ShouldEndEditing) || host->shouldEndEditing(view);
}

void VLQSDelegateController::didBeginEditing(ui::TextView &view)
{
    if (const auto host = m_nextTextView.lock(); host && host->implements(ui::TextViewDelegate::Call::DidBeginEditing))
        host->didBeginEditing(view);
}

void VLQSDelegateController::didEndEditing(ui::TextView &view)
{
    if (const auto host = m_nextTextView.lock(); host && host->implements(ui::TextViewDelegate::Call::DidEndEditing))
        host->didEndEditing(view);
}

void VLQSDelegateController::didChange(ui::TextView &view)
{
    if (const auto host = m_nextTextView.lock(); host && host->implements(ui::TextViewDelegate::Call::DidChange))
        host->didChange(view);
    VLQSLogChatty(QStringLiteral("QSt: textViewDidChange"));
}

void VLQSDelegateController::didChangeSelection(ui::TextView &view)
{
    const Range selection = view.selectedRange();
    // Typing at 5 remembers {5, 0} and puts the caret at 6; a backspace at 5 remembers {4, 1} and
    // leaves it at 5. Both are one past the remembered place, so the log stays. A caret found
    // elsewhere means the user has moved, and the log no longer describes the text before it,
    // unless an input method's marked text explains the move.
    if (selection.length <= 1 && m_lastRange.location != NotFound && selection.location == m_lastRange.location + 1) {
        VLQSLogChatty(QStringLiteral("QSt: textViewDidChangeSelection"));
    } else if (view.markedTextRange()) {
        VLQSLogChatty(QStringLiteral("QSt: textViewDidChangeSelection - marked"));
    } else {
        VLQSLogChatty(QStringLiteral("QSt: textViewDidChangeSelection - clearing"));
        clearKeyLog();
    }
    if (const auto host = m_nextTextView.lock();
        host && host->implements(ui::TextViewDelegate::Call::DidChangeSelection))
        host->didChangeSelection(view);
}

// The answer tells the view whether to apply the edit itself. It is false once an expansion has
// been written, because the view then already holds the typed text's replacement.
bool VLQSDelegateController::shouldChangeText(ui::TextView &view, const Range &range, const QString &proposed)
{
    ui::UndoManager *undo = undoManagerOf(view);
    // Must be paired with the enable after follow(). The work sits in a lambda so that its early
    // returns still reach that call and the question to the host.
    if (undo)
        undo->disableRegistration();
    const auto host = m_nextTextView.lock();
    const bool hostAsks = host && host->implements(ui::TextViewDelegate::Call::ShouldChangeText);
    bool answer = true;
    bool asked = false;
    const auto follow = [&] {
        // The controller's own write has come back through the delegate: it is neither logged nor
        // shown to the host.
        if (m_isExpandingTextInUITextView) {
            answer = false;
            return;
        }
        // A missing load ends the work only once a load has been tried.
        if (!expansionEnabled() || (!loaded() && triedLoad()))
            return;
        if (VLQSLogEnabledChatty()) {
            const QString shown = proposed.isNull() ? QStringLiteral("(NIL)")
                : proposed == QStringLiteral(" ")   ? QStringLiteral("(SPACE)")
                                                    : loggable(proposed);
            VLQSLogChatty(QStringLiteral("QSt: textView:shouldChangeTextInRange: %1 %2, new text: %3 (%4l)")
                              .arg(rangeText(range), rangeText(m_lastRange), shown)
                              .arg(proposed.size()));
        }
        const QString typedText = proposed.isNull() ? QString("") : proposed;
        // An edit this long leaves before m_lastRange is touched, so the next edit is still
        // compared with the one before this.
        if (typedText.size() >= longestFollowedEdit)
            return;
        // The values are matched by position, so they must keep the order in which Edit declares
        // its members.
        const Edit edit = {range.location, range.length, typedText, m_lastRange.location == NotFound,
            m_lastRange.location == NotFound && range.length >= 1 && m_keyLog && m_keyLog->isEmpty(),
            undo && (undo->isUndoing() || undo->isRedoing()), !typedText.isEmpty(), view.markedTextRange().has_value()};
        Range changeRange = range;
        // The first marked text is left alone; the edit that later replaces it is the one
        // followed.
        if (edit.composing && edit.length == 0)
            return;
        // Four kinds of edit are followed. The first is typing beyond the remembered place, or
        // with none remembered, such as an insertion at 5 after {4, 0}. The second is an insertion
        // exactly where a backspace left its range: deleting the first character leaves {0, 1},
        // and typing at 0 isn't beyond that. The others are a deletion with an empty log and a
        // rewrite of composed text. Undo and redo are kept out of the first and third, since they
        // aren't typing.
        const bool followed
            = ((edit.unset || edit.location > m_lastRange.location) && edit.length < 2 && edit.typed && !edit.undoing)
            || (edit.location == m_lastRange.location && edit.length == 0 && m_lastRange.length == 1)
            || (edit.emptyLogDeletion && !edit.undoing) || edit.compositionReplace();
        if (followed)
            expandInTextView(view, edit.location, edit.length, typedText, edit.compositionReplace(), host, undo,
                changeRange, answer, asked);
        // Compares this edit with the previous one, so m_lastRange may be overwritten only
        // afterwards. It runs for edits that weren't followed too, since deletions have to shorten
        // or clear the log.
        changeRange
            = deletionBookkeeping(Path::View, range, typedText, edit.typed, edit.compositionReplace(), changeRange);
        m_lastRange = changeRange;
    };
    follow();
    if (undo)
        undo->enableRegistration();
    // The host is asked here only if expandInTextView hasn't already put the expansion to it.
    if (!m_isExpandingTextInUITextView && !asked && hostAsks)
        answer = host->shouldChangeText(view, range, proposed.isNull() ? QString("") : proposed);
    return answer;
}

// Reports back through its last three parameters. With no abbreviation found, answer and asked
// stay as they were, and the edit goes on as ordinary typing.
void VLQSDelegateController::expandInTextView(ui::TextView &view, qsizetype location, qsizetype length,
    const QString &typed, bool compositionReplace, const std::shared_ptr<ui::TextViewDelegate> &host,
    ui::UndoManager *undo, Range &changeRange, bool &answer, bool &asked)
{
    if (!compositionReplace && VLQSLogEnabledChatty())
        VLQSLogChatty(QStringLiteral("QSt: appending: %1").arg(loggable(typed)));
    const Triggered triggered = followTyped(typed, location, length, compositionReplace, &view, changeRange);
    const VLQSExpansion::Ptr &expansion = triggered.expansion;
    if (!expansion)
        return;

    // The text as it stands after the edit; the hook, when the view has one, owns the formatted text.
    auto *hook = dynamic_cast<VLQSAttributedTextHook *>(&view);
    // Shared because the undo closures registered by setTextView hold on to this text and go on
    // editing the same object.
    const auto text = std::make_shared<TextObject>(
        TextObject {hook ? hook->quillSpinnerAttributedString() : view.attributedText(), true});
    qsizetype insertAt = location;
    if (!hook) {
        const qsizetype plainLength = view.text().size();
        const qsizetype attributedLength = text->text.length();
        // Moves the insertion back to the end of the attributed text: with 10 plain and 8
        // attributed characters, location 9 becomes 8.
        if (plainLength > attributedLength && location > attributedLength) {
            VLQSLog(QStringLiteral("QSt: Modifying shouldChangeTextInRange to overcome Apple bug. Plain text len: %1, "
                                   "attributed len: %2")
                        .arg(plainLength)
                        .arg(attributedLength));
            insertAt = attributedLength;
        }
        // Drops a closing newline that only the attributed text has, as when 5 plain characters
        // stand against 6 attributed ones.
        if (attributedLength >= plainLength + 1 && text->text.string().endsWith(u'\n'))
            text->text.deleteCharacters({attributedLength - 1, 1});
    }
    VLQSAttributedStringExtensions::replaceDoubleLineEndingsWithNewlineChars(text->text);
    // The closing newline may just have gone, so the position is clamped again.
    insertAt = std::min(insertAt, text->text.length());
    putTyped(text->text, insertAt, length, typed);
    // Counts back from the end of the typed text. With "brb" at 10 and a space typed at 13, the
    // start is 13 + 1 - 4 = 10 and the length 4.
    Range abbreviation {location + typed.size() - triggered.abbreviationLength, triggered.abbreviationLength};

    if (host && host->implements(ui::TextViewDelegate::Call::ShouldChangeText)) {
        // The host sees the typed character in the view before it is asked about the expansion.
        if (hook)
            hook->quillSpinnerSetAttributedString(text->text);
        else
            view.replaceRange(Range {insertAt, length}, typed);
        m_isAttemptingToExpandText = true;
        answer = host->shouldChangeText(view, abbreviation, expansion->plainText().value_or(QString()));
        m_isAttemptingToExpandText = false;
        asked = true;
        // The typed text was put into the view before the question, so the false answer also keeps
        // the view from inserting it a second time.
        if (!answer)
            return;
    }

    // Shifts the range by as much as the insertion was moved: location 9 with insertAt 8 takes off
    // one.
    if (insertAt < location)
        abbreviation.location -= location - insertAt;
    const bool hasFillIns = expansion->fillFieldInfo().has_value();
    if (!m_expandPlainTextOnly && m_OSAllowsFormatting && expansion->formattedText())
        expansion->setWillInsertFormatted(view.allowsEditingTextAttributes());
    if (VLQSLogEnabledChatty()) {
        VLQSLogChatty(QStringLiteral("Expanding%1: %2")
                          .arg(expansion->willInsertFormatted() ? QStringLiteral(" (attributed)") : QString(""),
                              view.isSecureTextEntry() ? QStringLiteral("(secure)") : expansion->description()));
    }
    // Copied before setTextView changes the text, because undo needs these characters and their
    // formatting.
    const Piece oldText {text->text.attributedSubstring(abbreviation), true};
    // With fill-in fields this stays empty: the abbreviation is only removed, and offerFillin gets
    // its position.
    Piece newText;
    if (!hasFillIns && expansion->willInsertFormatted())
        newText = {*expansion->formattedText(), true};
    else if (!hasFillIns)
        newText = {AttributedString(expansion->plainText().value_or(QString())), false};

    // Registration was switched off by shouldChangeText; it comes back just for this replacement,
    // which the user should be able to undo.
    if (undo)
        undo->enableRegistration();
    m_isExpandingTextInUITextView = true;
    setTextView(view, text, abbreviation, oldText, {abbreviation.location, newText.length()}, newText);
    m_isExpandingTextInUITextView = false;
    if (undo)
        undo->disableRegistration();

    const qsizetype back = hasFillIns ? 0 : expansion->cursorPosStrokes();
    const qsizetype selection = hasFillIns ? 0 : expansion->selRangeLength();
    // Counts back from the end of the expansion: 20 characters at 10 with 5 strokes back and a
    // selection of 3 give {25, 3}.
    view.setSelectedRange({abbreviation.location + newText.length() - back, selection});
    // The logged characters have been replaced in the text, so the next edit starts with no log
    // and no remembered place.
    clearKeyLog();
    changeRange = {NotFound, 0};
    if (hasFillIns)
        offerFillin(expansion, abbreviation.location);
    else
        playSound();
    answer = false;
    if (host && host->implements(ui::TextViewDelegate::Call::DidChange))
        host->didChange(view);
}

// Replaces oldRange in the text object, brings the view into line and arranges the inverse. The
// inverse is this same method with the old and new arguments exchanged, so one path serves
// expansion, undo and redo.
void VLQSDelegateController::setTextView(ui::TextView &view, const TextObjectPtr &text, const Range &oldRange,
    const Piece &oldText, const Range &newRange, const Piece &newText)
{
    const AttributedString before = text->text;
    bool formatted = false;
    bool emptyInsert = false;
    // Only two attributed pieces keep their own formatting; the branches below insert the
    // characters alone. The formatted flag then decides whether the view gets the whole text anew
    // or just an edit.
    if (text->attributed && newText.attributed) {
        text->text.replaceCharacters(oldRange, newText.text);
        formatted = true;
    } else if (text->text.length() == 0) {
        view.setText(QString(""));
        text->text.append(newText.text.string(), view.typingAttributes());
        emptyInsert = true;
    } else if (text->attributed && oldRange.location > 0) {
        // Plain characters after existing text take on the view's typing attributes.
        QVariantMap attributes = view.typingAttributes();
        // A picture's attribute must not spread over the expansion.
        if (attributes.remove(platform::AttributeName::Attachment) > 0)
            formatted = true;
        text->text.replaceCharacters(oldRange, AttributedString(newText.text.string(), attributes));
    } else {
        text->text.replaceCharacters(oldRange, newText.text.string());
    }
    // Scrolling is held only while the whole text is replaced, and only if it was on, so a view
    // that doesn't scroll is not switched to scrolling afterwards.
    const bool scrollingOff = view.isScrollEnabled() && formatted;
    if (scrollingOff)
        view.setScrollEnabled(false);
    ui::UndoManager *undo = undoManagerOf(view);
    const bool undoing = undo && (undo->isUndoing() || undo->isRedoing());
    const auto hook = dynamic_cast<VLQSAttributedTextHook *>(&view);
    const auto registerInverse = [&] {
        if (undo)
            this->registerInverse(*undo, view, [this, &view, text, newRange, newText, oldRange, oldText] {
                // When 4 characters at 10 became 12, the inverse puts the old 4 characters in
                // place of {10, 12}.
                setTextView(view, text, newRange, newText, oldRange, oldText);
            });
    };
    if (undoing && formatted && !hook) {
        VLQSLogChatty(QStringLiteral("QSt: scheduling undo formatted UITextView expansion"));
        // The redo (or undo) step is the one this undo builds; the view follows once the undo manager is done.
        registerInverse();
        platform::DispatchQueue::main().async(
            [alive = std::weak_ptr<bool>(m_alive), view = QPointer(&view), text, newRange, scrollingOff] {
                // The controller or the view may have gone by the time the queue gets here.
                if (!alive.lock() || !view)
                    return;
                VLQSLogChatty(QStringLiteral("QSt: undoing formatted UITextView expansion"));
                view->setAttributedText(text->text);
                view->setSelectedRange({newRange.location + newRange.length, 0});
                // The early return below skips the usual restore, so scrolling has to be turned on
                // again here.
                if (scrollingOff)
                    view->setScrollEnabled(true);
            });
        return;
    }
    if (undoing)
        VLQSLogChatty(QStringLiteral("QSt: UITextView undo/redo plain"));
    if (!formatted) {
        if (emptyInsert) {
            view.insertText(newText.text.string());
        } else {
            // The characters of the edit in progress are in the text object but not yet in the view.
            const qsizetype pending = std::max<qsizetype>(0, before.length() - view.text().size());
            view.replaceRange(
                Range {oldRange.location, std::max<qsizetype>(0, oldRange.length - pending)}, newText.text.string());
        }
    } else if (hook) {
        hook->quillSpinnerSetAttributedString(text->text);
    } else {
        view.setAttributedText(text->text);
    }
    if (scrollingOff)
        view.setScrollEnabled(true);
    // During undo and redo expandInTextView isn't there to place the caret, so it goes after the
    // restored text.
    if (undoing)
        view.setSelectedRange({newRange.location + newRange.length, 0});
    // Setting the whole text needs an inverse registered by hand. A plain change goes through the
    // view's own editing calls, so only the name of the undo step is set.
    if (formatted) {
        registerInverse();
    } else if (undo) {
        undo->setActionName(undoActionName);
    }
}
