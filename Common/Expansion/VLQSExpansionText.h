#pragma once

#include "Platform/Foundation/Text/AttributedString.h"

#include <QString>
#include <QStringView>

#include <string_view>

// Character tests and searches of the expansion engine, without Qt's slower case-insensitive search.
class VLQSExpansionText
{
public:
    // Where a "%" followed by the ASCII word (given in lower case) stands, letter case ignored, from `from` on;
    // -1 when nowhere.
    static qsizetype indexOfMacroWord(QStringView text, std::u16string_view lowerWord, qsizetype from = 0);
    // The ASCII word (given in lower case) stands at `position`, letter case ignored.
    static bool hasWordAt(QStringView text, qsizetype position, std::u16string_view lowerWord);
    static bool isAsciiLetter(QChar character);
    static bool isAsciiDigit(QChar character);
    // Line feed, carriage return, vertical tab, form feed, U+0085 and the line and paragraph separators.
    static bool isNewline(QChar character);

    // The characters of a plain or formatted text.
    static const QString &charactersOf(const QString &text) { return text; }
    static const QString &charactersOf(const platform::AttributedString &text) { return text.string(); }
    // Plain replacements in formatted text take the attributes of the first replaced character.
    static void replaceRange(QString &text, qsizetype start, qsizetype length, const QString &replacement)
    {
        text.replace(start, length, replacement);
    }
    static void replaceRange(
        platform::AttributedString &text, qsizetype start, qsizetype length, const QString &replacement)
    {
        text.replaceCharacters({start, length}, replacement);
    }
};
