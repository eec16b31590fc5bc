// The key-macro and cursor-route steps of the outermost expansion pass.

#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Expansion/VLQSExpansionText.h"
#include "Platform/Foundation/System/SystemLog.h"

// Repeats on the formatted text an edit already made to the plain one, with offsets counted in the
// plain text. Without a formatted text there is nothing to do; plainLength serves the log message
// alone.
void VLQSExpansionEngine::replaceFollowingPlain(std::optional<platform::AttributedString> &formatted,
    qsizetype location, qsizetype length, const QString &replacement, qsizetype plainLength)
{
    if (!formatted)
        return;
    if (formatted->length() < location + length) {
        platform::SystemLog::write(QStringLiteral("Formatted snippet text shorter than plain? %1 vs %2 in %3")
                                       .arg(plainLength)
                                       .arg(formatted->length())
                                       .arg(formatted->string()));
        // When the range runs past the end, everything from location on is replaced. With 10
        // characters, location 8 and length 5, the last 2 go; with location 12 nothing is removed
        // and the replacement is appended.
        const qsizetype from = qMin(location, formatted->length());
        formatted->replaceCharacters({from, formatted->length() - from}, replacement);
    } else {
        formatted->replaceCharacters({location, length}, replacement);
    }
}

void VLQSExpansionEngine::keyMacroStep(QString &plain, std::optional<platform::AttributedString> &formatted,
    qsizetype &cursor, qsizetype &selectionEnd, QVariantList &keyPresses) const
{
    // The search starts from the beginning each time. It ends because a replacement is empty, a
    // return or a tab, and so never brings in a new percent sign.
    for (qsizetype match = VLQSExpansionText::indexOfMacroWord(plain, u"key"); match >= 0;
         match = VLQSExpansionText::indexOfMacroWord(plain, u"key")) {
        const qsizetype close = plain.indexOf(u'%', match + 3);
        if (close < 0) {
            platform::SystemLog::write(QStringLiteral("Malformed %key macro: %1").arg(plain));
            // No percent sign follows this macro, so no further key macro can follow it either and
            // leaving the loop skips nothing.
            return;
        }
        // For "%key:tab%" at 0, close is 8 and the cut gives ":tab", which splits into an empty
        // piece and "tab". A bare "%key%" has one piece, hence an empty name: it is removed
        // without recording a key press.
        const QStringList pieces = plain.mid(match + 4, close - match - 4).split(u':');
        const QString name = pieces.size() >= 2 ? pieces.at(1).toLower() : QString();
        const bool lineBreak = name == QStringLiteral("return") || name == QStringLiteral("enter");
        const bool recognised = lineBreak || name == QStringLiteral("tab") || name == QStringLiteral("esc");

        // Where key presses are supported the macro leaves no text behind. Otherwise return and
        // enter become a carriage return and tab a tab character, while esc still leaves nothing.
        QString replacement("");
        if (!m_supportsKeyPresses && lineBreak)
            replacement = QStringLiteral("\r");
        else if (!m_supportsKeyPresses && name == QStringLiteral("tab"))
            replacement = QStringLiteral("\t");
        // Macros are handled from left to right, so the recorded position already reflects the
        // earlier replacements, and later ones lie to its right.
        if (recognised)
            keyPresses.append(
                QVariantMap {{QStringLiteral("keyName"), name}, {QStringLiteral("insertionPoint"), quint64(match)}});

        qsizetype length = close + 1 - match;
        if (lineBreak && m_adjustLinebreaksAfterKeyMacros && close + 1 < plain.size()
            && VLQSExpansionText::isNewline(plain.at(close + 1)))
            ++length;
        plain.replace(match, length, replacement);
        replaceFollowingPlain(formatted, match, length, replacement, plain.size());
        // With "%key:tab%" at 0 replaced by a tab, shift is 9 - 1 = 8 and a cursor at 9 moves to
        // 1. Positions before the macro stay, and NotFound must not be shifted, or it would pass
        // for a real position.
        const qsizetype shift = length - replacement.size();
        if (cursor != VLQSExpansion::NotFound && cursor >= close)
            cursor -= shift;
        if (selectionEnd != VLQSExpansion::NotFound && selectionEnd >= close)
            selectionEnd -= shift;
    }
}

// Cuts the cursor route off the end of the text, counting two characters for each step: a route of
// 3 takes off 6. The percent sign expected second from the end guards against cutting ordinary
// text.
void VLQSExpansionEngine::cursorRouteStep(
    qsizetype routeLength, QString &plain, std::optional<platform::AttributedString> &formatted)
{
    const qsizetype cut = 2 * routeLength;
    if (plain.size() < 2 || plain.at(plain.size() - 2) != u'%' || plain.size() < cut)
        return;
    const QString markers = plain.right(cut);
    plain.chop(cut);
    if (!formatted || formatted->length() < cut)
        return;
    // Cut the formatted text only where it ends with the same markers.
    if (formatted->string().right(cut) == markers) {
        formatted->deleteCharacters({formatted->length() - cut, cut});
    } else {
        platform::SystemLog::write(
            QStringLiteral("Formatted snippet text doesn't end with the cursor route %1").arg(markers));
    }
}
