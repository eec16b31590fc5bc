#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Decodes the bytes of a text file in one named way each; none with an error when the bytes do not fit. Nothing
// here guesses an 8-bit code page from statistics: such guesses take Mac Roman text for windows-1252.
class TextFileDecoding
{
public:
    static const QString ErrorDomain;
    enum ErrorCode {
        InvalidUtf8 = 1,
        NoByteOrderMark,
        InvalidEncodedText, // the bytes after a byte-order mark do not fit its encoding
        ConverterUnavailable,
    };

    // Strict: any ill-formed sequence fails. A leading UTF-8 byte-order mark is dropped.
    static std::optional<QString> utf8(const QByteArray &data, Error *error);
    // UTF-32 or UTF-16 in either byte order, as a leading byte-order mark names it (UTF-32's marks are tested
    // first: the little-endian one begins with UTF-16's). The mark is not part of the text.
    static std::optional<QString> byByteOrderMark(const QByteArray &data, Error *error);
    // Every byte has a character, so this fails only when the converter is missing.
    static std::optional<QString> macRoman(const QByteArray &data, Error *error);
    // In the encoding an IANA character-set name gives ("utf-8", "ISO-8859-1", "windows-1252"), as servers name
    // them; a name outside the IANA list fails as an unavailable converter.
    static std::optional<QString> withCharsetName(const QByteArray &data, const QString &ianaName, Error *error);
};

} // namespace platform
