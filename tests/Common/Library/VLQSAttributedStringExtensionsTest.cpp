#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/TextAttachment.h"
#include "tests/support/TestCase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using platform::AttributedString;
using platform::Range;
using Ext = VLQSAttributedStringExtensions;
namespace name = platform::AttributeName;

namespace {

QVariant font(const QString &fontName, double size)
{
    return QVariant::fromValue(platform::Font {fontName, "Helvetica", size});
}

const QVariantMap body {{name::Font, font("Helvetica", 12)}};
const QVariantMap boldBody {{name::Font, font("Helvetica-Bold", 12)}};
const QVariant blue = QVariant::fromValue(platform::Color {0, 0, 1, 1});

struct Call
{
    QString text;
    Range target;
    Range effective;
};

} // namespace

TEST(VLQSAttributedStringExtensions, DeleteOccurrencesRemovesOccurrencesTheDeletionForms)
{
    struct Case
    {
        const char *text;
        const char *search;
        const char *expected;
    };
    const Case cases[] = {
        {"aabb", "ab", ""},
        {"xaabbx", "ab", "xx"},
        {"abcabc", "b", "acac"},
        {"abc", "", "abc"},
        {"abc", "d", "abc"},
        {"aaa", "aa", "a"},
    };
    for (const Case &c : cases) {
        AttributedString string(QString::fromUtf8(c.text), body);
        Ext::deleteOccurrencesOfString(string, QString::fromUtf8(c.search));
        EXPECT_EQ(string.string(), QString::fromUtf8(c.expected)) << c.text << " - " << c.search;
    }

    // Attributes of the characters that stay are kept; the copy leaves the original alone.
    AttributedString string(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), body);
    string.addAttributes(boldBody, Range {2, 1});
    const AttributedString cleaned = Ext::attributedStringByDeletingOccurrencesOfString(string, QString(QChar(0)));
    EXPECT_EQ(string.length(), 3);
    AttributedString expected("a", body);
    expected.append(QStringLiteral("b"), boldBody);
    EXPECT_EQ(cleaned, expected);
    EXPECT_EQ(Ext::attributedStringByDeletingOccurrencesOfString(string, QStringLiteral("z")), string);
}

TEST(VLQSAttributedStringExtensions, MutateRangesWalksRunsWithoutSearchText)
{
    AttributedString string("ab", body);
    string.append(QStringLiteral("cd"), boldBody);
    string.append(QStringLiteral("ef"), body);
    const AttributedString original = string;

    std::vector<Call> calls;
    int context = 0;
    const auto none = [&](AttributedString &s, const QVariantMap &, Range target, Range effective, bool *edited,
                          void *ctx) -> std::optional<AttributedString> {
        EXPECT_EQ(ctx, &context);
        EXPECT_FALSE(*edited);
        calls.push_back({s.string().mid(target.location, target.length), target, effective});
        return std::nullopt;
    };
    EXPECT_FALSE(Ext::VLmutateRanges(string, none, std::nullopt, &context));
    EXPECT_EQ(string, original);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].target, (Range {2, 2}));
    EXPECT_EQ(calls[2].effective, (Range {4, 2}));

    // Within a range the runs are clipped to it.
    calls.clear();
    EXPECT_FALSE(Ext::VLmutateRanges(string, none, Range {1, 2}, std::nullopt, &context));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].target, (Range {1, 1}));
    EXPECT_EQ(calls[1].target, (Range {2, 1}));

    // Replacing the bold run by something longer, then everything by something shorter.
    const auto widenBold = [](AttributedString &, const QVariantMap &attributes, Range, Range, bool *,
                               void *) -> std::optional<AttributedString> {
        if (attributes == boldBody)
            return AttributedString("WIDE", boldBody);
        return std::nullopt;
    };
    EXPECT_TRUE(Ext::VLmutateRanges(string, widenBold, std::nullopt, nullptr));
    EXPECT_EQ(string.string(), "abWIDEef");
    EXPECT_EQ(string.attributedSubstring(Range {2, 4}), AttributedString("WIDE", boldBody));

    const auto shrink = [](AttributedString &s, const QVariantMap &attributes, Range target, Range, bool *,
                            void *) -> std::optional<AttributedString> {
        return AttributedString(s.string().mid(target.location, 1), attributes);
    };
    EXPECT_TRUE(Ext::VLmutateRanges(string, shrink, std::nullopt, nullptr));
    EXPECT_EQ(string.string(), "aWe");

    // A mutator that edits attributes in place and flags the edit itself, as the paragraph-style pass does.
    AttributedString styled = original;
    const auto recolour = [](AttributedString &s, const QVariantMap &attributes, Range, Range effective, bool *edited,
                              void *) -> std::optional<AttributedString> {
        if (!*edited) {
            *edited = true;
            s.beginEditing();
        }
        QVariantMap changed = attributes;
        changed.insert(name::ForegroundColor, blue);
        s.setAttributes(changed, effective);
        return std::nullopt;
    };
    EXPECT_TRUE(Ext::VLmutateRanges(styled, recolour, std::nullopt, nullptr));
    EXPECT_EQ(styled.string(), original.string());
    for (qsizetype i = 0; i < styled.length(); ++i)
        EXPECT_EQ(styled.attributeAtIndex(name::ForegroundColor, i), blue);
    EXPECT_EQ(styled.attributeAtIndex(name::Font, 2), boldBody.value(name::Font));
}

TEST(VLQSAttributedStringExtensions, MutateRangesWithSearchText)
{
    AttributedString string("x{a}y", body);
    string.append(QStringLiteral("{a}"), boldBody);
    string.append(QStringLiteral("{b}"), body);

    int calls = 0;
    const auto count = [&](AttributedString &, const QVariantMap &, Range, Range, bool *,
                           void *) -> std::optional<AttributedString> {
        ++calls;
        return std::nullopt;
    };
    EXPECT_FALSE(Ext::VLmutateRanges(string, count, QStringLiteral("{z}"), nullptr));
    EXPECT_FALSE(Ext::VLmutateRanges(string, count, QString(), nullptr));
    EXPECT_EQ(calls, 0);

    // Each occurrence gets its own attributes; replacements that contain the search text are not searched again.
    std::vector<Call> seen;
    const auto expand = [&](AttributedString &s, const QVariantMap &attributes, Range target, Range effective, bool *,
                            void *) -> std::optional<AttributedString> {
        seen.push_back({s.string().mid(target.location, target.length), target, effective});
        return AttributedString(QStringLiteral("<{a}>"), attributes);
    };
    EXPECT_TRUE(Ext::VLmutateRanges(string, expand, QStringLiteral("{a}"), nullptr));
    EXPECT_EQ(string.string(), "x<{a}>y<{a}>{b}");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, (Range {1, 3}));
    EXPECT_EQ(seen[1].target, (Range {7, 3})); // moved by the first, longer, replacement
    EXPECT_EQ(seen[1].effective, (Range {7, 3}));
    EXPECT_EQ(string.attributesAtIndex(8), boldBody);

    // The end moves with shorter replacements: the occurrence after a shrunk one is still found, the one past
    // the original range is not.
    AttributedString three("aXXbXXcXX", body);
    std::vector<Range> targets;
    const auto drop = [&](AttributedString &, const QVariantMap &, Range target, Range, bool *,
                          void *) -> std::optional<AttributedString> {
        targets.push_back(target);
        return AttributedString();
    };
    EXPECT_TRUE(Ext::VLmutateRanges(three, drop, Range {0, 6}, QStringLiteral("XX"), nullptr));
    EXPECT_EQ(three.string(), "abcXX");
    EXPECT_EQ(targets, (std::vector<Range> {{1, 2}, {2, 2}}));

    // An occurrence straddling the end of the range is outside it.
    calls = 0;
    EXPECT_FALSE(Ext::VLmutateRanges(three, count, Range {0, 4}, QStringLiteral("XX"), nullptr));
    EXPECT_EQ(calls, 0);
}

TEST(VLQSAttributedStringExtensions, ComparedAttributeNames)
{
    const QStringList &names = Ext::comparedAttributeNames();
    ASSERT_EQ(names.size(), 17);
    EXPECT_EQ(names.first(), "NSFont");
    EXPECT_EQ(names[1], "NSParagraphStyle");
    EXPECT_EQ(names[9], "NSShadow");
    EXPECT_EQ(names.last(), "NSObliqueness");
    EXPECT_EQ(&names, &Ext::comparedAttributeNames());
}

TEST(VLQSAttributedStringExtensions, FontAndParagraphStyleEquality)
{
    const platform::Font at12 {"Helvetica", "Helvetica", 12.0};
    auto sized = [&](double size) {
        platform::Font f = at12;
        f.pointSize = size;
        return f;
    };
    EXPECT_TRUE(Ext::isFontEqual(at12, sized(12.01)));
    EXPECT_TRUE(Ext::isFontEqual(at12, sized(11.99)));
    EXPECT_FALSE(Ext::isFontEqual(at12, sized(12.02)));
    EXPECT_FALSE(Ext::isFontEqual(sized(100.0), sized(100.02)));
    EXPECT_FALSE(Ext::isFontEqual(at12, sized(11.98)));
    platform::Font other = at12;
    other.name = "Helvetica-Bold";
    EXPECT_FALSE(Ext::isFontEqual(at12, other));
    other = at12;
    other.family = "Other";
    EXPECT_TRUE(Ext::isFontEqual(at12, other)); // the name decides, not the family

    platform::ParagraphStyle a;
    EXPECT_TRUE(Ext::areParagraphStylesEqual(a, a));
    platform::ParagraphStyle b = a;
    b.paragraphSpacingBefore = 1;
    EXPECT_FALSE(Ext::areParagraphStylesEqual(a, b));
    b = a;
    b.alignment = platform::TextAlignment::Right;
    EXPECT_FALSE(Ext::areParagraphStylesEqual(a, b));
    platform::ParagraphStyle withNaN = a;
    withNaN.lineSpacing = std::nan("");
    EXPECT_FALSE(Ext::areParagraphStylesEqual(withNaN, withNaN));
}

TEST(VLQSAttributedStringExtensions, BasicAttributeComparison)
{
    platform::ParagraphStyle centred;
    centred.alignment = platform::TextAlignment::Center;
    const QVariantMap base {
        {name::Font, font("Helvetica", 12)}, {name::ParagraphStyle, QVariant::fromValue(platform::ParagraphStyle {})}};
    auto with = [&](const QString &key, const QVariant &value) {
        QVariantMap map = base;
        if (value.isValid())
            map.insert(key, value);
        else
            map.remove(key);
        return map;
    };

    struct Case
    {
        const char *what;
        QVariantMap other;
        bool equal;
    };
    const Case cases[] = {
        {"same", base, true},
        {"font within 0.02", with(name::Font, font("Helvetica", 12.01)), true},
        {"other font", with(name::Font, font("Helvetica-Bold", 12)), false},
        {"other paragraph style", with(name::ParagraphStyle, QVariant::fromValue(centred)), false},
        {"paragraph style missing", with(name::ParagraphStyle, {}), false},
        {"font missing", with(name::Font, {}), false},
        {"extra colour", with(name::ForegroundColor, blue), false},
        {"extra link (a later name)", with(name::Link, QStringLiteral("https://example.com")), false},
        {"extra attribute nobody compares", with("Other", 1), true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Ext::areBasicAttributesEqual(&base, &c.other), c.equal) << c.what;
        EXPECT_EQ(Ext::areBasicAttributesEqual(&c.other, &base), c.equal) << c.what;
    }
    EXPECT_FALSE(Ext::areBasicAttributesEqual(nullptr, &base));
    EXPECT_FALSE(Ext::areBasicAttributesEqual(&base, nullptr));
    const QVariantMap empty;
    EXPECT_TRUE(Ext::areBasicAttributesEqual(&empty, &empty));
}

TEST(VLQSAttributedStringExtensions, IsFormattedOtherThan)
{
    AttributedString string("plain ", body);
    string.append(QStringLiteral("text"), QVariantMap {{name::Font, font("Helvetica", 12.01)}});
    EXPECT_FALSE(Ext::isFormattedOtherThan(string, &body)); // runs differ only below the font tolerance
    EXPECT_TRUE(Ext::isFormattedOtherThan(string, nullptr));
    EXPECT_FALSE(Ext::isFormattedOtherThan(AttributedString(), nullptr));
    EXPECT_FALSE(Ext::isFormattedOtherThan(AttributedString(), &body));

    string.append(QStringLiteral("!"), boldBody);
    EXPECT_TRUE(Ext::isFormattedOtherThan(string, &body));
}

TEST(VLQSAttributedStringExtensions, AppendStringAndLineEndingNoOps)
{
    AttributedString string;
    Ext::VLappendString(string, QStringLiteral("a\n"), body);
    Ext::VLappendString(string, QStringLiteral("\u2028b"), boldBody);
    const AttributedString before = string;
    Ext::replaceDoubleLineEndingsWithNewlineChars(string);
    Ext::replaceUnicodeLineSeparatorsWithNewlineChars(string);
    Ext::replaceNewlineCharsWithUnicodeLineSeparators(string);
    EXPECT_EQ(string, before);
    EXPECT_EQ(string.attributesAtIndex(2), boldBody);
}

namespace {

class RecordingCodec : public platform::AttributedStringCodec
{
public:
    mutable std::vector<DocumentType> types;
    std::optional<AttributedString> read(const QByteArray &data, DocumentType type, platform::Error *) const override
    {
        types.push_back(type);
        return AttributedString(QString::fromUtf8(data));
    }
};

} // namespace

TEST(VLQSAttributedStringExtensions, MutableAttributedStringFromData)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    using Type = platform::AttributedStringCodec::DocumentType;
    platform::Assertion::resetForTesting();
    const QByteArray data("{\\rtf1 x}");

    // The default codec decodes RTF, and flat RTFD (or RTF) when it detects the type.
    EXPECT_EQ(VLQSMutableAttributedStringFromData(data, VLQSRichTextDataTypeRTF)->string(), "x");
    EXPECT_EQ(VLQSMutableAttributedStringFromData(data, VLQSRichTextDataTypeRTFD)->string(), "x");
    AttributedString picture(QString(QChar(platform::TextAttachment::Character)));
    picture.addAttribute(platform::AttributeName::Attachment,
        QVariant::fromValue(platform::TextAttachment {"a.png", "PNG", "public.png"}), platform::Range {0, 1});
    const auto rtfd = platform::AttributedStringCodec::current()->write(
        picture, platform::AttributedStringCodec::DocumentType::RTFD, nullptr);
    ASSERT_TRUE(rtfd);
    const auto decoded = VLQSMutableAttributedStringFromData(*rtfd, VLQSRichTextDataTypeRTFD);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->attributeAtIndex(platform::AttributeName::Attachment, 0).value<platform::TextAttachment>(),
        (platform::TextAttachment {"a.png", "PNG", "public.png"}));
    // What cannot be read with confidence decodes to nothing.
    EXPECT_FALSE(VLQSMutableAttributedStringFromData("{\\rtf1 x", VLQSRichTextDataTypeRTF));
    EXPECT_FALSE(VLQSMutableAttributedStringFromData("plain", VLQSRichTextDataTypeRTFD));
    EXPECT_FALSE(VLQSMutableAttributedStringFromData(*rtfd, VLQSRichTextDataTypeRTF));

    auto codec = std::make_shared<RecordingCodec>();
    platform::AttributedStringCodec::setCurrent(codec);
    EXPECT_EQ(
        VLQSMutableAttributedStringFromData(data, VLQSRichTextDataTypeRTF), AttributedString(QString::fromUtf8(data)));
    EXPECT_EQ(
        VLQSMutableAttributedStringFromData(data, VLQSRichTextDataTypeRTFD), AttributedString(QString::fromUtf8(data)));
    EXPECT_EQ(codec->types, (std::vector<Type> {Type::RTF, Type::Detect}));
    EXPECT_EQ(platform::Assertion::failureCount(), 0);

    // Legacy rich text is never decoded; no data or an unknown type is a programming error.
    EXPECT_FALSE(VLQSMutableAttributedStringFromData(data, VLQSRichTextDataTypeLegacy));
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
    for (int type : {0, 4, -1}) {
        EXPECT_FALSE(VLQSMutableAttributedStringFromData(data, VLQSRichTextDataType(type))) << type;
        EXPECT_EQ(
            platform::Assertion::lastMessage(), "Attempting to get rich text string when there's no rich text data.");
    }
    EXPECT_EQ(platform::Assertion::failureCount(), 3);
    EXPECT_EQ(codec->types.size(), 2u);
    platform::AttributedStringCodec::setCurrent(nullptr);
}
