#pragma once

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Error.h"

#include <QByteArray>

#include <optional>

namespace platform {

// An RTFD document (a folder of TXT.rtf plus one file per attachment) serialised into one flat file:
//   "rtfd", uint32 0 (version), uint32 count, then per entry: uint32 name length, UTF-8 name, uint32 data length,
//   data. Integers are little-endian; TXT.rtf is the first entry.
// Reading is strict: bad lengths, repeated or unsafe names, a missing TXT.rtf or a missing attachment answer none.
class FlatRtfd
{
public:
    static const QString ErrorDomain;
    enum ErrorCode {
        NotRtfd = 1,
        Malformed,
    };
    static constexpr quint32 MaximumEntries = 10000;
    static constexpr quint32 MaximumNameLength = 1024;

    static std::optional<AttributedString> read(const QByteArray &data, Error *error);
    // Attachment file names are made unique and safe ("name 2.png"); the text refers to the names written.
    static QByteArray write(const AttributedString &string);
    static bool looksLikeRtfd(const QByteArray &data);
};

} // namespace platform
