// libFuzzer target for the keyed unarchiver, with the attributed-string classes registered as the application
// registers them: no archive may crash it. scripts/fuzz keyed_unarchiver runs it.
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Text/AttributedStringArchive.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::AttributedStringArchive::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    platform::Error error;
    platform::KeyedUnarchiver::unarchivedObjectWithData(input, &error);
    return 0;
}
