#pragma once

#include <QFlags>
#include <QString>

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class UnicodeSet;
U_NAMESPACE_END

namespace platform {

// Groups of Unicode general categories.
enum class CharacterCategory : unsigned {
    Letters = 1 << 0, // L*
    UppercaseLetters = 1 << 1, // Lu
    LowercaseLetters = 1 << 2, // Ll
    Marks = 1 << 3, // M*
    DecimalDigits = 1 << 4, // Nd
    Numbers = 1 << 5, // N*
    Punctuation = 1 << 6, // P*
    Symbols = 1 << 7, // S*
    Separators = 1 << 8, // Z*
    Controls = 1 << 9, // Cc
};
Q_DECLARE_FLAGS(CharacterCategories, CharacterCategory)
Q_DECLARE_OPERATORS_FOR_FLAGS(CharacterCategories)

// An immutable set of code points; copies share their data, so it is cheap to pass
// around and safe to read from many threads. A UTF-16 code unit is looked up as the
// code point of the same value (a lone surrogate is in no category set above).
class CharacterSet
{
public:
    CharacterSet(); // empty

    static CharacterSet fromCategories(CharacterCategories categories);
    static CharacterSet fromCharacters(const QString &characters);
    static CharacterSet fromRange(char32_t first, char32_t last);

    // Tab, U+000A to U+000D, U+0085 and general category Z.
    static CharacterSet whitespaceAndNewline();

    static CharacterCategories categoriesOf(char32_t codePoint);

    CharacterSet united(const CharacterSet &other) const;
    bool contains(char32_t codePoint) const;

private:
    explicit CharacterSet(std::shared_ptr<const icu::UnicodeSet> set);

    std::shared_ptr<const icu::UnicodeSet> m_set;
};

} // namespace platform
