#pragma once

#include <atomic>

namespace qstest {

// Counts blocks running at once and remembers the most seen together.
struct OverlapProbe
{
    std::atomic<int> active {0};
    std::atomic<int> most {0};

    void enter()
    {
        const int now = ++active;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) { }
    }
    void leave() { --active; }
};

} // namespace qstest
