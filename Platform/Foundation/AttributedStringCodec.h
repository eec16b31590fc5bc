#pragma once

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Error.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace platform {

// Reads stored documents (RTF, RTFD) into attributed text. The codec in use is process-wide and replaceable;
// until a real one is installed every read answers none with an error.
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

    static std::shared_ptr<const AttributedStringCodec> current();
    // Installs a codec; nullptr puts back the default.
    static void setCurrent(std::shared_ptr<const AttributedStringCodec> codec);
};

} // namespace platform
