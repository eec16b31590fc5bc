// libFuzzer target for the binary property-list reader: no input may crash it, and whatever it reads must be
// written in both forms and read back equal (PropertyListRoundTrip.h). scripts/fuzz property_list_binary runs it.
#include "Platform/Foundation/Serialization/PropertyListBinaryReader.h"
#include "tests/fuzz/PropertyListRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return qsfuzz::fuzzPropertyListReader<platform::PropertyListBinaryReader>(data, size);
}
