#pragma once

#include <QDateTime>
#include <QString>

// Shared operations on strings: the value is the first argument; mutating
// operations change it in place.
class VLQSStringExtensions
{
public:
    // True when the string is its own upper-case form and has cased letters.
    static bool isUppercaseString(const QString &string);
    // True when the string is its own lower-case form (also without cased letters).
    static bool isLowercaseString(const QString &string);

    // The first `length` UTF-16 code units and "...", or the string itself when it fits.
    static QString stringByTrimmingToLength(const QString &string, quint32 length);
    // Cut after the token that completes `wordCount` words, followed by "…".
    static QString stringByLimitingToWordCount(const QString &string, quint32 wordCount);
    static uint wordCount(const QString &string);

    // Literal replacement over the whole string; an empty target replaces nothing.
    static void replaceOccurrencesOfString(QString &string, const QString &target, const QString &replacement);
    // Replaces the token by the date in the Unicode date pattern `withNew`, when the token occurs.
    static void replaceOldDateFormat(
        QString &string, const QString &oldFormat, const QString &withNew, const QDateTime &forDate);
    // Replaces the old strftime-like tokens ("%Y", "%1m", "%p", …) by the date's parts.
    static void formatOldStyleDateFormatWith(QString &string, const QDateTime &date);

    // XML escaping of the double quote, ampersand, apostrophe, less-than and greater-than.
    static bool charNeedsEscaping(char16_t character);
    static bool needsEscaping(const QString &string);
    // The entity for the character, or the empty string.
    static QString escapeStringFor(char16_t character);
    // The string itself, sharing its data, when nothing needs escaping.
    static QString escapeString(const QString &string);
};
