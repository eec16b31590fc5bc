#include "Common/Storage/VLQSImportTokens.h"

#include "Platform/Foundation/Time/DateFormatter.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const QChar kTabArrow(0x21E5); // "⇥"
const QChar kTabArrowBack(0x21E4); // "⇤"

} // namespace

QString VLQSImportTokens::typinatorText(const QString &expansion)
{
    // The longer tokens first: "{YY}" lies inside "{YYYY}".
    static const std::pair<const char *, const char *> tokens[] = {
        {"{YYYY}", "%Y"},
        {"{YY}", "%y"},
        {"{NN}", "%B"},
        {"{N}", "%b"},
        {"{MM}", "%m"},
        {"{M}", "%1m"},
        {"{WW}", "%A"},
        {"{W}", "%a"},
        {"{DD}", "%d"},
        {"{D}", "%1d"},
        {"{h24}", "%H"},
        {"{h12}", "%I"},
        {"{m}", "%M"},
        {"{s}", "%S"},
        {"{a}", "%p"},
    };
    QString text = expansion;
    for (const auto &[token, macro] : tokens)
        text.replace(QLatin1String(token), QLatin1String(macro));
    return text;
}

QString VLQSImportTokens::typeIt4MeText(const QString &text)
{
    QString result = text;
    result.replace(QChar(0x2318), QLatin1String("%clipboard"));
    result.replace(QChar(0x25B6), QLatin1Char('\t'));
    result.replace(QChar(0x23CE), QLatin1Char('\r'));
    return result;
}

std::optional<QString> VLQSImportTokens::withDateAdjustments(const QString &text)
{
    QString result = text;
    const qsizetype insertAt = result.indexOf(kTabArrow);
    if (insertAt < 0)
        return result;
    QString macro = QStringLiteral("%@");
    for (qsizetype start = insertAt; start >= 0; start = result.indexOf(kTabArrow, start)) {
        qsizetype at = start + 1;
        while (true) {
            if (at >= result.size())
                return std::nullopt;
            if (result.at(at) == kTabArrowBack)
                break;
            if (result.at(at) == QLatin1Char('-')) {
                macro += QLatin1Char('-');
                ++at;
            } else {
                macro += QLatin1Char('+');
            }
            // Saturates as a scanned integer does; a week is seven days of it.
            constexpr qint64 limit = std::numeric_limits<qint64>::max() / 7;
            qint64 number = 0;
            while (at < result.size() && result.at(at) >= QLatin1Char('0') && result.at(at) <= QLatin1Char('9')) {
                const int digit = result.at(at).unicode() - '0';
                number = number > (limit - digit) / 10 ? limit : number * 10 + digit;
                ++at;
            }
            if (at >= result.size())
                return std::nullopt;
            const QChar unit = result.at(at++);
            switch (unit.unicode()) {
            case 'w':
                macro += QString::number(number * 7) + QLatin1Char('D');
                break;
            case 'd':
            case 'b':
                macro += QString::number(number) + QLatin1Char('D');
                break;
            case 'M':
            case 'y':
            case 'h':
            case 'm':
            case 's':
                macro += QString::number(number) + (unit == QLatin1Char('y') ? QLatin1Char('Y') : unit);
                break;
            default:
                macro += QString::number(number);
                break;
            }
            macro += QLatin1Char('%');
        }
        result.remove(start, at + 1 - start);
    }
    result.insert(insertAt, macro);
    return result;
}

std::optional<QString> VLQSImportTokens::EntriesConverter::convert(const QString &expansion)
{
    QString text = expansion;
    if (text.contains(QChar(0x2192))) { // "→"
        if (!m_stylePatterns) {
            using Style = platform::DateFormatter::Style;
            static const Style styles[] = {Style::Short, Style::Medium, Style::Long, Style::Full};
            m_stylePatterns = QStringList();
            for (Style style : styles)
                m_stylePatterns->append(platform::DateFormatter(style, Style::None).pattern());
            for (Style style : styles)
                m_stylePatterns->append(platform::DateFormatter(Style::None, style).pattern());
        }
        for (int i = 0; i < 8; ++i) {
            const QString token = QStringLiteral("\u2192{%1=%2;}\u2190")
                                      .arg(i < 4 ? QLatin1String("dateStyle") : QLatin1String("timeStyle"))
                                      .arg(i % 4 + 1);
            text.replace(token, QStringLiteral("%date:") + m_stylePatterns->at(i) + QLatin1Char('%'));
        }
        text.replace(QChar(0x2192), QLatin1String("%date:"));
    }
    text.replace(QChar(0x2190), QLatin1String("%"));
    return withDateAdjustments(text);
}
