/*
 * Checks which categories a code point falls into and which code points a set contains, with sets
 * built from characters, categories, ranges and unions. Membership works on whole code points, not
 * on UTF-16 units, so several cases use characters or surrogates where the two differ.
 */
#include "Platform/Foundation/Text/CharacterSet.h"

#include <gtest/gtest.h>

using platform::CharacterCategory;
using platform::CharacterSet;

TEST(CharacterSet, CategoriesOfCodeUnits)
{
    // The flags are compared exactly, so an extra category fails as much as a missing one: the
    // Roman numeral is a number but not a decimal digit.
    const struct
    {
        char32_t codePoint;
        platform::CharacterCategories expected;
    } cases[] = {
        {U'a', CharacterCategory::Letters | CharacterCategory::LowercaseLetters},
        {U'Ä', CharacterCategory::Letters | CharacterCategory::UppercaseLetters},
        {U'中', CharacterCategory::Letters},
        {0x0301, CharacterCategory::Marks},
        {U'7', CharacterCategory::DecimalDigits | CharacterCategory::Numbers},
        {U'Ⅻ', CharacterCategory::Numbers},
        {U' ', CharacterCategory::Separators},
        {0x2028, CharacterCategory::Separators},
        {U'-', CharacterCategory::Punctuation},
        {U'$', CharacterCategory::Symbols},
        {U'\t', CharacterCategory::Controls},
        {0xD83D, {}}, // a lone high surrogate
        {0x1F600, CharacterCategory::Symbols},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CharacterSet::categoriesOf(c.codePoint), c.expected) << std::hex << quint32(c.codePoint);
}

TEST(CharacterSet, WhitespaceAndNewline)
{
    const CharacterSet set = CharacterSet::whitespaceAndNewline();
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2028, 0x2029, 0x3000})
        EXPECT_TRUE(set.contains(c)) << std::hex << quint32(c);
    // 0x08 and 0x0E sit on either side of the accepted run 0x09 to 0x0D. The zero-width characters
    // 0x200B and 0xFEFF do not count as whitespace.
    for (char32_t c : {0x03, 0x08, 0x0E, 0x1F, 0x200B, 0xFEFF, 0x61, 0x2D, 0x30})
        EXPECT_FALSE(set.contains(c)) << std::hex << quint32(c);
}

TEST(CharacterSet, BuiltFromCharactersCategoriesAndUnions)
{
    EXPECT_FALSE(CharacterSet().contains(U'a'));
    // The emoji takes two UTF-16 units in the string but must enter the set as 0x1F600, so its
    // first half, 0xD83D, is not a member.
    const CharacterSet explicitOnes = CharacterSet::fromCharacters(QStringLiteral("x😀"));
    EXPECT_TRUE(explicitOnes.contains(U'x'));
    EXPECT_TRUE(explicitOnes.contains(0x1F600));
    EXPECT_FALSE(explicitOnes.contains(0xD83D));

    const CharacterSet digits = CharacterSet::fromCategories(CharacterCategory::DecimalDigits);
    const CharacterSet both = digits.united(explicitOnes);
    // An Arabic-Indic three, which shows that the digit category reaches beyond ASCII.
    EXPECT_TRUE(both.contains(U'٣'));
    EXPECT_TRUE(both.contains(U'x'));
    EXPECT_FALSE(both.contains(U'y'));
    EXPECT_FALSE(digits.contains(U'x')); // the union left its operands alone
    EXPECT_TRUE(CharacterSet::fromRange(U'a', U'c').contains(U'b'));
    EXPECT_FALSE(CharacterSet::fromRange(U'a', U'c').contains(U'd'));
}
