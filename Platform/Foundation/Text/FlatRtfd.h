#pragma once

#include "Platform/Foundation/Serialization/ReadBudget.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Text/AttributedString.h"

#include <QByteArray>

#include <optional>

namespace platform {

// An RTFD document (a folder of TXT.rtf plus one file per attachment) serialised into one flat file, in the
// layout of the platform's serialised folders:
//   "rtfd", uint32 0, uint32 3 (version), uint32 count,
//   count × (uint32 name length, UTF-8 name), count × uint32 data length, then the count data one after another.
// Integers are little-endian. Entries named "__@…@__" describe the folder itself and are skipped.
// Reading is strict: bad lengths, repeated or unsafe names, a missing TXT.rtf or a missing attachment answer none.
// The entries and the text read from TXT.rtf spend from one budget (see RtfReader).
class FlatRtfd
{
public:
    static const QString ErrorDomain;
    enum ErrorCode {
        NotRtfd = 1,
        Malformed,
    };
    static constexpr quint32 Version = 3;
    static constexpr quint32 MaximumEntries = 10000;
    static constexpr quint32 MaximumNameLength = 1024;

    // Without a budget, the read takes a fresh one with the default limits.
    static std::optional<AttributedString> read(const QByteArray &data, Error *error, ReadBudget *budget = nullptr);
    // Attachment file names are made unique and safe ("name 2.png"); the text refers to the names written.
    static QByteArray write(const AttributedString &string);
    static bool looksLikeRtfd(const QByteArray &data);
};

} // namespace platform
