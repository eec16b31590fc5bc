/*
 * Decodes stored rich text and handles text for the snippet code: localized lookup, filling of
 * format slots, and trimming. The two shared character sets come from one builder and are made on
 * first use, so the references handed out stay valid until the program exits. Decoding that fails
 * answers none.
 */
#include "Common/Library/VLQSSharedFunctions.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"

namespace {

platform::CharacterSet whitespaceNewlineAndEnter()
{
    return platform::CharacterSet::whitespaceAndNewline().united(
        platform::CharacterSet::fromCharacters(QString(QChar(0x0003))));
}

} // namespace

bool VLQSIsRunningiOS7UI()
{
    return true;
}

std::optional<platform::AttributedString> VLQSMutableAttributedStringFromData(
    const QByteArray &data, VLQSRichTextDataType type)
{
    using platform::AttributedStringCodec;
    switch (type) {
    case VLQSRichTextDataTypeRTF:
        return AttributedStringCodec::current()->read(data, AttributedStringCodec::DocumentType::RTF, nullptr);
    case VLQSRichTextDataTypeRTFD:
        // RTFD needs system 9.0 or later, which every system of this edition is; the reader recognises it.
        return AttributedStringCodec::current()->read(data, AttributedStringCodec::DocumentType::Detect, nullptr);
    case VLQSRichTextDataTypeLegacy:
        // There is data here, just none that this code reads, so it answers none without the
        // assertion raised below for a type without data.
        return std::nullopt;
    default:
        QS_ASSERTION_FAILURE(QStringLiteral("Attempting to get rich text string when there's no rich text data."));
        return std::nullopt;
    }
}

QString VLQSLocalizedString(const QString &key)
{
    return platform::Bundle::main().localizedString(key).value_or(key);
}

QString VLQSFillFormatSlots(const QString &format, const QStringList &values)
{
    QString result;
    qsizetype from = 0;
    for (const QString &value : values) {
        // The search goes on behind the last filled slot, so "%@ of %@" with "%@" and "3" gives
        // "%@ of 3". Values beyond the last slot are dropped, and slots beyond the last value stay
        // in the text.
        const qsizetype slot = format.indexOf(QLatin1String("%@"), from);
        if (slot < 0)
            break;
        result += QStringView(format).mid(from, slot - from);
        result += value;
        from = slot + 2;
    }
    result += QStringView(format).mid(from);
    return result;
}

const platform::CharacterSet &VLQSWhitespaceNewlineEnterCharacterSet()
{
    static const platform::CharacterSet set = whitespaceNewlineAndEnter();
    return set;
}

QString VLQSTrimmedByWhitespaceNewlineEnter(const QString &text)
{
    const platform::CharacterSet &set = VLQSWhitespaceNewlineEnterCharacterSet();
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && set.contains(text.at(start).unicode()))
        ++start;
    // Stops at start, so a text of nothing but these characters gives an empty string.
    while (end > start && set.contains(text.at(end - 1).unicode()))
        --end;
    return text.mid(start, end - start);
}

const platform::CharacterSet &VLQSNewlineEnterCharacterSet()
{
    static const platform::CharacterSet set = whitespaceNewlineAndEnter();
    return set;
}
