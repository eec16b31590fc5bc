#include "Platform/Foundation/AttributedStringCodec.h"

#include <QMutex>

namespace platform {

const QString AttributedStringCodec::ErrorDomain = QStringLiteral("AttributedStringCodecErrorDomain");

namespace {

class NoDocumentCodec : public AttributedStringCodec
{
public:
    std::optional<AttributedString> read(const QByteArray &, DocumentType, Error *error) const override
    {
        Error::set(
            error, Error(ErrorDomain, UnsupportedDocument, QStringLiteral("No reader for this kind of document.")));
        return std::nullopt;
    }
};

QMutex s_mutex;

std::shared_ptr<const AttributedStringCodec> &installed()
{
    static std::shared_ptr<const AttributedStringCodec> codec = std::make_shared<NoDocumentCodec>();
    return codec;
}

} // namespace

std::shared_ptr<const AttributedStringCodec> AttributedStringCodec::current()
{
    QMutexLocker lock(&s_mutex);
    return installed();
}

void AttributedStringCodec::setCurrent(std::shared_ptr<const AttributedStringCodec> codec)
{
    QMutexLocker lock(&s_mutex);
    installed() = codec ? std::move(codec) : std::make_shared<NoDocumentCodec>();
}

} // namespace platform
