/*
 * Dispatches reading and writing of attributed text to the RTF or flat RTFD implementation by
 * document type, behind one process-wide codec that can be swapped. Reading may first settle an
 * undecided type from the data, while writing needs a definite one. The mutex guards the shared
 * pointer alone, so documents are read and written outside the lock.
 */
#include "Platform/Foundation/Text/AttributedStringCodec.h"

#include "Platform/Foundation/Text/FlatRtfd.h"
#include "Platform/Foundation/Text/RtfReader.h"
#include "Platform/Foundation/Text/RtfWriter.h"

#include <QMutex>

namespace platform {

const QString AttributedStringCodec::ErrorDomain = QStringLiteral("AttributedStringCodecErrorDomain");

namespace {

class DocumentCodec : public AttributedStringCodec
{
public:
    std::optional<AttributedString> read(const QByteArray &data, DocumentType type, Error *error) const override
    {
        // Detection replaces the type before the dispatch; data that neither test recognises stays
        // Detect and falls through to the error below.
        if (type == DocumentType::Detect) {
            if (FlatRtfd::looksLikeRtfd(data))
                type = DocumentType::RTFD;
            else if (RtfReader::looksLikeRtf(data))
                type = DocumentType::RTF;
        }
        switch (type) {
        case DocumentType::RTF:
            return RtfReader::read(data, error);
        case DocumentType::RTFD:
            return FlatRtfd::read(data, error);
        case DocumentType::Detect:
            break;
        }
        Error::set(error, Error(ErrorDomain, UnsupportedDocument, QStringLiteral("The data is not a known document.")));
        return std::nullopt;
    }
};

QMutex s_mutex;

std::shared_ptr<const AttributedStringCodec> &installed()
{
    static std::shared_ptr<const AttributedStringCodec> codec = std::make_shared<DocumentCodec>();
    return codec;
}

} // namespace

// A codec that overrides read alone inherits this writing.
std::optional<QByteArray> AttributedStringCodec::write(
    const AttributedString &string, DocumentType type, Error *error) const
{
    switch (type) {
    case DocumentType::RTF:
        return RtfWriter::write(string);
    case DocumentType::RTFD:
        return FlatRtfd::write(string);
    case DocumentType::Detect:
        break;
    }
    Error::set(error, Error(ErrorDomain, UnsupportedDocument, QStringLiteral("No document type to write.")));
    return std::nullopt;
}

// The pointer is copied under the lock, so a caller's codec outlives a later setCurrent.
std::shared_ptr<const AttributedStringCodec> AttributedStringCodec::current()
{
    QMutexLocker lock(&s_mutex);
    return installed();
}

void AttributedStringCodec::setCurrent(std::shared_ptr<const AttributedStringCodec> codec)
{
    QMutexLocker lock(&s_mutex);
    installed() = codec ? std::move(codec) : std::make_shared<DocumentCodec>();
}

} // namespace platform
