#include "Platform/Services/System/UrlOpener.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

constexpr char kActivationPrefix = '@';
// Long enough for an x-callback URL carrying a snippet; a peer that sends more is not sending a URL.
constexpr qsizetype kMaximumLineBytes = 4 * 1024 * 1024;
// A listener whose main thread is busy (loading a large library) still answers within this.
constexpr int kDeliveryTimeoutSeconds = 10;
constexpr int kQueryTimeoutMs = 5000;
// How long accepting pauses when the process has no descriptor left even for its reserve.
constexpr int kAcceptPauseMs = 250;

std::atomic<int> g_idleTimeoutMs {0};

int idleTimeoutMs()
{
    const int set = g_idleTimeoutMs.load();
    return set > 0 ? set : UrlOpener::IdleTimeoutMs;
}

Error posixError(UrlOpener::ErrorCode code, const QString &what, int number)
{
    return Error(
        UrlOpener::ErrorDomain, code, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(number))));
}

bool makeFolder(const QByteArray &path, bool create, Error *error)
{
    if (create && mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        Error::set(error,
            posixError(UrlOpener::FolderRefusedError,
                QStringLiteral("Cannot make %1").arg(QString::fromLocal8Bit(path)), errno));
        return false;
    }
    return true;
}

// A folder only this user may enter: anyone else's, or a link, is refused; one of the user's own that others may
// enter is closed to them.
bool checkPrivateFolder(const QByteArray &path, Error *error)
{
    struct stat status;
    const bool ours = lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
    if (ours && (status.st_mode & 07777) != 0700 && chmod(path.constData(), 0700) == 0)
        status.st_mode = (status.st_mode & ~07777) | 0700;
    if (!ours || (status.st_mode & 07777) != 0700) {
        Error::set(error,
            Error(UrlOpener::ErrorDomain, UrlOpener::FolderRefusedError,
                QStringLiteral("%1 is not a folder of this user's own with mode 0700").arg(QFile::decodeName(path))));
        return false;
    }
    return true;
}

QByteArray executableOf(const QByteArray &process)
{
    char target[4096];
    const ssize_t n = readlink("/proc/" + process + "/exe", target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

// The program whose later launches hand over; empty until set: this very program.
QByteArray &launchingProgram()
{
    static QByteArray program;
    return program;
}

// Whether the process is another instance of this very program (or of the one set to launch it).
bool isThisProgram(pid_t pid)
{
    static const QByteArray self = executableOf("self");
    const QByteArray &own = launchingProgram().isEmpty() ? self : launchingProgram();
    return pid > 0 && !own.isEmpty() && executableOf(QByteArray::number(pid)) == own;
}

// Spawns the program with an argument vector (never a shell), so nothing in an argument changes the command.
pid_t spawn(const QStringList &arguments, int *outputFd)
{
    std::vector<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2] = {-1, -1};
    if (outputFd && pipe2(output, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd)
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (outputFd) {
        close(output[1]);
        *outputFd = output[0];
        if (spawned != 0)
            close(output[0]);
    }
    if (spawned != 0) {
        SystemLog::write(QStringLiteral("Cannot start %1: %2")
                             .arg(arguments.constFirst(), QString::fromLocal8Bit(strerror(spawned))));
        return -1;
    }
    return pid;
}

// A URL with a scheme starts with a letter, so no program takes it for an option.
bool isOpenable(const QUrl &url)
{
    return url.isValid() && !url.scheme().isEmpty();
}

// A socket's address. A path too long for one (108 bytes: a deep home folder) is reached through a descriptor of
// its folder, held while the address lives.
class SocketAddress
{
public:
    explicit SocketAddress(const QString &path)
    {
        QByteArray bytes = QFile::encodeName(path);
        if (size_t(bytes.size()) >= sizeof m_address.sun_path) {
            const qsizetype slash = bytes.lastIndexOf('/');
            m_folder = slash > 0 ? open(bytes.left(slash).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
            if (m_folder < 0)
                return;
            bytes = "/proc/self/fd/" + QByteArray::number(m_folder) + bytes.mid(slash);
            if (size_t(bytes.size()) >= sizeof m_address.sun_path)
                return;
        }
        m_address.sun_family = AF_UNIX;
        std::memcpy(m_address.sun_path, bytes.constData(), size_t(bytes.size()));
        m_valid = true;
    }
    ~SocketAddress()
    {
        if (m_folder >= 0)
            close(m_folder);
    }
    SocketAddress(const SocketAddress &) = delete;
    SocketAddress &operator=(const SocketAddress &) = delete;

    bool isValid() const { return m_valid; }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&m_address); }
    static constexpr socklen_t size = sizeof(sockaddr_un);

private:
    sockaddr_un m_address = {};
    int m_folder = -1;
    bool m_valid = false;
};

// Sends one line to the socket `name` and waits for the listener's answer.
bool send(const QString &name, const QByteArray &line)
{
    const QString folder = UrlOpener::socketFolder(false);
    if (folder.isEmpty())
        return false;
    const SocketAddress address(folder + QLatin1Char('/') + name);
    if (!address.isValid())
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const timeval timeout = {kDeliveryTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool taken = false;
    if (connect(fd, address.get(), SocketAddress::size) == 0) {
        qsizetype written = 0;
        while (written < line.size()) {
            const ssize_t n = ::send(fd, line.constData() + written, size_t(line.size() - written), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
        if (written == line.size()) {
            char answer = 0;
            const ssize_t got = recv(fd, &answer, 1, 0);
            // A listener busy past the timeout still reads the line once it is free: it was handed over, and another
            // instance must not start beside it.
            taken = (got == 1 && answer == '\n') || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
    }
    close(fd);
    return taken;
}

struct Connection
{
    int fd = -1;
    // The sender, from the socket's peer credentials.
    pid_t pid = 0;
    bool launch = false;
    std::unique_ptr<QSocketNotifier> notifier;
    // Ends a connection that stays silent.
    std::unique_ptr<QTimer> idle;
    QByteArray received;
};

// The schemes this process listens for, whichever UrlOpener listens: openURL hands their URLs over directly, as a
// connection to this process's own socket from the main thread would wait for itself.
class OwnListeners
{
public:
    static OwnListeners &shared()
    {
        static OwnListeners listeners;
        return listeners;
    }
    void add(const QString &scheme, const std::shared_ptr<UrlOpener::URLHandler> &handler)
    {
        const std::lock_guard lock(m_mutex);
        m_handlers[scheme] = handler;
    }
    void remove(const QString &scheme, const std::shared_ptr<UrlOpener::URLHandler> &handler)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_handlers.find(scheme);
        if (found != m_handlers.end() && found->second == handler)
            m_handlers.erase(found);
    }
    std::shared_ptr<UrlOpener::URLHandler> find(const QString &scheme) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_handlers.find(scheme);
        return found == m_handlers.end() ? nullptr : found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<QString, std::shared_ptr<UrlOpener::URLHandler>> m_handlers;
};

} // namespace

struct UrlOpener::Private
{
    struct Listener
    {
        // The scheme, or the application's own name for the activation socket.
        QString name;
        bool activation = false;
        int fd = -1;
        QByteArray path;
        dev_t device = 0;
        ino_t inode = 0;
        std::unique_ptr<QSocketNotifier> notifier;
        std::shared_ptr<URLHandler> urlHandler;
    };

    Private();
    ~Private();

    std::vector<std::unique_ptr<Listener>> listeners;
    // Oldest first.
    std::vector<std::unique_ptr<Connection>> connections;
    // What all connections have buffered.
    qsizetype bufferedBytes = 0;
    // Held for the moment the process runs out of descriptors: freed, it lets one waiting connection be accepted
    // and closed, so the listening socket stops reporting it over and over.
    int reserveFd = -1;
    std::shared_ptr<URLHandler> urlHandler;
    std::shared_ptr<std::function<void()>> activationHandler;

    bool add(const QString &name, bool activation, Error *error);
    void accept(Listener *listener);
    // Accepts one waiting connection and closes it at once, or pauses accepting when even that fails.
    void shedWaitingConnection(Listener *listener);
    void read(Connection *connection, const Listener *listener);
    void finish(Connection *connection);
    void take(const Listener *listener, const QByteArray &line, const Connection &connection);
    void stop(Listener &listener);
};

bool UrlOpener::Private::add(const QString &name, bool activation, Error *error)
{
    const QString folder = socketFolder(true, error);
    if (folder.isEmpty())
        return false;
    const QString path = folder + QLatin1Char('/') + (activation ? kActivationPrefix + name : name);
    const SocketAddress address(path);
    if (!address.isValid()) {
        Error::set(error, Error(ErrorDomain, SocketError, QStringLiteral("The socket path is too long: %1").arg(path)));
        return false;
    }
    auto listener = std::make_unique<Listener>();
    listener->name = name;
    listener->activation = activation;
    listener->path = QFile::encodeName(path);
    listener->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener->fd < 0) {
        Error::set(error, posixError(SocketError, QStringLiteral("Cannot make a socket"), errno));
        return false;
    }
    const auto bindSocket = [&] { return bind(listener->fd, address.get(), SocketAddress::size) == 0; };
    bool bound = bindSocket();
    if (!bound && errno == EADDRINUSE) {
        // A socket file nobody listens on is left over from an instance that ended without removing it.
        struct stat status;
        const bool isSocket = lstat(listener->path.constData(), &status) == 0 && S_ISSOCK(status.st_mode);
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, address.get(), SocketAddress::size) == 0;
        if (probe >= 0)
            close(probe);
        if (live || !isSocket) {
            close(listener->fd);
            Error::set(error,
                Error(ErrorDomain, live ? ListenerRunningError : SocketError,
                    live ? QStringLiteral("Another process listens on %1").arg(path)
                         : QStringLiteral("%1 is in the way and is not a socket").arg(path)));
            return false;
        }
        unlink(listener->path.constData());
        bound = bindSocket();
    }
    struct stat status;
    if (!bound || ::listen(listener->fd, SOMAXCONN) != 0 || stat(listener->path.constData(), &status) != 0) {
        Error::set(error, posixError(SocketError, QStringLiteral("Cannot listen on %1").arg(path), errno));
        if (bound)
            unlink(listener->path.constData());
        close(listener->fd);
        return false;
    }
    // Removed at the end only while it is still this socket, not a newer instance's.
    listener->device = status.st_dev;
    listener->inode = status.st_ino;
    if (!activation) {
        listener->urlHandler = urlHandler;
        OwnListeners::shared().add(name, urlHandler);
    }
    listener->notifier = std::make_unique<QSocketNotifier>(listener->fd, QSocketNotifier::Read);
    Listener *raw = listener.get();
    QObject::connect(listener->notifier.get(), &QSocketNotifier::activated, [this, raw] { accept(raw); });
    listeners.push_back(std::move(listener));
    return true;
}

UrlOpener::Private::Private()
    : reserveFd(open("/dev/null", O_RDONLY | O_CLOEXEC))
{ }

UrlOpener::Private::~Private()
{
    if (reserveFd >= 0)
        close(reserveFd);
}

void UrlOpener::Private::shedWaitingConnection(Listener *listener)
{
    if (reserveFd >= 0) {
        close(reserveFd);
        const int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            close(fd);
        reserveFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            return;
    }
    // Nothing to free: accepting waits a moment instead of spinning on a socket that stays readable.
    listener->notifier->setEnabled(false);
    QTimer::singleShot(kAcceptPauseMs, listener->notifier.get(),
        [notifier = listener->notifier.get()] { notifier->setEnabled(true); });
}

void UrlOpener::Private::accept(Listener *listener)
{
    for (;;) {
        const int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                SystemLog::write(QStringLiteral("Out of descriptors on the %1 socket: a connection was dropped")
                                     .arg(listener->name));
                shedWaitingConnection(listener);
            }
            return;
        }
        ucred credentials = {};
        socklen_t length = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != geteuid()) {
            SystemLog::write(QStringLiteral("Refused a connection on the %1 socket from user %2")
                                 .arg(listener->name)
                                 .arg(credentials.uid));
            close(fd);
            continue;
        }
        // The oldest waiting connection makes room: a sender that has its line ready is served at once.
        if (connections.size() >= size_t(MaximumPendingConnections)) {
            SystemLog::write(
                QStringLiteral("Too many connections wait on the %1 socket: closed the oldest").arg(listener->name));
            finish(connections.front().get());
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->pid = credentials.pid;
        connection->launch = !listener->activation && isThisProgram(credentials.pid);
        connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        Connection *raw = connection.get();
        QObject::connect(
            connection->notifier.get(), &QSocketNotifier::activated, [this, raw, listener] { read(raw, listener); });
        connection->idle = std::make_unique<QTimer>();
        connection->idle->setSingleShot(true);
        QObject::connect(connection->idle.get(), &QTimer::timeout, [this, raw, listener] {
            SystemLog::write(QStringLiteral("A connection on the %1 socket stayed silent: closed").arg(listener->name));
            finish(raw);
        });
        connection->idle->start(idleTimeoutMs());
        connections.push_back(std::move(connection));
    }
}

void UrlOpener::Private::read(Connection *connection, const Listener *listener)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(connection->fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            SystemLog::write(QStringLiteral("A connection on the %1 socket ended without a line").arg(listener->name));
            finish(connection);
            return;
        }
        // Over the budget, the connection holding most goes: a hand-over's short line still fits.
        while (bufferedBytes + n > MaximumBufferedBytes) {
            Connection *largest
                = std::max_element(connections.begin(), connections.end(), [](const auto &a, const auto &b) {
                      return a->received.size() < b->received.size();
                  })->get();
            SystemLog::write(
                QStringLiteral("Too much unfinished input on the %1 socket: closed a connection").arg(listener->name));
            finish(largest);
            if (largest == connection)
                return;
        }
        const qsizetype searchFrom = connection->received.size();
        connection->received.append(buffer, n);
        bufferedBytes += n;
        connection->idle->start(idleTimeoutMs());
        const qsizetype newline = connection->received.indexOf('\n', searchFrom);
        if (newline >= 0) {
            take(listener, connection->received.left(newline), *connection);
            finish(connection);
            return;
        }
        if (connection->received.size() > kMaximumLineBytes) {
            SystemLog::write(QStringLiteral("Ignored an overlong line on the %1 socket").arg(listener->name));
            finish(connection);
            return;
        }
    }
}

void UrlOpener::Private::take(const Listener *listener, const QByteArray &line, const Connection &connection)
{
    const auto acknowledge = [fd = connection.fd] {
        const char answer = '\n';
        ::send(fd, &answer, 1, MSG_NOSIGNAL);
    };
    if (listener->activation) {
        if (!line.isEmpty()) {
            SystemLog::write(QStringLiteral("Ignored a line that is not empty on the application's socket"));
            return;
        }
        acknowledge();
        DispatchQueue::main().async([handler = activationHandler] { (*handler)(); });
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(line);
    const QUrl url(text, QUrl::StrictMode);
    // The URL's text is left out of the log: it may carry what the user typed.
    if (line.isEmpty() || decoder.hasError() || !url.isValid()
        || url.scheme().compare(listener->name, Qt::CaseInsensitive) != 0) {
        SystemLog::write(QStringLiteral("Ignored a line that is not a %1 URL").arg(listener->name));
        return;
    }
    acknowledge();
    Sender sender;
    sender.pid = connection.pid;
    sender.launch = connection.launch;
    DispatchQueue::main().async([handler = listener->urlHandler, url, sender] { (*handler)(url, sender); });
}

void UrlOpener::Private::finish(Connection *connection)
{
    // The notifier may be running this very call: let Qt delete it once its signal is done.
    connection->notifier->setEnabled(false);
    connection->notifier.release()->deleteLater();
    connection->idle->stop();
    connection->idle.release()->deleteLater();
    bufferedBytes -= connection->received.size();
    close(connection->fd);
    std::erase_if(connections, [connection](const auto &held) { return held.get() == connection; });
}

void UrlOpener::Private::stop(Listener &listener)
{
    listener.notifier.reset();
    if (listener.urlHandler)
        OwnListeners::shared().remove(listener.name, listener.urlHandler);
    struct stat status;
    if (stat(listener.path.constData(), &status) == 0 && status.st_dev == listener.device
        && status.st_ino == listener.inode)
        unlink(listener.path.constData());
    close(listener.fd);
}

UrlOpener::UrlOpener()
    : d(std::make_unique<Private>())
{ }

UrlOpener::~UrlOpener()
{
    for (const auto &connection : d->connections) {
        connection->notifier.reset();
        connection->idle.reset();
        close(connection->fd);
    }
    for (const auto &listener : d->listeners)
        d->stop(*listener);
}

QString UrlOpener::Sender::sourceApplication() const
{
    if (thisProcess)
        return ThisProcessSource;
    return pid > 0 && !launch ? QStringLiteral("pid:%1").arg(pid) : QString();
}

UrlOpener::Sender UrlOpener::Sender::fromSourceApplication(const QString &source)
{
    Sender sender;
    if (source == ThisProcessSource) {
        sender.thisProcess = true;
        sender.pid = QCoreApplication::applicationPid();
    } else if (source.startsWith(QLatin1String("pid:"))) {
        bool ok = false;
        const qint64 pid = source.mid(4).toLongLong(&ok);
        if (ok && pid > 0)
            sender.pid = pid;
    }
    return sender;
}

void UrlOpener::setLaunchingProgramForTesting(const QString &executable)
{
    launchingProgram()
        = executable.isEmpty() ? QByteArray() : QFile::encodeName(QFileInfo(executable).canonicalFilePath());
}

void UrlOpener::setIdleTimeoutForTesting(int milliseconds)
{
    g_idleTimeoutMs.store(milliseconds);
}

int UrlOpener::pendingConnectionCount() const
{
    return int(d->connections.size());
}

qsizetype UrlOpener::bufferedByteCount() const
{
    return d->bufferedBytes;
}

bool UrlOpener::listen(const QStringList &schemes, URLHandler handler, Error *error)
{
    d->urlHandler = std::make_shared<URLHandler>(std::move(handler));
    const size_t before = d->listeners.size();
    for (const QString &scheme : schemes) {
        if (!d->add(scheme.toLower(), false, error)) {
            while (d->listeners.size() > before) {
                d->stop(*d->listeners.back());
                d->listeners.pop_back();
            }
            return false;
        }
    }
    return true;
}

bool UrlOpener::listenForActivation(const QString &applicationName, std::function<void()> handler, Error *error)
{
    d->activationHandler = std::make_shared<std::function<void()>>(std::move(handler));
    return d->add(applicationName, true, error);
}

bool UrlOpener::deliver(const QUrl &url)
{
    if (!isOpenable(url))
        return false;
    return send(url.scheme().toLower(), url.toEncoded() + '\n');
}

bool UrlOpener::activate(const QString &applicationName)
{
    return send(kActivationPrefix + applicationName, QByteArray(1, '\n'));
}

QString UrlOpener::runtimeFolder(bool create, Error *error)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray base = runtime + "/quillspinner";
        return makeFolder(base, create, error) ? QFile::decodeName(base) : QString();
    }
    // A shared temporary folder could hold a folder someone else made first; the home is the user's own.
    const QByteArray home = QFile::encodeName(HomeDirectory::path());
    if (create && !QDir().mkpath(QFile::decodeName(home))) {
        Error::set(error,
            Error(ErrorDomain, FolderRefusedError, QStringLiteral("Cannot make %1").arg(QFile::decodeName(home))));
        return {};
    }
    const QByteArray base = home + "/.runtime";
    if (!makeFolder(base, create, error))
        return {};
    struct stat status;
    if (!create && lstat(base.constData(), &status) != 0)
        return {};
    if (!checkPrivateFolder(base, error))
        return {};
    return QFile::decodeName(base);
}

QString UrlOpener::socketFolder(bool create, Error *error)
{
    const QString base = runtimeFolder(create, error);
    if (base.isEmpty())
        return {};
    const QByteArray folder = QFile::encodeName(base) + "/urls";
    if (!makeFolder(folder, create, error))
        return {};
    return QFile::decodeName(folder);
}

bool UrlOpener::openURL(const QUrl &url)
{
    Sender sender;
    sender.thisProcess = true;
    sender.pid = QCoreApplication::applicationPid();
    return openURL(url, sender);
}

bool UrlOpener::openURL(const QUrl &url, const Sender &sender)
{
    if (!isOpenable(url))
        return false;
    if (const std::shared_ptr<URLHandler> handler = OwnListeners::shared().find(url.scheme().toLower())) {
        DispatchQueue::main().async([handler, url, sender] { (*handler)(url, sender); });
        return true;
    }
    // A running handler takes it at once; xdg-open would start a second instance that hands it over anyway.
    if (deliver(url))
        return true;
    const QString program
        = url.scheme() == QLatin1String("mailto") ? QStringLiteral("xdg-email") : QStringLiteral("xdg-open");
    const pid_t pid = spawn({program, QString::fromUtf8(url.toEncoded())}, nullptr);
    if (pid < 0)
        return false;
    // xdg-open waits for the handler it starts, which may be a browser that runs for hours.
    std::thread([pid, program] {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
            SystemLog::write(QStringLiteral("%1 could not open a URL (status %2)").arg(program).arg(status));
    }).detach();
    return true;
}

bool UrlOpener::canOpenURL(const QUrl &url)
{
    if (!isOpenable(url))
        return false;
    int output = -1;
    const pid_t pid = spawn({QStringLiteral("xdg-mime"), QStringLiteral("query"), QStringLiteral("default"),
                                QStringLiteral("x-scheme-handler/") + url.scheme()},
        &output);
    if (pid < 0)
        return false;
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd = {output, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&fd, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.trimmed().isEmpty();
}

} // namespace platform
