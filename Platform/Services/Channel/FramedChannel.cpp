/*
 * Sends and receives length-prefixed messages on a non-blocking socket. Both directions run
 * through transfer(), which repeats a partial send or recv until all bytes have moved and calls
 * wait() when the socket is busy. Header and body share one deadline, so a message cannot take
 * twice the time allowed.
 */
#include "Platform/Services/Channel/FramedChannel.h"

#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// Non-blocking mode makes a busy socket return EAGAIN, so the only waiting is in poll, where the
// deadline applies.
FramedChannel::FramedChannel(int fd)
    : m_fd(fd)
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

FramedChannel::~FramedChannel()
{
    ::close(m_fd);
}

FramedChannel::Status FramedChannel::send(const QByteArray &message, Deadline deadline)
{
    // Checked before the header goes out, so a refused message leaves the stream untouched.
    if (message.size() > MaxMessageSize)
        return Status::Invalid;
    char header[4];
    qToBigEndian<quint32>(quint32(message.size()), header);
    const Status status = write(header, sizeof header, deadline);
    return status == Status::Ok ? write(message.constData(), message.size(), deadline) : status;
}

FramedChannel::Status FramedChannel::receive(QByteArray *message, Deadline deadline)
{
    char header[4];
    if (const Status status = read(header, sizeof header, deadline); status != Status::Ok)
        return status;
    const quint32 size = qFromBigEndian<quint32>(header);
    if (size > MaxMessageSize)
        return Status::Invalid;
    message->resize(qsizetype(size));
    return read(message->data(), size, deadline);
}

FramedChannel::Status FramedChannel::write(const char *data, qint64 size, Deadline deadline)
{
    return transfer(size, POLLOUT, deadline,
        [&](qint64 done, qint64 left) { return ::send(m_fd, data + done, size_t(left), MSG_NOSIGNAL); });
}

FramedChannel::Status FramedChannel::read(char *data, qint64 size, Deadline deadline)
{
    return transfer(
        size, POLLIN, deadline, [&](qint64 done, qint64 left) { return ::recv(m_fd, data + done, size_t(left), 0); });
}

FramedChannel::Status FramedChannel::transfer(
    qint64 size, short events, Deadline deadline, const std::function<ssize_t(qint64 done, qint64 left)> &step)
{
    qint64 done = 0;
    // A size of 0 never enters the loop: an empty message is Ok, while a recv of 0 bytes inside it
    // means the peer closed.
    while (done < size) {
        const ssize_t moved = step(done, size - done);
        if (moved > 0) {
            done += moved;
        } else if (moved < 0 && errno == EINTR) {
            continue;
        } else if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait(events, deadline))
                return Status::TimedOut;
        } else {
            return Status::Closed;
        }
    }
    return Status::Ok;
}

bool FramedChannel::wait(short events, Deadline deadline)
{
    for (;;) {
        int timeoutMs = -1;
        if (deadline != NoDeadline) {
            // Rounding up turns 0.4 ms left into 1 ms; rounding down would give 0 and report a
            // timeout early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // The cap keeps the value within int; a longer wait goes round the loop again.
            timeoutMs = int(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        }
        pollfd entry {m_fd, events, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        // A hung-up or failed socket is ready too: the next call says so.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;
    }
}

} // namespace platform
