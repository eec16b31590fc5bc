#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Text/AttributedString.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace platform {

// Reads and writes stored documents (RTF, flat RTFD) of attributed text. The codec in use is process-wide and
// replaceable (tests install their own); the default one reads and writes with RtfReader, RtfWriter and FlatRtfd.
class AttributedStringCodec
{
public:
    enum class DocumentType {
        Detect, // the reader decides from the data
        RTF,
        RTFD,
    };

    static const QString ErrorDomain;
    enum ErrorCode {
        UnsupportedDocument = 1,
    };

    virtual ~AttributedStringCodec() = default;
    virtual std::optional<AttributedString> read(const QByteArray &data, DocumentType type, Error *error) const = 0;
    // RTF or RTFD; Detect has nothing to detect from and answers none with an error.
    virtual std::optional<QByteArray> write(const AttributedString &string, DocumentType type, Error *error) const;

    static std::shared_ptr<const AttributedStringCodec> current();
    // Installs a codec; nullptr puts back the default.
    static void setCurrent(std::shared_ptr<const AttributedStringCodec> codec);
};

} // namespace platform
