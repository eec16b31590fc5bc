/*
 * Expands a text in passes: a pass replaces the macros of the plain text and of the formatted text
 * if there is one, adapts the case and takes out the cursor markers. Passes can run inside one
 * another and share the chain of running snippets, the depth count and the cache of nested
 * results. Fill-in fields, key presses and the cursor route are left to the outermost pass. Text
 * that grows too long throws, and the outermost pass turns that into an empty result. A script
 * snippet takes two outermost passes, with the script run in between.
 */
#include "Common/Expansion/VLQSExpansionEngine.h"

#include "Common/Expansion/VLQSDefaultPasteboardProvider.h"
#include "Common/Expansion/VLQSExpansionText.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/CharacterSet.h"
#include "Platform/Foundation/Text/TextFunctions.h"
#include "Platform/Foundation/Time/ReferenceDate.h"

namespace {

enum CaseMode { KeepCase, AllUpper, FirstUpper, FirstLower };

// The length of the first code point, so a letter outside the basic plane is mapped whole.
qsizetype firstCharacterLength(const QString &text)
{
    return text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()
        ? 2
        : qMin<qsizetype>(1, text.size());
}

bool isUppercase(const QString &text)
{
    return VLQSStringExtensions::isUppercaseString(text);
}

// Reads from the typed abbreviation how the text is to be cased: "Sig" and ";Sig" raise its first
// letter, "sig" lowers it. A lone capital counts as a raised first letter, since one letter cannot
// show that all are meant. The result is never KeepCase; an empty abbreviation gives FirstLower.
int caseModeFor(const QString &abbreviation)
{
    if (abbreviation.size() >= 2 && isUppercase(abbreviation))
        return AllUpper;
    const qsizetype firstLength = firstCharacterLength(abbreviation);
    if (firstLength && isUppercase(abbreviation.left(firstLength)))
        return FirstUpper;
    // An abbreviation that starts with one non-letter followed by a capital.
    const platform::CharacterSet letters = platform::CharacterSet::fromCategories(platform::CharacterCategory::Letters);
    const QString rest = abbreviation.mid(firstLength);
    if (!rest.isEmpty() && !letters.contains(abbreviation.left(firstLength).toUcs4().value(0))) {
        const QString second = rest.left(firstCharacterLength(rest));
        if (letters.contains(second.toUcs4().value(0)) && isUppercase(second))
            return FirstUpper;
    }
    return FirstLower;
}

void applyCaseMode(QString &text, int mode)
{
    if (mode == AllUpper) {
        text = platform::TextFunctions::uppercase(text);
    } else if ((mode == FirstUpper || mode == FirstLower) && !text.isEmpty()) {
        const qsizetype length = firstCharacterLength(text);
        const QString first = text.left(length);
        text.replace(0, length,
            mode == FirstUpper ? platform::TextFunctions::uppercase(first) : platform::TextFunctions::lowercase(first));
    }
}

void applyCaseMode(platform::AttributedString &text, int mode)
{
    if (mode == AllUpper) {
        // Works one attribute run at a time, so no replacement spans two formats. Upper case can
        // be longer than its source, so the position moves on by the new length: "straße" has 6
        // units, and as "STRASSE" it advances 7.
        qsizetype position = 0;
        while (position < text.length()) {
            platform::Range run;
            text.attributesAtIndex(position, &run);
            // A run that does not reach past the position would keep the loop here forever.
            if (run.end() <= position)
                break;
            const platform::Range rest {position, run.end() - position};
            const QString upper = platform::TextFunctions::uppercase(text.string().mid(rest.location, rest.length));
            text.replaceCharacters(rest, upper);
            position += upper.size();
        }
    } else if ((mode == FirstUpper || mode == FirstLower) && text.length()) {
        const qsizetype length = firstCharacterLength(text.string());
        QString first = text.string().left(length);
        applyCaseMode(first, mode);
        text.replaceCharacters({0, length}, first);
    }
}

void replaceLineEndings(QString &text)
{
    if (text.contains(u'\r'))
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void replaceLineEndings(platform::AttributedString &text)
{
    // Goes from the end backwards, so a deletion never shifts a pair still to be found. Only the
    // carriage return is deleted; the line feed stays in place. At index 0 the loop must end by
    // hand, because lastIndexOf takes a start of -1 as the last character.
    for (qsizetype index = text.string().lastIndexOf(QStringLiteral("\r\n")); index >= 0;
         index = index ? text.string().lastIndexOf(QStringLiteral("\r\n"), index - 1) : -1)
        text.deleteCharacters({index, 1});
}

// Qt's search for a two-unit text hashes every position; a scan for its first unit is many times faster.
qsizetype indexOfMarker(QStringView text, QStringView marker)
{
    // The marker must not be empty, as its first unit is read without a check.
    for (qsizetype index = text.indexOf(marker.front()); index >= 0; index = text.indexOf(marker.front(), index + 1)) {
        if (text.sliced(index).startsWith(marker))
            return index;
    }
    return -1;
}

// Takes out the first marker of the plain and formatted texts; answers where it stood in the plain one.
qsizetype takeOutMarker(QString &plain, std::optional<platform::AttributedString> &formatted, const QString &marker,
    const char *mismatch, const std::shared_ptr<VLQSSnippet> &snippet)
{
    const qsizetype position = indexOfMarker(plain, marker);
    if (position < 0)
        return VLQSExpansion::NotFound;
    plain.remove(position, marker.size());
    if (formatted) {
        // The formatted text is searched on its own, since its offset may differ; a difference is
        // only logged, and the caller goes on with the plain offset.
        const qsizetype formattedPosition = indexOfMarker(formatted->string(), marker);
        if (formattedPosition >= 0)
            formatted->deleteCharacters({formattedPosition, marker.size()});
        if (formattedPosition != position && VLQSLogEnabled())
            VLQSLog(QString::fromLatin1(mismatch).arg(snippet ? snippet->description() : QStringLiteral("(null)")));
    }
    return position;
}

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

} // namespace

VLQSExpansionEngine::VLQSExpansionEngine()
{
    m_linkChain.reserve(3);
    m_plainEmbeddedResults.reserve(3);
    m_formattedEmbeddedResults.reserve(3);
}

VLQSExpansionEngine::~VLQSExpansionEngine() = default;

bool VLQSExpansionEngine::boolForSetting(const QString &key)
{
    return store()->boolForSetting(key);
}

bool VLQSExpansionEngine::boolForDefaultYesSetting(const QString &key)
{
    return store()->boolForDefaultYesSetting(key);
}

QString VLQSExpansionEngine::keyStringForUID(const QString &uid, const QDateTime &date, bool isScript)
{
    // With uid "ABC" and 12.5 seconds the key is "ABC_12.500000.3", or "ABC_result_12.500000.3"
    // for a script, so a result is found again only for the same date. One arg call fills all
    // three places, so a percent sign in the uid is not taken for a place.
    return QStringLiteral("%1_%2%3.3")
        .arg(uid, isScript ? QStringLiteral("result_") : QString(),
            QString::number(platform::ReferenceDate::secondsSince(date), 'f', 6));
}

void VLQSExpansionEngine::cacheEmbeddedResult(const QString &result, const QString &key)
{
    m_plainEmbeddedResults.insert(key, result);
    // The stamp is set with the first result and stays for later ones, so a store transaction
    // after it makes the whole cache stale.
    if (!m_embeddedCacheTransTime.isValid())
        m_embeddedCacheTransTime = store()->lastTransactionTime();
}

void VLQSExpansionEngine::cacheEmbeddedResult(const platform::AttributedString &result, const QString &key)
{
    m_formattedEmbeddedResults.insert(key, result);
    if (!m_embeddedCacheTransTime.isValid())
        m_embeddedCacheTransTime = store()->lastTransactionTime();
}

void VLQSExpansionEngine::clearEmbeddedCache()
{
    m_plainEmbeddedResults.clear();
    m_formattedEmbeddedResults.clear();
    m_embeddedCacheTransTime = QDateTime();
}

bool VLQSExpansionEngine::cacheTimeIsCurrent() const
{
    // An unset stamp counts as not current, so runPass also asks for a valid stamp and does not
    // mistake an unused cache for a stale one.
    return m_embeddedCacheTransTime.isValid() && m_embeddedCacheTransTime == store()->lastTransactionTime();
}

void VLQSExpansionEngine::prep()
{
    m_linkChain.clear();
    clearEmbeddedCache();
    m_expansionTooLarge = false;
    // The pointer is weak, so a provider that no longer exists counts as unset and is replaced
    // too.
    if (!m_pasteboardDelegate.lock())
        m_pasteboardDelegate = VLQSDefaultPasteboardProvider::shared();
}

void VLQSExpansionEngine::stopForSize(const SnippetPtr &snippet)
{
    // Nested snippets that each hold the next several times grow exponentially.
    platform::SystemLog::write(QStringLiteral("Expansion stopped: its text passed %1 characters in %2")
                                   .arg(maximumExpansionLength)
                                   .arg(snippet ? snippet->description() : QStringLiteral("(null)")));
    m_expansionTooLarge = true;
    clearEmbeddedCache();
}

void VLQSExpansionEngine::checkLength(qsizetype length)
{
    // Exactly 8000000 units still pass; one more throws. The exception skips the rest of each
    // running pass, so whatever a pass must undo belongs in a destructor.
    if (length > maximumExpansionLength)
        throw TooLarge();
}

// A text fits when it is lower case throughout or its first word is: "dear Bob" can be adapted,
// while "Dear Bob" and the single word "eMail" keep their capitals. Empty text fits, and so does
// text that starts with white space, because its first word is empty.
bool VLQSExpansionEngine::contentStringCanBeAdaptedToCase(const QString &text)
{
    if (text == platform::TextFunctions::lowercase(text))
        return true;
    const platform::CharacterSet &spaces = platform::CharacterSet::whitespaceAndNewline();
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (spaces.contains(text.at(index).unicode())) {
            const QString firstWord = text.left(index);
            return firstWord == platform::TextFunctions::lowercase(firstWord);
        }
    }
    return false;
}

bool VLQSExpansionEngine::isJavaScriptForAutomation(const QString &script)
{
    // The two comment marks count only at the very start of the source; the other signs count
    // anywhere, even inside a string or a longer name.
    return script.startsWith(QStringLiteral("//JSA")) || script.startsWith(QStringLiteral("// JSA"))
        || script.contains(QStringLiteral("Application.currentApplication()"))
        || script.contains(QStringLiteral("Application(")) || script.contains(QStringLiteral("ObjC."))
        || script.contains(QStringLiteral("Ref("));
}

bool VLQSExpansionEngine::formatPlainText(QString &plainText, std::optional<platform::AttributedString> &formattedText,
    const SnippetPtr &snippet, const std::optional<QString> &abbreviation, qint32 abbreviationMode,
    const VLQSExpansion::Ptr &forInsertion, QVariantList *fillIns, QVariantList *keyPresses, int keyPressMode,
    bool scriptSource)
{
    // A pass inside another lets TooLarge through, so that the outer passes stop as well instead
    // of going on with a partial text.
    if (m_passDepth > 0) {
        runPass(plainText, formattedText, snippet, abbreviation, abbreviationMode, forInsertion, fillIns, keyPresses,
            keyPressMode, scriptSource);
        return true;
    }
    try {
        runPass(plainText, formattedText, snippet, abbreviation, abbreviationMode, forInsertion, fillIns, keyPresses,
            keyPressMode, scriptSource);
        return true;
    } catch (const TooLarge &) {
        // Unwinding has already restored the chain and the depth. The caller's text can still hold
        // its macros, as runPass writes back only when it finishes, so it has to be emptied.
        stopForSize(snippet);
        plainText = QString("");
        formattedText.reset();
        return false;
    }
}

void VLQSExpansionEngine::runPass(QString &plainText, std::optional<platform::AttributedString> &formattedText,
    const SnippetPtr &snippet, const std::optional<QString> &abbreviation, qint32 abbreviationMode,
    const VLQSExpansion::Ptr &forInsertion, QVariantList *fillIns, QVariantList *keyPresses, int keyPressMode,
    bool scriptSource)
{
    // Cycle check, by identity.
    if (snippet) {
        // With A holding B and B holding A, the chain is A, B when the third pass asks for A. That
        // pass gives empty text and returns before its entry is made, so it removes nothing from
        // the chain.
        for (const SnippetPtr &running : std::as_const(m_linkChain)) {
            if (running.get() == snippet.get()) {
                plainText = QString("");
                formattedText = platform::AttributedString();
                return;
            }
        }
    }

    // Every way out of the pass, an exception included, leaves the chain as the pass found it.
    struct ChainEntry
    {
        VLQSExpansionEngine &engine;
        bool inChain;
        Depth depth;
        ChainEntry(VLQSExpansionEngine &engine, const SnippetPtr &snippet)
            : engine(engine)
            , inChain(bool(snippet))
            , depth(engine.m_passDepth)
        {
            if (snippet)
                engine.m_linkChain.append(snippet);
        }
        // Runs early by hand and again from the destructor; clearing inChain makes the second call
        // do nothing, so the entry of an outer pass is not removed. The depth is given back only
        // by the destructor.
        void leave()
        {
            if (inChain && !engine.m_linkChain.isEmpty())
                engine.m_linkChain.removeLast();
            inChain = false;
        }
        ~ChainEntry() { leave(); }
    } entry(*this, snippet);

    // The chain already holds this snippet, so a size of 1 means that it is the outermost.
    const bool nested = snippet && m_linkChain.size() > 1;
    if (nested && m_embeddedCacheTransTime.isValid() && !m_doNotCacheEmbedded && !cacheTimeIsCurrent()) {
        VLQSLog(QStringLiteral("Settings changed during expansion. Self-modifying script snippet?"));
        clearEmbeddedCache();
    }

    VLQSExpansion::Ptr record = forInsertion;
    if (!record) {
        record = snippet ? VLQSExpansion::expansionWithSnippet(snippet, QString(""))
                         : VLQSExpansion::expansionWithPlainText(QString(""));
    }
    if (!record->pasteboardDelegate().lock())
        record->setPasteboardDelegate(m_pasteboardDelegate);

    int caseMode = KeepCase;
    // The test reads the text before its macros are replaced, so what they bring in does not
    // decide the case. Script source is left out, as a change of case would alter the code.
    if (abbreviationMode == 2 && abbreviation && !scriptSource && contentStringCanBeAdaptedToCase(plainText))
        caseMode = caseModeFor(*abbreviation);

    const bool macros = keyPressMode != NoMacros;
    // Script source is kept out of the cache because the keys of a pass do not tell it from
    // finished text, and both would share one entry.
    const bool useCache = nested && !scriptSource && !m_doNotCacheEmbedded;
    const QString uid = snippet ? snippet->UIDString() : QString();

    // Plain text.
    QString plain;
    const auto plainHit = useCache
        ? m_plainEmbeddedResults.constFind(keyStringForUID(uid, record->adjustedDate(), false))
        : m_plainEmbeddedResults.constEnd();
    if (plainHit != m_plainEmbeddedResults.constEnd()) {
        plain = *plainHit;
    } else {
        plain = plainText;
        replaceLineEndings(plain);
        if (macros) {
            qsReplaceMacrosIn(plain, snippet, record, scriptSource);
            if (useCache)
                cacheEmbeddedResult(plain, keyStringForUID(uid, record->adjustedDate(), false));
        }
    }
    if (macros) {
        // Case is applied after the cache is written, so the stored text keeps its own case and
        // can serve another abbreviation. The length is checked last because upper case can make
        // the text longer.
        applyCaseMode(plain, caseMode);
        checkLength(plain.size());
    }

    // Formatted text.
    std::optional<platform::AttributedString> formatted;
    if (formattedText) {
        const auto formattedHit = useCache
            ? m_formattedEmbeddedResults.constFind(keyStringForUID(uid, record->adjustedDate(), false))
            : m_formattedEmbeddedResults.constEnd();
        if (formattedHit != m_formattedEmbeddedResults.constEnd()) {
            formatted = *formattedHit;
        } else {
            // The formatted text's date arithmetic starts from the base date, as the plain text's did.
            if (!nested)
                record->resetDateAdjustments();
            formatted = *formattedText;
            replaceLineEndings(*formatted);
            if (macros) {
                qsReplaceMacrosIn(*formatted, snippet, record, false);
                if (useCache)
                    cacheEmbeddedResult(*formatted, keyStringForUID(uid, record->adjustedDate(), false));
            }
        }
        if (macros) {
            applyCaseMode(*formatted, caseMode);
            checkLength(formatted->length());
        }
    }

    // Cursor and selection-end markers; nested passes leave theirs for the outermost pass.
    qsizetype cursor = VLQSExpansion::NotFound;
    qsizetype selectionEnd = VLQSExpansion::NotFound;
    if (keyPressMode != Nested) {
        cursor = takeOutMarker(
            plain, formatted, QStringLiteral("%|"), "Formatted cursor position doesn't match plain in %1", snippet);
        // The selection end is looked for only when there is a cursor, and after the cursor marker
        // is gone, so its offset does not count that marker. In "ab%|cd%\ef" the cursor is at 2,
        // which leaves "abcd%\ef" with the end at 4.
        if (cursor != VLQSExpansion::NotFound) {
            selectionEnd = takeOutMarker(
                plain, formatted, QStringLiteral("%\\"), "Formatted selection end doesn't match plain in %1", snippet);
        }
        record->setCursorPosition(cursor);
        record->setSelectionEnd(selectionEnd);
    }

    if (formatted) {
        const QString &characters = formatted->string();
        if (characters.endsWith(QStringLiteral("%-")) || characters.endsWith(QStringLiteral("%+")))
            formatted->deleteCharacters({formatted->length() - 2, 2});
    }

    entry.leave();
    // The chain can be empty while an outer pass without a snippet is running, so the depth is
    // tested as well; this pass still counts itself, which makes 1 the outermost.
    if (!m_linkChain.isEmpty() || m_passDepth != 1) {
        plainText = plain;
        if (formattedText)
            formattedText = std::move(formatted);
        return;
    }

    // Outermost work.
    const qsizetype routeLength = snippet ? snippet->cursor().value_or(QStringList()).size() : 0;
    const bool hasKeyOrFill = VLQSExpansionText::indexOfMacroWord(plain, u"key") >= 0
        || VLQSExpansionText::indexOfMacroWord(plain, u"fill") >= 0;
    // Nested mode keeps the cache even out here, so the output pass of a script snippet can reuse
    // nested results from its source pass.
    if (keyPressMode == Outermost)
        clearEmbeddedCache();
    if (hasKeyOrFill) {
        m_positionCursorAfterFill = false;
        m_positionSelectionEndAfterFill = false;
        if (keyPressMode != NoMacros) {
            QVariantList records;
            if (fillInStep(plain, formatted, snippet, record, cursor, selectionEnd, records) && fillIns)
                *fillIns = records;
        }
        if (keyPressMode != Nested) {
            // The key step works on copies, so that when it finds no key press the texts still
            // match the offsets in the record.
            QString plainCopy = plain;
            std::optional<platform::AttributedString> formattedCopy = formatted;
            QVariantList presses;
            keyMacroStep(plainCopy, formattedCopy, cursor, selectionEnd, presses);
            // The offsets move with the texts, so only when the texts are taken.
            if (!presses.isEmpty()) {
                plain = std::move(plainCopy);
                formatted = std::move(formattedCopy);
                record->setCursorPosition(cursor);
                record->setSelectionEnd(selectionEnd);
                if (keyPresses)
                    *keyPresses = presses;
            }
        }
    }
    if (routeLength > 0 && keyPressMode != NoMacros)
        cursorRouteStep(routeLength, plain, formatted);

    plainText = plain;
    if (formattedText)
        formattedText = std::move(formatted);
}

bool VLQSExpansionEngine::expandSnippet(const VLQSExpansion::Ptr &record, int simplificationLevel, bool formatted,
    QVariantList *fillIns, QVariantList *keyPresses)
{
    const SnippetPtr snippet = record->theSnippet();
    if (!snippet)
        return true;
    const std::optional<QString> abbreviation = record->enteredAbbreviation();
    const qint32 mode = snippet->abbreviationMode();
    std::optional<platform::AttributedString> formattedText;
    bool complete = true;
    QString plain;
    if (snippet->isScriptSnippet()) {
        QString source = snippet->javaScript().value_or(QString(""));
        std::optional<platform::AttributedString> none;
        // The source pass runs in Nested mode so that cursor markers and key macros are not
        // handled yet, and with the script flag so that the case of the code is kept. Its fields
        // go to a separate list because they decide whether the script can run.
        QVariantList sourceFields;
        complete
            = formatPlainText(source, none, snippet, abbreviation, mode, record, &sourceFields, nullptr, Nested, true);
        if (complete && !sourceFields.isEmpty()) {
            // The script runs once its fields are filled in; until then its marked-up source is the text.
            plain = source;
            if (fillIns)
                *fillIns = sourceFields;
        } else if (complete) {
            // The source tested here has its macros replaced, so text they brought in counts too.
            // The script's output may hold macros of its own and therefore gets a full pass below.
            plain = isJavaScriptForAutomation(source)
                ? VLQSLocalizedString(QStringLiteral("(iOS does not support JavaScript for Automation)"))
                : record->doJavaScriptInContext(source, snippet);
            complete = formatPlainText(
                plain, none, snippet, abbreviation, mode, record, fillIns, keyPresses, Outermost, false);
        }
    } else {
        plain = snippet->plainSnippetReplacementSimplifying(simplificationLevel).value_or(QString(""));
        if (formatted && snippet->isFormattedSnippet()) {
            if (const auto text = snippet->formattedSnippetReplacement())
                formattedText = *text;
        }
        complete = formatPlainText(
            plain, formattedText, snippet, abbreviation, mode, record, fillIns, keyPresses, Outermost, false);
    }
    // When the source pass grows too large, the script is not run and the output pass is skipped,
    // so the record gets the same empty result whichever pass stopped.
    if (!complete) {
        plain = QString("");
        formattedText.reset();
    }
    record->setPlainText(plain);
    record->setFormattedText(formattedText);
    return complete;
}
