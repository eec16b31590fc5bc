#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace platform {

// Formats dates with Unicode date patterns ("EEEE, MMMM d, y", "h:mm a", "VVVV")
// or with date and time styles, in a locale and a time zone. An empty locale or
// time zone identifier stands for the user's current one, read when the formatter
// is made. A formatter is used by one thread at a time; formatCached keeps ready
// ones per thread.
class DateFormatter
{
public:
    enum class Style { None, Short, Medium, Long, Full };

    explicit DateFormatter(const QString &pattern, const QString &locale = {}, const QString &timeZone = {});
    // Relative dates name the days next to today in the user's language ("Today", "Yesterday") and keep the
    // style's form for the others; they need a date style.
    enum class Relative { No, Yes };
    DateFormatter(Style dateStyle, Style timeStyle, const QString &locale = {}, const QString &timeZone = {},
        Relative relative = Relative::No);
    ~DateFormatter();
    DateFormatter(DateFormatter &&) noexcept;
    DateFormatter &operator=(DateFormatter &&) noexcept;

    // An invalid date, or both styles None, gives the empty string.
    QString format(const QDateTime &date) const;
    // Reads a whole text in the formatter's pattern; an invalid date when the text does not fit it.
    QDateTime date(const QString &text) const;
    // The Unicode date pattern in use (for styles, the locale's pattern for them); empty when there is none.
    QString pattern() const;

    // Formats with a formatter the calling thread keeps per pattern (or styles), locale and time zone, made on its
    // first use: making or even cloning one costs many times a format. Callers read the locale and zone once (for
    // an expansion, say) and pass them; empty identifiers stand for the current ones, read on every call.
    static QString formatCached(
        const QString &pattern, const QString &locale, const QString &timeZone, const QDateTime &date);
    static QString formatCached(
        Style dateStyle, Style timeStyle, const QString &locale, const QString &timeZone, const QDateTime &date);

    // The Unicode pattern the styles stand for in the locale ("MMM d, y, h:mm a"); empty for both None.
    static QString patternFor(Style dateStyle, Style timeStyle, const QString &locale = {});

private:
    static const DateFormatter &cached(
        const QString &pattern, Style dateStyle, Style timeStyle, const QString &locale, const QString &timeZone);

    std::unique_ptr<icu::DateFormat> m_format;
};

} // namespace platform
