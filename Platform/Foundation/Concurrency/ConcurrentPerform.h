#pragma once

#include <QtGlobal>

#include <functional>

namespace platform {

// Runs work(0) … work(count - 1) side by side and returns when all have run. The calling thread takes part, so
// this makes progress even when every pool thread is busy (it uses threads of its own, not the queues' pool).
// Work items must not throw.
void concurrentPerform(qsizetype count, const std::function<void(qsizetype index)> &work);

} // namespace platform
