#pragma once

#include "Platform/Foundation/Serialization/ReadBudget.h"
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
//
// A read spends from a budget: text and attachment contents as bytes (an attachment each time the text refers to
// it), runs, paragraphs, groups and table entries as nodes, group nesting as depth. Past it the read fails with the
// budget's error.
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
    static constexpr int MaximumGroupDepth = ReadLimits().maxDepth;

    // Attachment files by name (the folder of an RTFD document); each {\NeXTGraphic name} must name one of them.
    // Without files, attachments are read with their names and no contents.
    using Files = QHash<QString, QByteArray>;

    // Without a budget, the read takes a fresh one with the default limits.
    static std::optional<AttributedString> read(
        const QByteArray &data, Error *error, const Files *files = nullptr, ReadBudget *budget = nullptr);
    // Whether the data begins as an RTF document does.
    static bool looksLikeRtf(const QByteArray &data);
};

} // namespace platform
