#pragma once

#include <functional>

#include <QByteArray>
#include <sys/types.h>

#include <chrono>

namespace platform {

// Whole messages over a stream socket shared with another process: each a 4-byte length and its bytes. Every wait
// ends at a deadline, so a peer that stops answering cannot hold the caller, and a peer that is gone is an answer,
// not a signal (no SIGPIPE). Used by one thread at a time.
class FramedChannel
{
public:
    using Deadline = std::chrono::steady_clock::time_point;
    static constexpr Deadline NoDeadline = Deadline::max();
    // Larger messages are refused either way: a peer cannot make the other side allocate without bound.
    static constexpr qint64 MaxMessageSize = qint64(256) << 20;

    enum class Status { Ok, Closed, TimedOut, Invalid };

    // Takes `fd` (a connected stream socket) and closes it with the channel.
    explicit FramedChannel(int fd);
    ~FramedChannel();
    FramedChannel(const FramedChannel &) = delete;
    FramedChannel &operator=(const FramedChannel &) = delete;

    Status send(const QByteArray &message, Deadline deadline = NoDeadline);
    Status receive(QByteArray *message, Deadline deadline = NoDeadline);
    int descriptor() const { return m_fd; }

private:
    Status write(const char *data, qint64 size, Deadline deadline);
    Status read(char *data, qint64 size, Deadline deadline);
    // Moves `size` bytes with `step` (bytes moved, or -1 and errno), waiting for `events` when the socket is busy.
    Status transfer(
        qint64 size, short events, Deadline deadline, const std::function<ssize_t(qint64 done, qint64 left)> &step);
    // Waits until the socket is ready for `events`; false when the deadline came first.
    bool wait(short events, Deadline deadline);

    int m_fd;
};

} // namespace platform
