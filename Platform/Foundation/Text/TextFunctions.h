#pragma once

#include "Platform/Foundation/Text/Range.h"

#include <QList>
#include <QString>

namespace platform {

// Text operations that Qt does not offer, on ICU. An empty locale identifier
// stands for the user's current locale.
class TextFunctions
{
public:
    // Locale-independent full case mapping ("ß" upper-cases to "SS").
    static QString lowercase(const QString &text);
    static QString uppercase(const QString &text);
    // With a locale's rules (Turkish "i" upper-cases to "İ").
    static QString lowercase(const QString &text, const QString &locale);
    static QString uppercase(const QString &text, const QString &locale);

    // Case-folded with diacritics removed: two texts that match ignoring case and
    // diacritics fold to the same text. Fold a search text once to test many texts.
    static QString foldedForSearch(const QString &text);
    // False for an empty search text.
    static bool containsIgnoringCaseAndDiacritics(const QString &text, const QString &search);

    // Collation order ignoring case: negative, zero or positive.
    static int compareLocalizedCaseInsensitive(const QString &a, const QString &b, const QString &locale = {});

    struct WordToken
    {
        Range range;
        bool isWord = false; // false for punctuation, whitespace and symbols
        bool operator==(const WordToken &) const = default;
    };
    // The last grapheme cluster boundary at or before `position` (UTF-16 units), so that a cut there splits no
    // surrogate pair, combining sequence or emoji; clamped to 0...length.
    static qsizetype graphemeBoundaryAtOrBefore(const QString &text, qsizetype position);

    // Every token of the text in order, words and the rest; together they cover it.
    static QList<WordToken> wordTokens(const QString &text, const QString &locale = {});
};

} // namespace platform
