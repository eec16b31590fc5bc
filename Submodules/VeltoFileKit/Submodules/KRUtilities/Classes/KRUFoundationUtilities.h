#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>

// The element at the index, or none when the index is past the end.
template<typename T> std::optional<T> wq_safeObjectAtIndex(const QList<T> &list, std::size_t index)
{
    if (index >= std::size_t(list.size()))
        return std::nullopt;
    return list.at(qsizetype(index));
}

// The text without the suffix when it ends with it; none when it does not (an empty suffix is no suffix).
std::optional<QString> stringByTrimmingSuffix(const QString &text, const QString &suffix);

// A loose e-mail test on UTF-16 positions: something before the first "@", and after it a "." that is not right
// after the "@" and is followed by at least two characters. Nothing else is examined.
bool kru_validateStringAsEmail(const QString &text);
