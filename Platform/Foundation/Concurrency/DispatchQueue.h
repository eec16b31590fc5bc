#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class DispatchQueueState;

// A queue of blocks. A serial queue runs its blocks one at a time in order; a
// concurrent queue runs plain blocks side by side and a barrier block alone,
// after every block queued before it and before any queued after it. Blocks run
// on the threads of a shared pool; `sync` runs its block on the calling thread
// once the queue lets it in. The main queue runs its blocks on the thread of the
// QCoreApplication, in order.
//
// A DispatchQueue is a handle: copies refer to the same queue, and a queue lives
// as long as a handle or a queued block refers to it.
//
// `sync` or `barrierSync` onto a queue the calling thread is already running on
// (directly, or further out through nested `sync` calls) would wait for itself.
// It is reported as a programming error and the block runs at once on the calling
// thread, which already holds the queue, except for a barrier asked for from a
// plain block of a concurrent queue: that block cannot have the queue to itself,
// so it is not run.
class DispatchQueue
{
public:
    using Block = std::function<void()>;

    DispatchQueue() = default; // no queue

    static DispatchQueue serial(const QString &label);
    static DispatchQueue concurrent(const QString &label);
    static DispatchQueue main();

    // The queue whose block is running on this thread (the innermost `sync`),
    // the main queue on the application thread outside any block, otherwise no queue.
    static DispatchQueue current();

    // The value stored under `key` on the current queue; empty off any queue.
    static std::shared_ptr<void> getSpecific(const void *key);

    bool isValid() const { return d != nullptr; }
    explicit operator bool() const { return isValid(); }
    bool operator==(const DispatchQueue &other) const { return d == other.d; }

    QString label() const;
    bool isConcurrent() const;
    bool isMain() const;

    void async(Block block) const;
    void sync(const Block &block) const;
    void barrierAsync(Block block) const;
    void barrierSync(const Block &block) const;
    // Queues the block no earlier than `delay` from now (a fixed Clock's now in tests).
    void after(std::chrono::nanoseconds delay, Block block) const;

    // A value kept on this queue under a key; an empty value removes it. A queue that
    // stores a handle to itself this way keeps itself alive: store a non-owning pointer.
    void setSpecific(const void *key, std::shared_ptr<void> value) const;
    std::shared_ptr<void> specific(const void *key) const;

private:
    explicit DispatchQueue(std::shared_ptr<DispatchQueueState> state);

    std::shared_ptr<DispatchQueueState> d;
};

} // namespace platform
