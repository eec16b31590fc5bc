/*
 * String helpers that work by position alone, without regular expressions.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUFoundationUtilities.h"

#include <QStringView>

std::optional<QString> stringByTrimmingSuffix(const QString &text, const QString &suffix)
{
    if (suffix.isEmpty() || !text.endsWith(suffix))
        return std::nullopt;
    return text.left(text.size() - suffix.size());
}

bool kru_validateStringAsEmail(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at <= 0)
        return false;
    const QStringView tail = QStringView(text).mid(at);
    const qsizetype dot = tail.indexOf(QLatin1Char('.'));
    if (dot < 0 || dot == 1)
        return false;
    return dot < tail.size() - 2;
}
