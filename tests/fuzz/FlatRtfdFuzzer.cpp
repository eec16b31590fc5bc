// libFuzzer target for the flat RTFD reader (TextRoundTrip.h). scripts/fuzz flat_rtfd runs it.
#include "Platform/Foundation/Text/FlatRtfd.h"
#include "tests/fuzz/TextRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return qsfuzz::fuzzTextReader<platform::FlatRtfd, platform::FlatRtfd>(data, size);
}
