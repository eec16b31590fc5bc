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
// is made. A formatter is used by one thread at a time.
class DateFormatter
{
public:
    enum class Style { None, Short, Medium, Long, Full };

    explicit DateFormatter(const QString &pattern, const QString &locale = {}, const QString &timeZone = {});
    DateFormatter(Style dateStyle, Style timeStyle, const QString &locale = {}, const QString &timeZone = {});
    ~DateFormatter();
    DateFormatter(DateFormatter &&) noexcept;
    DateFormatter &operator=(DateFormatter &&) noexcept;

    // An invalid date, or both styles None, gives the empty string.
    QString format(const QDateTime &date) const;
    // Reads a whole text in the formatter's pattern; an invalid date when the text does not fit it.
    QDateTime date(const QString &text) const;
    // The Unicode date pattern in use (for styles, the locale's pattern for them); empty when there is none.
    QString pattern() const;

private:
    std::unique_ptr<icu::DateFormat> m_format;
};

} // namespace platform
