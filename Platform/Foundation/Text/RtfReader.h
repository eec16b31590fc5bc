#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Text/AttributedString.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace platform {

// Reads an RTF document into attributed text: the layout the platform's text system writes and ordinary RTF from
// word processors. The characters are exactly the document's text; what cannot be read with confidence (not RTF,
// truncated, unbalanced, bytes invalid in the document's code page, nesting beyond MaximumGroupDepth) answers none
// with an error, never a partial text.
class RtfReader
{
public:
    static const QString ErrorDomain;
    enum ErrorCode {
        NotRtf = 1,
        Malformed,
        TooDeep,
        UnknownEncoding,
        MissingAttachment,
    };
    static constexpr int MaximumGroupDepth = 512;

    // Attachment files by name (the folder of an RTFD document); each {\NeXTGraphic name} must name one of them.
    // Without files, attachments are read with their names and no contents.
    using Files = QHash<QString, QByteArray>;

    static std::optional<AttributedString> read(const QByteArray &data, Error *error, const Files *files = nullptr);
    // Whether the data begins as an RTF document does.
    static bool looksLikeRtf(const QByteArray &data);
};

} // namespace platform
