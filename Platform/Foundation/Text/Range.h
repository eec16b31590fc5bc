#pragma once

#include <QtGlobal>

#include <algorithm>
#include <limits>

namespace platform {

// A span of UTF-16 code units: where it starts and how many it covers.
struct Range
{
    static constexpr qsizetype NotFound = std::numeric_limits<qsizetype>::max();

    qsizetype location = NotFound;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool contains(qsizetype index) const { return index >= location && index < end(); }
    bool operator==(const Range &) const = default;

    // The overlap of two ranges; an empty range at the later start when they do not meet.
    Range intersection(const Range &other) const
    {
        const qsizetype start = std::max(location, other.location);
        const qsizetype stop = std::min(end(), other.end());
        return stop > start ? Range {start, stop - start} : Range {start, 0};
    }
};

} // namespace platform
