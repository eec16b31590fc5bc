#pragma once

#include "Platform/Services/Channel/FramedChannel.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace platform {

// A helper program of ours running as a child process, spoken to over a socket that it finds as descriptor 3.
// Whatever happens inside it (a crash, a hang, memory used up) stays there: the caller waits on the channel with a
// deadline and kills the helper when it fails to answer. Its standard input is empty and its standard output goes
// to our standard error, so it can never write into what this program prints.
class HelperProcess
{
public:
    static constexpr int ChannelDescriptor = 3;

    // Starts `program` (looked for as the modules are, see findModuleProgram); null, with `error` set, when it
    // cannot be started.
    static std::unique_ptr<HelperProcess> start(const QString &program, const QStringList &arguments, QString *error);

    // Closes the channel, gives the helper a moment to leave on its own, then kills it.
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    FramedChannel &channel() { return m_channel; }
    qint64 pid() const { return m_pid; }
    bool hasEnded();
    // Kills it at once; it is reaped when it has ended, at the latest after this object is gone, without waiting.
    void kill();
    // How it ended ("exited with code 1", "killed by signal 11"), waiting up to `wait` for it to end; empty
    // while it still runs.
    QString endReason(std::chrono::milliseconds wait);

private:
    HelperProcess(qint64 pid, int fd);
    // Reaps it when it ended within `wait`.
    bool reap(std::chrono::milliseconds wait);

    qint64 m_pid;
    FramedChannel m_channel;
    bool m_killed = false;
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace platform
