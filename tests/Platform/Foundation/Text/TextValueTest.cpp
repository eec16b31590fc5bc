/*
 * Checks three lenient conversions against fixed inputs: reading the integer at the start of a
 * text, clamping a 64-bit value into another integer type, and reading a text as true or false.
 * Every case is a plain call compared with its expected value, with no state carried between them.
 * The text cases print their input on failure.
 */
#include "Platform/Foundation/Text/TextValue.h"

#include <QString>

#include <gtest/gtest.h>

#include <limits>

using platform::TextValue;

namespace {

// The limits are named because -9223372036854775808 can't be written as one literal: C++ reads it
// as the negation of a number too large for qint64.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

} // namespace

TEST(TextValueTest, LeadingIntegerSaturatesAtTheLimits)
{
    const struct
    {
        const char16_t *text;
        qint64 expected;
    } cases[] = {
        {u"", 0}, {u"abc", 0}, {u"-", 0}, {u"  \t42abc", 42}, {u"+7", 7}, {u"-0", 0}, {u"- 5", 0},
        {u"9223372036854775806", kMax - 1}, {u"9223372036854775807", kMax}, {u"9223372036854775808", kMax},
        {u"99999999999999999999999", kMax}, {u"-9223372036854775807", kMin + 1}, {u"-9223372036854775808", kMin},
        {u"-9223372036854775809", kMin}, {u"-99999999999999999999999x", kMin}, {u"00000000000000000000000012", 12},
        {u"\u0661\u0662", 0}, // only ASCII digits count
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextValue::leadingInteger(QStringView(c.text)), c.expected)
            << QString::fromUtf16(c.text).toStdString();
}

TEST(TextValueTest, SaturatedNarrowsToTheNearestValue)
{
    EXPECT_EQ(TextValue::saturated<qint32>(kMax), std::numeric_limits<qint32>::max());
    EXPECT_EQ(TextValue::saturated<qint32>(kMin), std::numeric_limits<qint32>::min());
    // The sum is made in 64 bits, giving 2147483648; a plain cast of that would typically wrap to
    // the minimum.
    EXPECT_EQ(TextValue::saturated<qint32>(qint64(std::numeric_limits<qint32>::max()) + 1),
        std::numeric_limits<qint32>::max());
    EXPECT_EQ(TextValue::saturated<qint32>(-5), -5);
    EXPECT_EQ(TextValue::saturated<quint32>(-1), 0u);
    // The low 32 bits are 5, which is what a truncating cast would return.
    EXPECT_EQ(TextValue::saturated<quint32>(0x100000005), std::numeric_limits<quint32>::max());
    EXPECT_EQ(TextValue::saturated<quint32>(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(TextValue::saturated<quint16>(65536), 65535);
    EXPECT_EQ(TextValue::saturated<quint64>(kMin), 0u);
    EXPECT_EQ(TextValue::saturated<quint64>(kMax), quint64(kMax));
}

TEST(TextValueTest, TrueTexts)
{
    // A sign and leading zeros don't decide: " +0001" is true by its 1, while "000" and "-0" hold
    // no digit above zero.
    for (const char16_t *text : {u"YES", u"yes", u"true", u"T", u"1", u" +0001", u"-3", u"9x", u"\tY"})
        EXPECT_TRUE(TextValue::isTrue(QStringView(text))) << QString::fromUtf16(text).toStdString();
    for (const char16_t *text : {u"", u"NO", u"false", u"0", u"000", u"+", u"-0", u"x1", u"on", u" "})
        EXPECT_FALSE(TextValue::isTrue(QStringView(text))) << QString::fromUtf16(text).toStdString();
}
