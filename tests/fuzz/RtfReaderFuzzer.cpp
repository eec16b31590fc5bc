// libFuzzer target for the RTF reader (TextRoundTrip.h); flat RTFD has a target of its own. scripts/fuzz rtf_reader
// runs it.
#include "Platform/Foundation/Text/RtfReader.h"
#include "Platform/Foundation/Text/RtfWriter.h"
#include "tests/fuzz/TextRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return qsfuzz::fuzzTextReader<platform::RtfReader, platform::RtfWriter>(data, size);
}
