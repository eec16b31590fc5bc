#include "Common/Library/VLQSAttributedStringExtensions.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Text/AttributeName.h"

#include <cmath>

using platform::AttributedString;
using platform::Range;

void VLQSAttributedStringExtensions::VLappendString(
    AttributedString &string, const QString &text, const QVariantMap &attributes)
{
    string.append(text, attributes);
}

bool VLQSAttributedStringExtensions::VLmutateRanges(AttributedString &string, const Mutator &mutator,
    const Range &range, const std::optional<QString> &matchingString, void *context)
{
    qsizetype pos = range.location;
    qsizetype end = range.end();
    bool edited = false;
    if (pos < 0 || range.length < 0 || end > string.length()) {
        QS_ASSERTION_FAILURE(QStringLiteral("VLmutateRanges: range {%1, %2} out of bounds; length %3")
                                 .arg(range.location)
                                 .arg(range.length)
                                 .arg(string.length()));
        return false;
    }
    // The length check only matters when a mutator shortens the string behind our back.
    while (pos < end && pos < string.length()) {
        Range target;
        if (matchingString) {
            const qsizetype found = matchingString->isEmpty()
                ? -1
                : QStringView(string.string()).mid(pos, end - pos).indexOf(*matchingString);
            if (found < 0)
                break;
            target = Range {pos + found, matchingString->size()};
            pos = target.location;
        }
        Range effectiveRange;
        const QVariantMap attributes = string.attributesAtIndex(pos, &effectiveRange);
        effectiveRange = effectiveRange.intersection(Range {pos, end - pos});
        if (matchingString)
            effectiveRange = effectiveRange.intersection(target);
        else
            target = effectiveRange;

        const std::optional<AttributedString> replacement
            = mutator(string, attributes, target, effectiveRange, &edited, context);
        if (replacement) {
            if (!edited) {
                edited = true;
                string.beginEditing();
            }
            string.replaceCharacters(target, *replacement);
            end += replacement->length() - target.length;
            pos = target.location + replacement->length();
        } else {
            pos = target.location + target.length;
        }
    }
    if (edited)
        string.endEditing();
    return edited;
}

bool VLQSAttributedStringExtensions::VLmutateRanges(
    AttributedString &string, const Mutator &mutator, const std::optional<QString> &matchingString, void *context)
{
    return VLmutateRanges(string, mutator, Range {0, string.length()}, matchingString, context);
}

// The three line-ending conversions only served the pre-iOS7 text system; VLQSIsRunningiOS7UI() is always true.
void VLQSAttributedStringExtensions::replaceDoubleLineEndingsWithNewlineChars(AttributedString &) { }

void VLQSAttributedStringExtensions::replaceUnicodeLineSeparatorsWithNewlineChars(AttributedString &) { }

void VLQSAttributedStringExtensions::replaceNewlineCharsWithUnicodeLineSeparators(AttributedString &) { }

void VLQSAttributedStringExtensions::deleteOccurrencesOfString(AttributedString &string, const QString &text)
{
    if (text.isEmpty())
        return;
    // No occurrence starts before the one just found, so a new one formed by the deletion starts at most
    // text.size() - 1 characters earlier: searching from there finds the same first occurrence.
    qsizetype from = 0;
    while (true) {
        const qsizetype found = string.string().indexOf(text, from);
        if (found < 0)
            return;
        string.deleteCharacters(Range {found, text.size()});
        from = std::max<qsizetype>(0, found - text.size() + 1);
    }
}

AttributedString VLQSAttributedStringExtensions::attributedStringByDeletingOccurrencesOfString(
    const AttributedString &string, const QString &text)
{
    if (text.isEmpty() || !string.string().contains(text))
        return string;
    AttributedString copy = string;
    deleteOccurrencesOfString(copy, text);
    return copy;
}

const QStringList &VLQSAttributedStringExtensions::comparedAttributeNames()
{
    namespace name = platform::AttributeName;
    static const QStringList names = [] {
        QStringList all {name::Font, name::ParagraphStyle, name::ForegroundColor, name::BackgroundColor, name::Kern,
            name::StrikethroughStyle, name::UnderlineStyle, name::StrokeColor, name::StrokeWidth, name::Shadow,
            name::TextEffect, name::Attachment, name::Link, name::BaselineOffset, name::UnderlineColor,
            name::StrikethroughColor, name::Obliqueness};
        return VLQSIsRunningiOS7UI() ? all : all.mid(0, 10);
    }();
    return names;
}

bool VLQSAttributedStringExtensions::areParagraphStylesEqual(
    const platform::ParagraphStyle &style, const platform::ParagraphStyle &toStyle)
{
    // Plain == so that a NaN is never equal.
    return style.alignment == toStyle.alignment && style.firstLineHeadIndent == toStyle.firstLineHeadIndent
        && style.headIndent == toStyle.headIndent && style.tailIndent == toStyle.tailIndent
        && style.lineHeightMultiple == toStyle.lineHeightMultiple
        && style.maximumLineHeight == toStyle.maximumLineHeight && style.minimumLineHeight == toStyle.minimumLineHeight
        && style.lineSpacing == toStyle.lineSpacing && style.paragraphSpacing == toStyle.paragraphSpacing
        && style.paragraphSpacingBefore == toStyle.paragraphSpacingBefore;
}

bool VLQSAttributedStringExtensions::isFontEqual(const platform::Font &font, const platform::Font &toFont)
{
    if (font == toFont)
        return true;
    // Sizes a decimal 0.02 apart can differ by a hair less in binary (12.02 - 12.0); they must still count as
    // 0.02 apart, so the margin is shaved by far less than any meaningful size difference.
    constexpr double limit = 0.02 - 1e-9;
    return std::abs(font.pointSize - toFont.pointSize) < limit && font.name == toFont.name;
}

bool VLQSAttributedStringExtensions::areBasicAttributesEqual(const QVariantMap *attributes, const QVariantMap *toStyle)
{
    if (!attributes || !toStyle)
        return false;
    const QMetaType paragraphStyleType = QMetaType::fromType<platform::ParagraphStyle>();
    const QMetaType fontType = QMetaType::fromType<platform::Font>();
    for (const QString &name : comparedAttributeNames()) {
        const auto a = attributes->constFind(name);
        const auto b = toStyle->constFind(name);
        const bool hasA = a != attributes->constEnd();
        const bool hasB = b != toStyle->constEnd();
        if (hasA && hasB) {
            bool equal;
            if (a->metaType() == paragraphStyleType && b->metaType() == paragraphStyleType)
                equal = areParagraphStylesEqual(
                    a->value<platform::ParagraphStyle>(), b->value<platform::ParagraphStyle>());
            else if (a->metaType() == fontType && b->metaType() == fontType)
                equal = isFontEqual(a->value<platform::Font>(), b->value<platform::Font>());
            else
                equal = *a == *b;
            if (!equal)
                return false;
        } else if (hasA != hasB) {
            if (!(name == platform::AttributeName::ParagraphStyle && !VLQSIsRunningiOS7UI()))
                return false;
        }
    }
    return true;
}

bool VLQSAttributedStringExtensions::isFormattedOtherThan(const AttributedString &string, const QVariantMap *base)
{
    qsizetype index = 0;
    while (index < string.length()) {
        Range range;
        const QVariantMap attributes = string.attributesAtIndex(index, &range, Range {index, string.length() - index});
        if (!areBasicAttributesEqual(base, &attributes))
            return true;
        index = range.end();
    }
    return false;
}
