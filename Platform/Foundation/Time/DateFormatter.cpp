/*
 * Formats and parses dates with ICU formatters, which are costly to make and so are kept at two
 * levels. A constructor resolves the identifiers, builds a key and takes a clone from a
 * process-wide, locked prototype cache. The cached static methods go through a map of finished
 * formatters owned by the calling thread and reach the constructors only on a miss. A formatter
 * that ICU could not make holds null and then gives empty texts and invalid dates.
 */
#include "Platform/Foundation/Time/DateFormatter.h"

#include "Platform/Foundation/Text/IcuSupport.h"

#include <QHash>
#include <QMutex>

#include <unordered_map>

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
    // Answers a clone the caller owns; the prototype itself stays in the cache. The lock covers
    // making as well as looking up, so two threads asking for the same new key make it once.
    template<typename Make> std::unique_ptr<icu::DateFormat> cloneOrMake(const QString &key, Make make)
    {
        QMutexLocker locker(&m_mutex);
        auto found = m_prototypes.constFind(key);
        if (found == m_prototypes.cend()) {
            std::shared_ptr<icu::DateFormat> made(make());
            // A failure is not stored, so the next request for the key tries again.
            if (!made)
                return nullptr;
            // A full cache is emptied rather than trimmed: the 65th distinct key drops the 64
            // before it. Clones already handed out are not affected.
            if (m_prototypes.size() >= MaximumPrototypes)
                m_prototypes.clear();
            found = m_prototypes.insert(key, made);
        }
        return std::unique_ptr<icu::DateFormat>(found.value()->clone());
    }

private:
    static constexpr qsizetype MaximumPrototypes = 64;
    QMutex m_mutex;
    // Keyed by the strings the constructors build, which start with "p" for patterns and "s" for
    // styles so that the two kinds cannot meet.
    QHash<QString, std::shared_ptr<icu::DateFormat>> m_prototypes;
};

PrototypeCache &prototypes()
{
    static PrototypeCache cache;
    return cache;
}

// What a thread's kept formatter is made from; identifiers resolved, so "" and the current one are the same.
struct FormatterKey
{
    QString pattern;
    DateFormatter::Style dateStyle;
    DateFormatter::Style timeStyle;
    QString locale;
    QString timeZone;

    bool operator==(const FormatterKey &) const = default;
};

struct FormatterKeyHash
{
    size_t operator()(const FormatterKey &key) const
    {
        return qHashMulti(0, key.pattern, int(key.dateStyle), int(key.timeStyle), key.locale, key.timeZone);
    }
};

// Kept per thread, since a formatter is used by one thread at a time and a lock would cost about what a format does.
class ThreadFormatters
{
public:
    // The reference holds until a later call on the same thread finds the map full and clears it,
    // so use it at once and do not store it.
    template<typename Make> const DateFormatter &get(const FormatterKey &key, Make make)
    {
        auto found = m_formatters.find(key);
        if (found == m_formatters.end()) {
            if (m_formatters.size() >= MaximumFormatters)
                m_formatters.clear();
            // A formatter without an ICU object is kept too, so a pattern that failed is not tried
            // again on this thread until the map is cleared.
            found = m_formatters.emplace(key, make()).first;
        }
        return found->second;
    }

private:
    static constexpr size_t MaximumFormatters = 64;
    std::unordered_map<FormatterKey, DateFormatter, FormatterKeyHash> m_formatters;
};

} // namespace

DateFormatter::DateFormatter(const QString &pattern, const QString &locale, const QString &timeZone)
{
    const QString localeId = icu_support::resolvedLocale(locale);
    const QString zoneId = icu_support::resolvedTimeZone(timeZone);
    // The three texts are filled in by one arg() call, so a "%2" inside the pattern is left as it
    // is. The separators keep neighbouring parts from running together.
    const QString key = QStringLiteral("p\x1f%1\x1f%2\x1f%3").arg(pattern, localeId, zoneId);
    m_format = prototypes().cloneOrMake(key, [&]() -> icu::DateFormat * {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(
            icu_support::alias(pattern), icu_support::locale(localeId), status);
        if (U_FAILURE(status))
            return nullptr;
        // The ICU formatter takes ownership of the zone.
        format->adoptTimeZone(icu_support::timeZone(zoneId).release());
        format->setLenient(false); // "2024-02-30" is no date
        return format.release();
    });
}

DateFormatter::DateFormatter(
    Style dateStyle, Style timeStyle, const QString &locale, const QString &timeZone, Relative relative)
{
    // Leaves the formatter without an ICU object, which is what makes format() and pattern()
    // answer empty texts.
    if (dateStyle == Style::None && timeStyle == Style::None)
        return;
    const QString localeId = icu_support::resolvedLocale(locale);
    const QString zoneId = icu_support::resolvedTimeZone(timeZone);
    // Settled before the key is built, so asking for relative dates without a date style shares
    // the prototype of the plain time formatter.
    const bool relativeDates = relative == Relative::Yes && dateStyle != Style::None;
    const QString key = QStringLiteral("s\x1f%1\x1f%2\x1f%3\x1f%4\x1f%5")
                            .arg(int(dateStyle))
                            .arg(int(timeStyle))
                            .arg(localeId, zoneId)
                            .arg(int(relativeDates));
    m_format = prototypes().cloneOrMake(key, [&]() -> icu::DateFormat * {
        icu::DateFormat::EStyle date = icuStyle(dateStyle);
        // The relative flag is a bit added to the date style; ICU takes it on the date part only.
        if (relativeDates)
            date = icu::DateFormat::EStyle(date | icu::DateFormat::kRelative);
        icu::DateFormat *format
            = icu::DateFormat::createDateTimeInstance(date, icuStyle(timeStyle), icu_support::locale(localeId));
        if (format) {
            format->adoptTimeZone(icu_support::timeZone(zoneId).release());
            format->setLenient(false);
            // A date stands on its own in a label: "Today", not "today".
            UErrorCode status = U_ZERO_ERROR;
            if (relativeDates)
                format->setContext(UDISPCTX_CAPITALIZATION_FOR_STANDALONE, status);
        }
        return format;
    });
}

// These three are defined here because destroying or replacing the ICU pointer needs the complete
// type.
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
    // The error index stays at -1 unless parsing failed. ICU also accepts a text that merely
    // starts with a date, so the end position is compared as well: "2024-01-05x" in the pattern
    // "yyyy-MM-dd" stops at 10 of 11 and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(date), Qt::UTC);
}

QString DateFormatter::pattern() const
{
    // Only a SimpleDateFormat can tell its pattern; a null pointer or another kind of formatter
    // casts to null.
    const auto *simple = dynamic_cast<const icu::SimpleDateFormat *>(m_format.get());
    if (!simple)
        return QString();
    icu::UnicodeString text;
    simple->toPattern(text);
    return icu_support::toQString(text);
}

const DateFormatter &DateFormatter::cached(
    const QString &pattern, Style dateStyle, Style timeStyle, const QString &locale, const QString &timeZone)
{
    // One map for each thread, destroyed when the thread ends, so no lock is needed to use what it
    // holds.
    thread_local ThreadFormatters formatters;
    // Resolved on each call, so after the current locale or zone changes an empty identifier leads
    // to a different key instead of a stale formatter.
    const FormatterKey key {
        pattern, dateStyle, timeStyle, icu_support::resolvedLocale(locale), icu_support::resolvedTimeZone(timeZone)};
    return formatters.get(key, [&key] {
        // Both styles None stand for the pattern: no styled formatter has them.
        if (key.dateStyle == Style::None && key.timeStyle == Style::None)
            return DateFormatter(key.pattern, key.locale, key.timeZone);
        return DateFormatter(key.dateStyle, key.timeStyle, key.locale, key.timeZone);
    });
}

QString DateFormatter::formatCached(
    const QString &pattern, const QString &locale, const QString &timeZone, const QDateTime &date)
{
    return cached(pattern, Style::None, Style::None, locale, timeZone).format(date);
}

QString DateFormatter::formatCached(
    Style dateStyle, Style timeStyle, const QString &locale, const QString &timeZone, const QDateTime &date)
{
    // Needed before cached(), which would read two None styles as a request for the pattern, here
    // an empty one.
    if (dateStyle == Style::None && timeStyle == Style::None)
        return QString();
    return cached(QString(), dateStyle, timeStyle, locale, timeZone).format(date);
}

QString DateFormatter::patternFor(Style dateStyle, Style timeStyle, const QString &locale)
{
    if (dateStyle == Style::None && timeStyle == Style::None)
        return QString();
    // The zone does not change the pattern.
    return cached(QString(), dateStyle, timeStyle, locale, QStringLiteral("UTC")).pattern();
}

} // namespace platform
