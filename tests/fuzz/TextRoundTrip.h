#pragma once

// The oracle of the RTF and flat RTFD fuzz targets: no input may crash the reader, and whatever it reads must
// survive a write and a read with its characters unchanged.
#include "Platform/Foundation/Text/AttributedString.h"

#include <cstdint>
#include <cstdlib>

namespace qsfuzz {

template<typename Reader, typename Writer> int fuzzTextReader(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    platform::Error error;
    const auto read = Reader::read(input, &error);
    if (read) {
        const auto again = Reader::read(Writer::write(*read), &error);
        if (!again || again->string() != read->string())
            std::abort();
    }
    return 0;
}

} // namespace qsfuzz
