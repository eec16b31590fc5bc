/*
 * Builds immutable code point sets on ICU and maps code points back to category flags. Each
 * factory fills a private mutable set, then freezes it before sharing it, so no set is changed
 * once a CharacterSet holds it. One table translates between the flags and ICU's masks in both
 * directions.
 */
#include "Platform/Foundation/Text/CharacterSet.h"

#include "Platform/Foundation/Text/IcuSupport.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <array>
#include <utility>

namespace platform {

namespace {

// Entries overlap: "A" has category Lu, which lies in both the L and the Lu mask, so categoriesOf
// gives Letters and UppercaseLetters for it.
constexpr std::array<std::pair<CharacterCategory, uint32_t>, 10> categoryMasks {{
    {CharacterCategory::Letters, U_GC_L_MASK},
    {CharacterCategory::UppercaseLetters, U_GC_LU_MASK},
    {CharacterCategory::LowercaseLetters, U_GC_LL_MASK},
    {CharacterCategory::Marks, U_GC_M_MASK},
    {CharacterCategory::DecimalDigits, U_GC_ND_MASK},
    {CharacterCategory::Numbers, U_GC_N_MASK},
    {CharacterCategory::Punctuation, U_GC_P_MASK},
    {CharacterCategory::Symbols, U_GC_S_MASK},
    {CharacterCategory::Separators, U_GC_Z_MASK},
    {CharacterCategory::Controls, U_GC_CC_MASK},
}};

std::shared_ptr<const icu::UnicodeSet> frozen(std::unique_ptr<icu::UnicodeSet> set)
{
    // A frozen set is read-only and safe to share between threads.
    set->freeze();
    return std::shared_ptr<const icu::UnicodeSet>(set.release());
}

} // namespace

CharacterSet::CharacterSet()
    : m_set(frozen(std::make_unique<icu::UnicodeSet>()))
{ }

CharacterSet::CharacterSet(std::shared_ptr<const icu::UnicodeSet> set)
    : m_set(std::move(set))
{ }

CharacterSet CharacterSet::fromCategories(CharacterCategories categories)
{
    uint32_t mask = 0;
    for (const auto &[category, icuMask] : categoryMasks) {
        if (categories.testFlag(category))
            mask |= icuMask;
    }
    auto set = std::make_unique<icu::UnicodeSet>();
    UErrorCode status = U_ZERO_ERROR;
    // With no category chosen the set stays empty.
    if (mask)
        set->applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, int32_t(mask), status);
    return CharacterSet(frozen(std::move(set)));
}

CharacterSet CharacterSet::fromCharacters(const QString &characters)
{
    auto set = std::make_unique<icu::UnicodeSet>();
    // Adds the string's code points one by one, not the string as a unit; a surrogate pair counts
    // as one code point.
    set->addAll(icu_support::alias(characters));
    return CharacterSet(frozen(std::move(set)));
}

// Both ends are included; a first above last gives an empty set.
CharacterSet CharacterSet::fromRange(char32_t first, char32_t last)
{
    return CharacterSet(frozen(std::make_unique<icu::UnicodeSet>(UChar32(first), UChar32(last))));
}

CharacterSet CharacterSet::whitespaceAndNewline()
{
    // Separators bring in the space, U+00A0, U+2028 and U+2029, but tab, U+0085 and U+000A to
    // U+000D are control characters and must be added. Built once, on first use.
    static const CharacterSet set = fromCategories(CharacterCategory::Separators)
                                        .united(fromCharacters(QStringLiteral("\t\u0085")))
                                        .united(fromRange(0x0A, 0x0D));
    return set;
}

// Gives no flags for a category outside the table, such as format characters or unassigned code
// points.
CharacterCategories CharacterSet::categoriesOf(char32_t codePoint)
{
    const uint32_t mask = U_MASK(u_charType(UChar32(codePoint)));
    CharacterCategories categories;
    for (const auto &[category, icuMask] : categoryMasks) {
        if (mask & icuMask)
            categories |= category;
    }
    return categories;
}

CharacterSet CharacterSet::united(const CharacterSet &other) const
{
    // A frozen set refuses changes, so the union is built in a thawed copy and both operands stay
    // as they were.
    std::unique_ptr<icu::UnicodeSet> set(m_set->cloneAsThawed());
    set->addAll(*other.m_set);
    return CharacterSet(frozen(std::move(set)));
}

bool CharacterSet::contains(char32_t codePoint) const
{
    return m_set->contains(UChar32(codePoint));
}

} // namespace platform
