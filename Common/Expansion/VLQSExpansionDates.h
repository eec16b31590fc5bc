#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>

#include <optional>

// The dates of date macros: rendering in the user's zone and arithmetic in the user's calendar.

// The date rendered with a Unicode date pattern in the user's time zone, in the locale given (the user's when
// empty). The one place that makes formatters for expansions.
QString VLQSFormatExpansionDate(const QDateTime &date, const QString &pattern, const QString &locale = {});

// The date moved by `amount` of the unit letter ("Y", "M", "D" calendar units keeping the wall clock; "h", "m",
// "s" as elapsed time); none for another letter, or when the sum overflows or leaves the years 1 to 9999.
std::optional<QDateTime> VLQSDateByAddingTerm(const QDateTime &date, QChar unit, qint64 amount);
