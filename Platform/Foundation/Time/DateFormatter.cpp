#include "Platform/Foundation/Time/DateFormatter.h"

#include "Platform/Foundation/Text/IcuSupport.h"

#include <QHash>
#include <QMutex>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

namespace platform {

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::None:
        return icu::DateFormat::kNone;
    case DateFormatter::Style::Short:
        return icu::DateFormat::kShort;
    case DateFormatter::Style::Medium:
        return icu::DateFormat::kMedium;
    case DateFormatter::Style::Long:
        return icu::DateFormat::kLong;
    case DateFormatter::Style::Full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// Making a formatter loads the locale's symbols from ICU's data, which costs far
// more than cloning one already made; so made formatters are kept as prototypes.
class PrototypeCache
{
public:
    template<typename Make> std::unique_ptr<icu::DateFormat> cloneOrMake(const QString &key, Make make)
    {
        QMutexLocker locker(&m_mutex);
        auto found = m_prototypes.constFind(key);
        if (found == m_prototypes.cend()) {
            std::shared_ptr<icu::DateFormat> made(make());
            if (!made)
                return nullptr;
            if (m_prototypes.size() >= MaximumPrototypes)
                m_prototypes.clear();
            found = m_prototypes.insert(key, made);
        }
        return std::unique_ptr<icu::DateFormat>(found.value()->clone());
    }

private:
    static constexpr qsizetype MaximumPrototypes = 64;
    QMutex m_mutex;
    QHash<QString, std::shared_ptr<icu::DateFormat>> m_prototypes;
};

PrototypeCache &prototypes()
{
    static PrototypeCache cache;
    return cache;
}

} // namespace

DateFormatter::DateFormatter(const QString &pattern, const QString &locale, const QString &timeZone)
{
    const QString localeId = icu_support::resolvedLocale(locale);
    const QString zoneId = icu_support::resolvedTimeZone(timeZone);
    const QString key = QStringLiteral("p\x1f%1\x1f%2\x1f%3").arg(pattern, localeId, zoneId);
    m_format = prototypes().cloneOrMake(key, [&]() -> icu::DateFormat * {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(
            icu_support::alias(pattern), icu_support::locale(localeId), status);
        if (U_FAILURE(status))
            return nullptr;
        format->adoptTimeZone(icu_support::timeZone(zoneId).release());
        format->setLenient(false); // "2024-02-30" is no date
        return format.release();
    });
}

DateFormatter::DateFormatter(Style dateStyle, Style timeStyle, const QString &locale, const QString &timeZone)
{
    if (dateStyle == Style::None && timeStyle == Style::None)
        return;
    const QString localeId = icu_support::resolvedLocale(locale);
    const QString zoneId = icu_support::resolvedTimeZone(timeZone);
    const QString key
        = QStringLiteral("s\x1f%1\x1f%2\x1f%3\x1f%4").arg(int(dateStyle)).arg(int(timeStyle)).arg(localeId, zoneId);
    m_format = prototypes().cloneOrMake(key, [&]() -> icu::DateFormat * {
        icu::DateFormat *format = icu::DateFormat::createDateTimeInstance(
            icuStyle(dateStyle), icuStyle(timeStyle), icu_support::locale(localeId));
        if (format) {
            format->adoptTimeZone(icu_support::timeZone(zoneId).release());
            format->setLenient(false);
        }
        return format;
    });
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter &&) noexcept = default;
DateFormatter &DateFormatter::operator=(DateFormatter &&) noexcept = default;

QString DateFormatter::format(const QDateTime &date) const
{
    if (!m_format || !date.isValid())
        return QString();
    icu::UnicodeString text;
    m_format->format(UDate(date.toMSecsSinceEpoch()), text);
    return icu_support::toQString(text);
}

QDateTime DateFormatter::date(const QString &text) const
{
    if (!m_format)
        return QDateTime();
    const icu::UnicodeString source = icu_support::alias(text);
    icu::ParsePosition position(0);
    const UDate date = m_format->parse(source, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(date), Qt::UTC);
}

QString DateFormatter::pattern() const
{
    const auto *simple = dynamic_cast<const icu::SimpleDateFormat *>(m_format.get());
    if (!simple)
        return QString();
    icu::UnicodeString text;
    simple->toPattern(text);
    return icu_support::toQString(text);
}

} // namespace platform
