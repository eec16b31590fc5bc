#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The code pages RTF names (\ansicpg, \cpg, \fcharset) and conversions through ICU. Internal to the RTF codecs.
class RtfCodePage
{
public:
    static constexpr int Ansi = 1252;

    // The code page of a font's \fcharset; the document's own for ANSI and default charsets, 0 when unknown.
    static int forCharset(int charset, int documentCodePage);
    // Strict: none when the code page is unknown to ICU or the bytes are not valid in it.
    static std::optional<QString> decode(int codePage, const QByteArray &bytes);
    // The byte for a character in Windows-1252, or -1 when it has none there.
    static int encodeAnsi(char16_t character);
};

} // namespace platform
