#pragma once

#include "tests/TestPaths.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qstest {

// Result of a program run by a test: what it printed and how it ended.
struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // The program was still running at the run's time limit and was killed.
    bool timedOut = false;
    bool ok() const { return exitCode == 0; }
};

// A program started by a test, with pipes to its stdin and stdout (and its stderr, unless it goes to the test's
// own). Started with posix_spawn rather than QProcess: QProcess's fork runs code in a child that shares the test's
// memory, which ThreadSanitizer takes for the test itself starting threads after a fork, and stops the test.
class Program
{
public:
    Program() = default;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    // A program still running when the test lets go of it is killed.
    ~Program()
    {
        if (m_pid > 0)
            kill();
        closeAll();
    }

    // `program` is a path or a name found on PATH; `environment` ("NAME=value") adds to the test's own.
    bool start(
        const QString &program, const QStringList &args, const QStringList &environment = {}, bool captureErrors = true)
    {
        // A program that exits without reading all its input must not kill the test with SIGPIPE.
        static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
        Q_UNUSED(pipeSignalIgnored);
        const auto pointers = [](std::vector<QByteArray> &strings) {
            std::vector<char *> list;
            for (QByteArray &string : strings)
                list.push_back(string.data());
            list.push_back(nullptr);
            return list;
        };
        std::vector<QByteArray> argumentBytes {program.toUtf8()};
        for (const QString &arg : args)
            argumentBytes.push_back(arg.toUtf8());
        std::vector<char *> argv = pointers(argumentBytes);
        std::vector<QByteArray> environmentBytes;
        for (char **entry = environ; *entry; ++entry)
            environmentBytes.emplace_back(*entry);
        for (const QString &entry : environment)
            environmentBytes.push_back(entry.toUtf8());
        std::vector<char *> envp = pointers(environmentBytes);

        int in[2], out[2], err[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0 || (captureErrors && pipe2(err, O_CLOEXEC) != 0)) {
            for (const int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (captureErrors)
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        for (const int fd : {in[0], out[1], err[1]}) {
            if (fd >= 0)
                close(fd);
        }
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        if (spawned != 0) {
            m_pid = -1;
            closeAll();
            return false;
        }
        return true;
    }

    int inputFd() const { return m_in; }
    int outputFd() const { return m_out; }
    int errorFd() const { return m_err; }
    void closeInput() { closeFd(m_in); }
    void closeOutput() { closeFd(m_out); }
    void closeErrors() { closeFd(m_err); }

    // The next line the program prints (without its newline), or nothing when none comes within the time.
    std::optional<QByteArray> readLine(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const qsizetype newline = m_pending.indexOf('\n');
            if (newline >= 0) {
                const QByteArray line = m_pending.left(newline);
                m_pending.remove(0, newline + 1);
                return line;
            }
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (m_out < 0 || left.count() <= 0)
                return std::nullopt;
            pollfd fd = {m_out, POLLIN, 0};
            if (poll(&fd, 1, int(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                closeOutput();
            else
                m_pending.append(buffer, n);
        }
    }

    // The port a local server prints first, as "PORT <n>"; 0 when that does not come within the time.
    int readPort(int timeoutMs = 20000)
    {
        const std::optional<QByteArray> line = readLine(timeoutMs);
        return line && line->startsWith("PORT ") ? line->mid(5).toInt() : 0;
    }

    // Reads lines until one equals `line`; false when it does not come within the time. `seen` gets the lines read.
    bool waitForLine(const QByteArray &line, int timeoutMs, QList<QByteArray> *seen = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const std::optional<QByteArray> next = readLine(int(std::max<qint64>(left.count(), 0)));
            if (!next)
                return false;
            if (seen)
                seen->append(*next);
            if (*next == line)
                return true;
        }
    }

    // Waits for the program to end and gives its exit code (-1 when it did not exit normally).
    int wait()
    {
        if (m_pid <= 0)
            return -1;
        int status = 0;
        const bool ended = waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits at most `timeoutMs` for the program to end: its exit code (-1 when it did not exit normally), or nothing
    // while it still runs.
    std::optional<int> waitFor(int timeoutMs)
    {
        if (m_pid <= 0)
            return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid || ended < 0) {
                m_pid = -1;
                return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            usleep(10000);
        }
    }

    // Sends the running program a signal (SIGTERM, SIGINT, ...).
    bool sendSignal(int number) { return m_pid > 0 && ::kill(m_pid, number) == 0; }

    void kill()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        wait();
    }

private:
    static void closeFd(int &fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    void closeAll()
    {
        closeInput();
        closeOutput();
        closeErrors();
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    QByteArray m_pending;
};

// Runs `program` to its end, feeding `input` on stdin, with `environment` ("NAME=value" entries) added to the
// test's own. With a `timeoutMs`, a program still running then is killed: the result is marked timed out and keeps
// what it printed until then.
inline ProcessResult runProgram(const QString &program, const QStringList &args, const QByteArray &input = {},
    const QStringList &environment = {}, int timeoutMs = -1)
{
    ProcessResult result;
    Program running;
    if (!running.start(program, args, environment))
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const auto left = [&] {
        return int(std::max<qint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count(),
            0));
    };

    // Feed and drain together, so that neither side blocks on a full pipe.
    qsizetype written = 0;
    if (input.isEmpty())
        running.closeInput();
    char buffer[65536];
    while (running.outputFd() >= 0 || running.errorFd() >= 0 || running.inputFd() >= 0) {
        pollfd fds[3]
            = {{running.outputFd(), POLLIN, 0}, {running.errorFd(), POLLIN, 0}, {running.inputFd(), POLLOUT, 0}};
        if (poll(fds, 3, timeoutMs < 0 ? 120000 : std::min(left(), 120000)) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, n);
            else
                i == 0 ? running.closeOutput() : running.closeErrors();
        }
        if (running.inputFd() >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(running.inputFd(), input.constData() + written, size_t(input.size() - written));
            if (n > 0)
                written += n;
            if (n <= 0 || written == input.size())
                running.closeInput();
        }
    }
    if (timeoutMs < 0) {
        result.exitCode = running.wait();
        return result;
    }
    if (const std::optional<int> code = running.waitFor(left())) {
        result.exitCode = *code;
        return result;
    }
    running.kill();
    result.timedOut = true;
    return result;
}

// Runs Python 3 (the interpreter CMake found) with `code` as its program,
// feeding `input` on stdin. Used to check our files with programs we did not write.
inline ProcessResult runPython(const QString &code, const QByteArray &input = {}, const QStringList &args = {})
{
    return runProgram(QStringLiteral(QS_PYTHON3), QStringList {QStringLiteral("-c"), code} + args, input);
}

// A loopback port nobody listens on now, for programs that take no port 0; 0 when none could be had.
inline int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

inline QString fixturePath(const QString &name)
{
    return qstest::sourcePath(QStringLiteral("tests/fixtures/") + name);
}

} // namespace qstest
