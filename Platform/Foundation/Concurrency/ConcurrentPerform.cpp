/*
 * Shares out the indices through one atomic counter, which the caller and its helper threads draw
 * from until it reaches count.
 */
#include "Platform/Foundation/Concurrency/ConcurrentPerform.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace platform {

void concurrentPerform(qsizetype count, const std::function<void(qsizetype index)> &work)
{
    if (count <= 0)
        return;
    std::atomic<qsizetype> next {0};
    const auto drain = [&] {
        for (qsizetype index = next.fetch_add(1, std::memory_order_relaxed); index < count;
             index = next.fetch_add(1, std::memory_order_relaxed))
            work(index);
    };
    // The caller is a worker too, hence the minus one: count 3 on 8 cores gives 2 helpers, count 1
    // gives none.
    const qsizetype helpers = std::min<qsizetype>(count, std::max(1u, std::thread::hardware_concurrency())) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(helpers));
    for (qsizetype i = 0; i < helpers; ++i)
        threads.emplace_back(drain);
    drain();
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace platform
