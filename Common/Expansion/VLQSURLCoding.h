#pragma once

#include "Platform/Foundation/Text/AttributedString.h"

#include <QString>

#include <optional>

// Percent-encodes as UTF-8, leaving only RFC 3986's unreserved characters (letters, digits, "-", ".", "_", "~").
QString createURLEncodedString(const QString &string);
// Every percent escape replaced by the UTF-8 it encodes; none when the escapes are not valid UTF-8.
std::optional<QString> createURLDecodedString(const QString &string);

// The string without the first occurrence of `remove` (the string itself when there is none).
QString VLQSStringByDeletingFirstOccurenceOfString(const QString &string, const QString &remove);
platform::AttributedString VLQSAttributedStringByDeletingFirstOccurenceOfString(
    const platform::AttributedString &string, const QString &remove);
