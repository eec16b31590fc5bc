/*
 * Starts a helper with one end of a socket pair as its descriptor 3 and keeps the other end for
 * the channel. From then on the process has to be waited for once: hasEnded(), kill(), endReason()
 * and the destructor go through reap(), which records the exit status and sets m_reaped. Once that
 * is set, the process id is not used for signals or waiting again, since the system may have given
 * it to another process.
 */
#include "Platform/Services/System/HelperProcess.h"

#include "Platform/Foundation/System/ModuleLoader.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform {

std::unique_ptr<HelperProcess> HelperProcess::start(
    const QString &program, const QStringList &arguments, QString *error)
{
    QString reasons;
    const QString path = findModuleProgram(program, &reasons);
    if (path.isEmpty()) {
        *error = reasons;
        return nullptr;
    }
    int ends[2];
    // Close-on-exec, so that no other child started meanwhile keeps the helper's end open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = QStringLiteral("%1 cannot be started: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    int childEnd = ends[1];
    if (childEnd == ChannelDescriptor) {
        // dup2 onto itself would keep close-on-exec.
        childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, ChannelDescriptor + 1);
        ::close(ends[1]);
    }

    const QByteArray file = QFile::encodeName(path);
    // argv points into these byte arrays, so they must outlive the spawn.
    std::vector<QByteArray> argumentBytes {file};
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child carries these out in order. The copy made by dup2 loses close-on-exec and so
    // survives into the helper, while the original closes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childEnd, ChannelDescriptor);
    pid_t pid = 0;
    const int failure = ::posix_spawn(&pid, file.constData(), &actions, nullptr, argv.data(), environ);
    // The child's end is closed here too; kept open, it would hide the helper's exit from a reader
    // of the channel.
    posix_spawn_file_actions_destroy(&actions);
    ::close(childEnd);
    // posix_spawn returns the error number instead of setting errno.
    if (failure != 0) {
        ::close(ends[0]);
        *error = QStringLiteral("%1 cannot be started: %2").arg(path, QString::fromLocal8Bit(std::strerror(failure)));
        return nullptr;
    }
    return std::unique_ptr<HelperProcess>(new HelperProcess(pid, ends[0]));
}

HelperProcess::HelperProcess(qint64 pid, int fd)
    : m_pid(pid)
    , m_channel(fd)
{ }

HelperProcess::~HelperProcess()
{
    if (m_reaped)
        return;
    // A helper already sent SIGKILL gets no second of grace.
    if (!m_killed) {
        // The helper leaves when its channel closes; one that does not is killed.
        ::shutdown(m_channel.descriptor(), SHUT_RDWR);
        if (reap(std::chrono::seconds(1)))
            return;
        kill();
        if (m_reaped)
            return;
    }
    // Taking down a large address space takes a while: the caller does not wait for it.
    std::thread([pid = pid_t(m_pid)] {
        // The thread has its own copy of the id, as the object may be gone by now.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
}

bool HelperProcess::hasEnded()
{
    return reap(std::chrono::milliseconds(0));
}

void HelperProcess::kill()
{
    if (m_reaped)
        return;
    ::kill(pid_t(m_pid), SIGKILL);
    m_killed = true;
    reap(std::chrono::milliseconds(0));
}

QString HelperProcess::endReason(std::chrono::milliseconds wait)
{
    if (!reap(wait))
        return QString();
    if (WIFSIGNALED(m_status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(m_status));
    return QStringLiteral("exited with code %1").arg(WEXITSTATUS(m_status));
}

bool HelperProcess::reap(std::chrono::milliseconds wait)
{
    if (m_reaped)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A process descriptor wakes us when the helper ends; without one, look again every few milliseconds.
    const int processFd = int(::syscall(SYS_pidfd_open, pid_t(m_pid), 0));
    // Waiting comes before the deadline check, so a wait of 0 still looks once.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_t(m_pid), &status, WNOHANG);
        // ECHILD means there is no such child left to wait for; it counts as ended, with status 0.
        if (done == pid_t(m_pid) || (done < 0 && errno == ECHILD)) {
            m_status = status;
            m_reaped = true;
            break;
        }
        // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would make poll() return at
        // once and spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (processFd >= 0) {
            pollfd entry {processFd, POLLIN, 0};
            ::poll(&entry, 1, int(left.count()));
        } else {
            // With 12 ms left it sleeps about 5, 5 and 2.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
    if (processFd >= 0)
        ::close(processFd);
    return m_reaped;
}

} // namespace platform
