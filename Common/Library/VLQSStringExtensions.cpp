#include "Common/Library/VLQSStringExtensions.h"

#include "Platform/Foundation/Text/TextFunctions.h"
#include "Platform/Foundation/Time/DateFormatter.h"

#include <array>

namespace {

struct OldDateFormat
{
    const char16_t *token;
    const char16_t *pattern;
};

// Applied in this order.
constexpr std::array<OldDateFormat, 22> oldDateFormats {{
    {u"%Y", u"yyyy"},
    {u"%y", u"yy"},
    {u"%B", u"MMMM"},
    {u"%b", u"MMM"},
    {u"%m", u"MM"},
    {u"%1m", u"M"},
    {u"%A", u"EEEE"},
    {u"%a", u"EEE"},
    {u"%d", u"dd"},
    {u"%e", u"d"},
    {u"%j", u"DDD"},
    {u"%H", u"HH"},
    {u"%I", u"hh"},
    {u"%1H", u"H"},
    {u"%1I", u"h"},
    {u"%M", u"mm"},
    {u"%1M", u"m"},
    {u"%S", u"ss"},
    {u"%1S", u"s"},
    {u"%p", u"a"},
    {u"%Z", u"VVVV"},
    {u"%z", u"ZZZ"},
}};

} // namespace

bool VLQSStringExtensions::isUppercaseString(const QString &string)
{
    const QString upper = platform::TextFunctions::uppercase(string);
    return string == upper && platform::TextFunctions::lowercase(string) != upper;
}

bool VLQSStringExtensions::isLowercaseString(const QString &string)
{
    return string == platform::TextFunctions::lowercase(string);
}

QString VLQSStringExtensions::stringByTrimmingToLength(const QString &string, quint32 length)
{
    if (qsizetype(length) >= string.size())
        return string;
    return string.left(length) + QLatin1String("...");
}

QString VLQSStringExtensions::stringByLimitingToWordCount(const QString &string, quint32 wordCount)
{
    qsizetype cut = string.size();
    quint32 words = 0;
    for (const platform::TextFunctions::WordToken &token : platform::TextFunctions::wordTokens(string)) {
        if (token.isWord)
            ++words;
        if (words >= wordCount) {
            cut = token.range.end();
            break;
        }
    }
    if (cut < string.size())
        return string.left(cut) + QChar(0x2026);
    return string;
}

uint VLQSStringExtensions::wordCount(const QString &string)
{
    uint words = 0;
    for (const platform::TextFunctions::WordToken &token : platform::TextFunctions::wordTokens(string)) {
        if (token.isWord)
            ++words;
    }
    return words;
}

void VLQSStringExtensions::replaceOccurrencesOfString(
    QString &string, const QString &target, const QString &replacement)
{
    if (!target.isEmpty())
        string.replace(target, replacement);
}

void VLQSStringExtensions::replaceOldDateFormat(
    QString &string, const QString &oldFormat, const QString &withNew, const QDateTime &forDate)
{
    if (oldFormat.isEmpty() || !string.contains(oldFormat))
        return;
    // The 12-hour patterns always use the POSIX locale's digits.
    const QString locale = withNew.startsWith(QLatin1Char('h')) ? QStringLiteral("en_US_POSIX") : QString();
    string.replace(oldFormat, platform::DateFormatter::formatCached(withNew, locale, QString(), forDate));
}

void VLQSStringExtensions::formatOldStyleDateFormatWith(QString &string, const QDateTime &date)
{
    // Most codes are absent: test without making texts of them.
    for (const OldDateFormat &format : oldDateFormats) {
        const QStringView token(format.token);
        if (string.contains(token))
            replaceOldDateFormat(string, token.toString(), QString::fromUtf16(format.pattern), date);
    }
}

bool VLQSStringExtensions::charNeedsEscaping(char16_t character)
{
    return character == u'"' || character == u'&' || character == u'\'' || character == u'<' || character == u'>';
}

bool VLQSStringExtensions::needsEscaping(const QString &string)
{
    for (const QChar character : string) {
        if (charNeedsEscaping(character.unicode()))
            return true;
    }
    return false;
}

QString VLQSStringExtensions::escapeStringFor(char16_t character)
{
    switch (character) {
    case u'&':
        return QStringLiteral("&amp;");
    case u'<':
        return QStringLiteral("&lt;");
    case u'>':
        return QStringLiteral("&gt;");
    case u'"':
        return QStringLiteral("&quot;");
    case u'\'':
        return QStringLiteral("&apos;");
    default:
        return QString();
    }
}

QString VLQSStringExtensions::escapeString(const QString &string)
{
    if (!needsEscaping(string))
        return string;
    QString escaped;
    escaped.reserve(string.size() * 11 / 10 + 1);
    for (const QChar character : string) {
        if (charNeedsEscaping(character.unicode()))
            escaped.append(escapeStringFor(character.unicode()));
        else
            escaped.append(character);
    }
    return escaped;
}
