/*
 * Matches macro words and classifies characters by fixed code ranges, independent of the user's
 * locale. A search goes from percent sign to percent sign and tests the word right after each one.
 * Case is folded for A to Z in the text alone, so the word passed in must already be lower case.
 */
#include "Common/Expansion/VLQSExpansionText.h"

// What follows the word is not examined: a search for "key" also stops at "%keyboard".
qsizetype VLQSExpansionText::indexOfMacroWord(QStringView text, std::u16string_view lowerWord, qsizetype from)
{
    for (qsizetype index = text.indexOf(u'%', from); index >= 0; index = text.indexOf(u'%', index + 1)) {
        if (hasWordAt(text, index + 1, lowerWord))
            return index;
    }
    return -1;
}

bool VLQSExpansionText::hasWordAt(QStringView text, qsizetype position, std::u16string_view lowerWord)
{
    // Comparing the remaining length also rejects a position beyond the end, where the difference
    // is negative.
    if (position < 0 || text.size() - position < qsizetype(lowerWord.size()))
        return false;
    for (size_t offset = 0; offset < lowerWord.size(); ++offset) {
        char16_t character = text.at(position + qsizetype(offset)).unicode();
        if (character >= u'A' && character <= u'Z')
            character = char16_t(character + (u'a' - u'A'));
        if (character != lowerWord[offset])
            return false;
    }
    return true;
}

bool VLQSExpansionText::isAsciiLetter(QChar character)
{
    const char16_t value = character.unicode();
    return (value >= u'a' && value <= u'z') || (value >= u'A' && value <= u'Z');
}

bool VLQSExpansionText::isAsciiDigit(QChar character)
{
    return character.unicode() >= u'0' && character.unicode() <= u'9';
}

bool VLQSExpansionText::isNewline(QChar character)
{
    const char16_t value = character.unicode();
    // Covers line feed through carriage return, next line, and the Unicode line and paragraph
    // separators.
    return (value >= 0x0A && value <= 0x0D) || value == 0x85 || value == 0x2028 || value == 0x2029;
}
