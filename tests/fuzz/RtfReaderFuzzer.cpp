// libFuzzer target for the RTF and flat RTFD readers: no input may crash them, and whatever they read must survive
// a write and a read with its characters unchanged. Built with -DQS_FUZZ=ON by clang; scripts/fuzz-rtf runs it.
#include "Platform/Foundation/Text/FlatRtfd.h"
#include "Platform/Foundation/Text/RtfReader.h"
#include "Platform/Foundation/Text/RtfWriter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    platform::Error error;
    const auto rtf = platform::RtfReader::read(input, &error);
    if (rtf) {
        const auto again = platform::RtfReader::read(platform::RtfWriter::write(*rtf), &error);
        if (!again || again->string() != rtf->string())
            std::abort();
    }
    const auto rtfd = platform::FlatRtfd::read(input, &error);
    if (rtfd) {
        const auto again = platform::FlatRtfd::read(platform::FlatRtfd::write(*rtfd), &error);
        if (!again || again->string() != rtfd->string())
            std::abort();
    }
    return 0;
}
