/*
 * Reads integers and booleans from the front of a text. Both methods pass white space and at most
 * one sign through the same helper and judge the characters from there on, so text after the
 * deciding characters is ignored and an empty text gives 0 or false.
 */
#include "Platform/Foundation/Text/TextValue.h"

namespace platform {

namespace {

qsizetype skipSpaceAndSign(QStringView text, bool *negative)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    *negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        *negative = text[i++] == u'-';
    return i;
}

} // namespace

qint64 TextValue::leadingInteger(QStringView text)
{
    bool negative = false;
    qsizetype i = skipSpaceAndSign(text, &negative);
    // The magnitude of the lower limit is one above the upper limit's.
    const quint64 limit
        = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : std::numeric_limits<qint64>::max();
    quint64 magnitude = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const unsigned digit = text[i].unicode() - u'0';
        // Tested before multiplying, so magnitude cannot wrap. With the upper limit
        // 9223372036854775807, a digit 7 after 922337203685477580 still passes, while an 8 gives
        // the limit.
        if (magnitude > (limit - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        magnitude = magnitude * 10 + digit;
    }
    // Negated while unsigned, because a magnitude of 2^63 has no positive qint64.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

bool TextValue::isTrue(QStringView text)
{
    bool negative = false;
    qsizetype i = skipSpaceAndSign(text, &negative);
    while (i < text.size() && text[i] == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

} // namespace platform
