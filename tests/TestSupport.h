#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qstest {

// Result of a program run by a test: what it printed and how it ended.
struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

// Runs `program` (a path, or a name found on PATH) with `args`, feeding `input` on stdin, with `environment`
// ("NAME=value" entries) added to the test's own. Started with posix_spawn rather than QProcess: QProcess's fork runs
// code in a child that shares the test's memory, which ThreadSanitizer takes for the test itself starting threads
// after a fork, and stops the test.
inline ProcessResult runProgram(
    const QString &program, const QStringList &args, const QByteArray &input = {}, const QStringList &environment = {})
{
    // A program that exits without reading all its input must not kill the test with SIGPIPE.
    static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    Q_UNUSED(pipeSignalIgnored);
    ProcessResult result;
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

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {in[0], out[1], err[1]})
        close(fd);
    if (spawned != 0) {
        for (const int fd : {in[1], out[0], err[0]})
            close(fd);
        return result;
    }

    // Feed and drain together, so that neither side blocks on a full pipe.
    qsizetype written = 0;
    int inFd = in[1];
    if (input.isEmpty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen || inFd >= 0) {
        pollfd fds[3] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, 120000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, n);
            } else {
                close(fds[i].fd);
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.constData() + written, size_t(input.size() - written));
            if (n > 0)
                written += n;
            if (n <= 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    for (const int fd : {inFd, outOpen ? out[0] : -1, errOpen ? err[0] : -1}) {
        if (fd >= 0)
            close(fd);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// Runs Python 3 (the interpreter CMake found) with `code` as its program,
// feeding `input` on stdin. Used to check our files with programs we did not write.
inline ProcessResult runPython(const QString &code, const QByteArray &input = {}, const QStringList &args = {})
{
    return runProgram(QStringLiteral(QS_PYTHON3), QStringList {QStringLiteral("-c"), code} + args, input);
}

inline QString fixturePath(const QString &name)
{
    return QStringLiteral(QS_FIXTURES_DIR "/") + name;
}

} // namespace qstest
