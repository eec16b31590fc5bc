// The macro scanner of the expansion engine: one algorithm over plain and attributed texts.

#include "Common/Expansion/VLQSExpansionDates.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Expansion/VLQSExpansionText.h"
#include "Common/Expansion/VLQSPasteboardProvider.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <exception>
#include <type_traits>

namespace {

using Text = VLQSExpansionText;

// Reads the terms of date arithmetic from `position` (after "%@"); answers where the last complete term ends, or
// -1 when none was complete. Each complete term sets the adjusted date from the base date.
qsizetype readDateArithmetic(const QString &text, qsizetype position, VLQSExpansion &record)
{
    qsizetype lastEnd = -1;
    const qsizetype length = text.size();
    // A term is a sign, digits and one unit character. Reading stops at the first character that
    // is not a sign where a new term would begin.
    while (position < length && (text.at(position) == u'+' || text.at(position) == u'-')) {
        const bool negative = text.at(position) == u'-';
        qsizetype digitsEnd = position + 1;
        qint64 amount = 0;
        bool overflow = false;
        while (digitsEnd < length && Text::isAsciiDigit(text.at(digitsEnd))) {
            const int digit = text.at(digitsEnd).unicode() - u'0';
            // Digits of a negative number are subtracted as they are read, so the lowest 64-bit
            // value can be reached: "-12" goes 0, -1, -12. Once overflow is set, the remaining
            // digits are passed over without arithmetic.
            overflow = overflow || __builtin_mul_overflow(amount, 10, &amount)
                || (negative ? __builtin_sub_overflow(amount, digit, &amount)
                             : __builtin_add_overflow(amount, digit, &amount));
            ++digitsEnd;
        }
        // A sign without digits is skipped and the next character is tried as a sign, so "+-3"
        // followed by a unit is read as minus three.
        if (digitsEnd == position + 1) {
            ++position;
            continue;
        }
        // A number beyond 64 bits, a missing unit or a date outside the years 1 to 9999 ends the reading.
        if (overflow || digitsEnd >= length)
            break;
        const std::optional<QDateTime> date = VLQSDateByAddingTerm(record.baseDate(), text.at(digitsEnd), amount);
        if (!date)
            break;
        record.setAdjustedDate(*date);
        // Remembers the end of the last good term. If a later term fails, the earlier date stands
        // and the failed term remains in the text.
        lastEnd = digitsEnd + 1;
        position = lastEnd;
    }
    return lastEnd;
}

QString renderDatePattern(const QString &pattern, const QDateTime &date)
{
    // The hour digits of these patterns do not depend on the user's locale.
    QString copy = pattern;
    // The two-letter forms come first, otherwise "hh" would be replaced as two separate "h"
    // fields.
    for (const QString &hours :
        {QStringLiteral("hh"), QStringLiteral("KK"), QStringLiteral("h"), QStringLiteral("k")}) {
        for (qsizetype index = copy.indexOf(hours); index >= 0; index = copy.indexOf(hours)) {
            // The digits are put in quotes so that the final formatting copies them literally: if
            // the hour comes out as 09, "hh:mm" turns into "'09':mm". As digits contain no hour
            // letter, the search moves on and ends.
            copy.replace(index, hours.size(),
                QLatin1Char('\'') + VLQSFormatExpansionDate(date, hours, QStringLiteral("en_US_POSIX"))
                    + QLatin1Char('\''));
        }
    }
    return VLQSFormatExpansionDate(date, copy);
}

} // namespace

// Both overloads lead to one template, so plain and attributed texts follow the same macro rules.
void VLQSExpansionEngine::qsReplaceMacrosIn(
    QString &text, const SnippetPtr &snippet, const VLQSExpansion::Ptr &forInsertion, bool scriptSource)
{
    replaceMacrosStoppingForSize(text, snippet, forInsertion, scriptSource);
}

void VLQSExpansionEngine::qsReplaceMacrosIn(platform::AttributedString &text, const SnippetPtr &snippet,
    const VLQSExpansion::Ptr &forInsertion, bool scriptSource)
{
    replaceMacrosStoppingForSize(text, snippet, forInsertion, scriptSource);
}

// A scan that no pass started stops for size itself, leaving the empty text.
template<typename TextType>
void VLQSExpansionEngine::replaceMacrosStoppingForSize(
    TextType &text, const SnippetPtr &snippet, const VLQSExpansion::Ptr &record, bool scriptSource)
{
    // Inside a running pass TooLarge is not caught here but rises to the caller, so the whole
    // expansion is given up and not just this part of it.
    if (m_passDepth > 0) {
        scanMacros(text, snippet, record, scriptSource);
        return;
    }
    const Depth depth(m_passDepth);
    try {
        scanMacros(text, snippet, record, scriptSource);
    } catch (const TooLarge &) {
        stopForSize(snippet);
        // The plain text becomes empty but not null, a difference that QString keeps.
        if constexpr (std::is_same_v<TextType, QString>)
            text = QString("");
        else
            text = TextType();
    }
}

template<typename TextType>
void VLQSExpansionEngine::scanMacros(
    TextType &text, const SnippetPtr &snippet, const VLQSExpansion::Ptr &record, bool scriptSource)
{
    constexpr bool attributed = std::is_same_v<TextType, platform::AttributedString>;
    m_isScriptSnippet = snippet && snippet->isScriptSnippet();
    // The loop relies on this reference following each edit of the text, which is why the length
    // is read afresh on every turn.
    const QString &characters = Text::charactersOf(text);

    // What replaces [start, end) and where scanning goes on: never inside what was inserted.
    qsizetype position = 0;
    const auto replace = [&](qsizetype start, qsizetype end, const QString &replacement) {
        Text::replaceRange(text, start, end - start, replacement);
        checkLength(characters.size());
        // Continuing behind the insertion keeps inserted text from being expanded again, and with
        // it a macro that yields itself cannot loop forever.
        position = start + replacement.size();
    };

    while (position < characters.size()) {
        const qsizetype start = characters.indexOf(u'%', position);
        if (start < 0)
            return;
        const qsizetype length = characters.size();
        // A doubled percent sign stands for one literal sign: "100%%date" becomes "100%date", and
        // since scanning resumes after the sign, the date is not expanded.
        if (start + 1 < length && characters.at(start + 1) == u'%') {
            replace(start, start + 2, QStringLiteral("%"));
            continue;
        }

        // A name is a percent sign, optional digits, then letters. The special forms below are
        // tried only when no digit follows the sign.
        qsizetype end = start + 1;
        while (end < length && Text::isAsciiDigit(characters.at(end)))
            ++end;
        if (end == start + 1) {
            if (end < length && characters.at(end) == u'@') {
                const qsizetype termsEnd = readDateArithmetic(characters, end + 1, *record);
                // Without a complete term just the percent sign is stepped over, and the rest
                // stays in the text as ordinary characters.
                if (termsEnd < 0)
                    position = start + 1;
                else
                    replace(start, termsEnd, QString(""));
                continue;
            }
            // A text that ends right after "%date" has no pattern: it is read as the name %date.
            if (Text::hasWordAt(characters, end, u"date") && start + 6 <= length) {
                // The pattern begins six characters after the percent sign, past "date" and one
                // separator. For "%date:yyyy%" at 0, close is 10 and the pattern is the 4
                // characters from 6. Without a closing sign the text is read as a name further
                // down.
                const qsizetype close = characters.indexOf(u'%', start + 6);
                if (close >= 0) {
                    replace(start, close + 1,
                        renderDatePattern(characters.mid(start + 6, close - start - 6), record->adjustedDate()));
                    continue;
                }
            }
            // Fill-in and key macros are left whole for the later steps.
            const qsizetype skipFrom = Text::hasWordAt(characters, end, u"fill") ? end + 4
                : Text::hasWordAt(characters, end, u"key")                       ? end + 3
                                                                                 : -1;
            if (skipFrom >= 0) {
                const qsizetype close = characters.indexOf(u'%', skipFrom);
                if (close >= 0) {
                    // Going past the closing sign matters: it would otherwise be taken for the
                    // start of another macro. An unclosed macro falls through and is read as a
                    // name.
                    position = close + 1;
                    continue;
                }
            }
            // Text after a percent sign and a lower-case v is left untouched; a capital V does not
            // match and goes on as a name.
            if (end < length && characters.at(end) == u'v') {
                position = start + 1;
                continue;
            }
        }
        while (end < length && Text::isAsciiLetter(characters.at(end)))
            ++end;
        // Neither digit nor letter followed, as in "50% off", so the sign is literal text.
        if (end == start + 1) {
            position = start + 1;
            continue;
        }

        const QString name = characters.mid(start, end - start);
        const QString lowerName = name.toLower();
        const bool clipboard = lowerName.startsWith(QStringLiteral("%clipboard"));
        if (clipboard || lowerName.startsWith(QStringLiteral("%pasteboard"))) {
            // The provider is held weakly; once it is gone, or when it has no text, the macro is
            // replaced by nothing.
            const std::shared_ptr<VLQSPasteboardProvider> provider = m_pasteboardDelegate.lock();
            // The clipboard's text is not rescanned, yet the later steps act on markers in it (cursor, key
            // macros), as they do on markers of the snippet itself.
            QString replacement = provider ? provider->pasteboardStringContent().value_or(QString("")) : QString("");
            // Letters run together with the macro are kept: "%clipboards" gives the clipboard text
            // followed by "s". The numbers are the lengths of "%clipboard" and "%pasteboard",
            // percent sign included.
            replacement += name.mid(clipboard ? 10 : 11);
            replace(start, end, replacement);
            continue;
        }

        if (lowerName.startsWith(QStringLiteral("%snippet")) && end < length && characters.at(end) == u':') {
            const qsizetype close = characters.indexOf(u'%', end + 1);
            // No percent sign is left beyond this point, so there is nothing more to expand.
            if (close < 0)
                return;
            const QString abbreviation = characters.mid(end + 1, close - end - 1);
            if (abbreviation.isEmpty()) {
                position = close + 1;
                continue;
            }
            // Received groups can carry chains deep enough to overflow the stack.
            if (m_linkChain.size() >= maximumNestingDepth) {
                platform::SystemLog::write(
                    QStringLiteral("Snippet %1 not expanded: snippets nest more than %2 levels deep")
                        .arg(abbreviation)
                        .arg(maximumNestingDepth));
                position = close + 1;
                continue;
            }
            const SnippetPtr nested = lookUpNestedSnippet(abbreviation);
            if (!nested) {
                // An unknown abbreviation leaves the macro visible in the result, with its keyword
                // in lower case. Going through replace also moves the position past its closing
                // sign.
                replace(start, close + 1, QStringLiteral("%snippet:") + abbreviation + QLatin1Char('%'));
                continue;
            }
            QString plainResult = nestedReplacementText(nested, abbreviation, record);
            std::optional<platform::AttributedString> formattedResult;
            if constexpr (attributed) {
                const std::shared_ptr<const platform::AttributedString> own = nested->formattedSnippetReplacement();
                // A formatted snippet without attributed text leaves formattedResult unset, and
                // its plain result is inserted instead.
                if (nested->isFormattedSnippet()) {
                    if (own)
                        formattedResult = *own;
                } else {
                    // These are the types that nestedReplacementText treats as scripts. What must
                    // be inserted is their result, not the stored text, which holds no output.
                    const bool script = nested->snippetType() >= 2 && nested->snippetType() <= 4;
                    // The new text takes the attributes of the macro's closing percent sign, so it
                    // looks like its surroundings. This has to be read before the macro is
                    // replaced.
                    formattedResult = platform::AttributedString(
                        script || !own ? plainResult : own->string(), text.attributesAtIndex(close));
                }
            }
            // Macros of the nested snippet must be expanded now, because the scan does not return
            // to text it has inserted.
            formatPlainText(plainResult, formattedResult, nested, abbreviation, nested->abbreviationMode(), record,
                nullptr, nullptr, Nested, false);
            if constexpr (attributed) {
                if (formattedResult) {
                    // The replace helper takes plain strings and would lose the attributes, so its
                    // length check and its move of the position are repeated here.
                    text.replaceCharacters({start, close + 1 - start}, *formattedResult);
                    checkLength(characters.size());
                    position = start + formattedResult->length();
                    continue;
                }
            }
            replace(start, close + 1, plainResult);
            continue;
        }

        // In script source other names stay as written, so an expression such as a%b is not read
        // as a date format.
        if (scriptSource) {
            position = end;
            continue;
        }
        QString replacement = name;
        // Changes its argument in place. A name that comes back unchanged counts as unknown and
        // stays in the text.
        VLQSStringExtensions::formatOldStyleDateFormatWith(replacement, record->adjustedDate());
        if (replacement == name)
            position = end;
        else
            replace(start, end, replacement);
    }
}

// Takes the first match when several snippets share the abbreviation. A failed lookup is logged
// and answered like a missing snippet, so the macro stays visible and the expansion carries on.
VLQSExpansionEngine::SnippetPtr VLQSExpansionEngine::lookUpNestedSnippet(const QString &abbreviation) const
{
    SnippetPtr found;
    const std::shared_ptr<VLQSSnippetsController> store = VLQSSnippetsController::snippetsController();
    try {
        store->read([&] {
            const auto snippets = store->snippetsForAbbreviation(abbreviation, false);
            if (!snippets.isEmpty())
                found = snippets.first();
        });
    } catch (const std::exception &exception) {
        platform::SystemLog::write(
            QStringLiteral("Encountered exception looking for abbreviation match: %1, %2 %3")
                .arg(QStringLiteral("std::exception"), QString::fromUtf8(exception.what()), QStringLiteral("{}")));
        return nullptr;
    }
    return found;
}

// Yields the text of a nested snippet before its own macros are expanded, or, for a script, its
// result or a notice in its place.
QString VLQSExpansionEngine::nestedReplacementText(
    const SnippetPtr &nested, const QString &abbreviation, const VLQSExpansion::Ptr &record)
{
    const quint32 type = nested->snippetType();
    if (type == 2)
        return VLQSLocalizedString(QStringLiteral("(iOS does not support AppleScript)"));
    if (type != 3 && type != 4)
        return nested->plainSnippetReplacementSimplifying(0).value_or(QString(""));

    // Tested ahead of the cache, so that a result stored earlier is not handed out while scripts
    // are prohibited.
    if (m_prohibitScriptExec) {
        return VLQSLocalizedString(QStringLiteral("(Script snippets are not allowed to run. Visit Quillspinner's "
                                                  "Expansion preferences to allow them to run.)"));
    }
    // The key is taken before the script's macros and code run, as either may change the record's
    // adjusted date; the comparison at the end depends on this earlier value.
    const QString key = keyStringForUID(nested->UIDString(), record->adjustedDate(), true);
    if (!m_doNotCacheEmbedded && cacheTimeIsCurrent()) {
        const auto hit = m_plainEmbeddedResults.constFind(key);
        if (hit != m_plainEmbeddedResults.constEnd()) {
            VLQSLogChatty(QStringLiteral("avoiding script exec for %1").arg(abbreviation));
            return *hit;
        }
    }
    QString result("");
    if (type == 3)
        result = VLQSLocalizedString(QStringLiteral("(iOS does not support shell scripting)"));
    if (std::optional<QString> source = nested->javaScript()) {
        std::optional<platform::AttributedString> none;
        // Expands the macros in the source itself, in place and without a formatted version, so
        // the script runs with the values already filled in.
        formatPlainText(
            *source, none, nested, abbreviation, nested->abbreviationMode(), record, nullptr, nullptr, Nested, true);
        if (type == 4) {
            result = isJavaScriptForAutomation(*source)
                ? VLQSLocalizedString(QStringLiteral("(iOS does not support JavaScript for Automation)"))
                : record->doJavaScriptInContext(*source, nested);
        }
    }
    // Callers get an empty string, never a null one, and the cache stores it in the same form.
    if (result.isNull())
        result = QString("");
    // A script that moved the date gave a result for another date.
    if (!m_doNotCacheEmbedded && keyStringForUID(nested->UIDString(), record->adjustedDate(), true) == key)
        cacheEmbeddedResult(result, key);
    return result;
}
