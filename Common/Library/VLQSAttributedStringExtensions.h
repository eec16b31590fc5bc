#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"

#include <QStringList>

#include <functional>
#include <optional>

// Operations on attributed text shared by the library, the settings code, the expansion engine and the screens.
// The attributed string is the first argument.
class VLQSAttributedStringExtensions
{
public:
    // Called for each part of the text (string, attributes at the part, target range, effective range, the
    // operation's edited flag, context); a returned text replaces the target range.
    using Mutator = std::function<std::optional<platform::AttributedString>(platform::AttributedString &string,
        const QVariantMap &attributes, platform::Range targetRange, platform::Range effectiveRange, bool *edited,
        void *context)>;

    static void VLappendString(platform::AttributedString &string, const QString &text, const QVariantMap &attributes);
    // Without a search text the mutator sees each attribute run within range; with one, each occurrence of it.
    static bool VLmutateRanges(platform::AttributedString &string, const Mutator &mutator, const platform::Range &range,
        const std::optional<QString> &matchingString, void *context);
    static bool VLmutateRanges(platform::AttributedString &string, const Mutator &mutator,
        const std::optional<QString> &matchingString, void *context);

    static void replaceDoubleLineEndingsWithNewlineChars(platform::AttributedString &string);
    static void replaceUnicodeLineSeparatorsWithNewlineChars(platform::AttributedString &string);
    static void replaceNewlineCharsWithUnicodeLineSeparators(platform::AttributedString &string);

    static void deleteOccurrencesOfString(platform::AttributedString &string, const QString &text);
    // The string unchanged when text does not occur in it.
    static platform::AttributedString attributedStringByDeletingOccurrencesOfString(
        const platform::AttributedString &string, const QString &text);

    static const QStringList &comparedAttributeNames();
    static bool areParagraphStylesEqual(const platform::ParagraphStyle &style, const platform::ParagraphStyle &toStyle);
    static bool isFontEqual(const platform::Font &font, const platform::Font &toFont);
    // Null dictionaries are absent ones.
    static bool areBasicAttributesEqual(const QVariantMap *attributes, const QVariantMap *toStyle);
    static bool isFormattedOtherThan(const platform::AttributedString &string, const QVariantMap *base);
};
