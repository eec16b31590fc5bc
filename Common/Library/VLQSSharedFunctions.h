#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/CharacterSet.h"
#include "Platform/Foundation/Text/Range.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Kind of stored rich-text data.
enum VLQSRichTextDataType : int {
    VLQSRichTextDataTypeNone = 0,
    VLQSRichTextDataTypeLegacy = 1, // older editions' format, never decoded here
    VLQSRichTextDataTypeRTF = 2,
    VLQSRichTextDataTypeRTFD = 3,
};

inline platform::Range MakeRangeFromTo(qsizetype start, qsizetype end)
{
    return platform::Range {start, end - start};
}

// Always true: every system this edition runs on has the modern interface style.
bool VLQSIsRunningiOS7UI();

// Decodes stored rich text; none when it cannot be decoded.
std::optional<platform::AttributedString> VLQSMutableAttributedStringFromData(
    const QByteArray &data, VLQSRichTextDataType type);
// The key's text in the application's English string table; the key itself when it has none.
QString VLQSLocalizedString(const QString &key);
// Fills the "%@" slots of a localized format in order; what goes in is not scanned again.
QString VLQSFillFormatSlots(const QString &format, const QStringList &values);

// The whitespace-and-newline set plus U+0003 (the enter character); made once, shared.
const platform::CharacterSet &VLQSWhitespaceNewlineEnterCharacterSet();
// The text without the characters of the set above at either end.
QString VLQSTrimmedByWhitespaceNewlineEnter(const QString &text);
// Made the same way, so it holds spaces and tabs too despite its name.
const platform::CharacterSet &VLQSNewlineEnterCharacterSet();
