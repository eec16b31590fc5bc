#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

class NetServiceDirectory;

// One TCP connection as a pair of byte streams, used on the thread that made it, whose event loop delivers its
// events. Inline, so that the sockets module needs nothing of the program that loads it.
class ByteStream
{
public:
    struct Events
    {
        std::function<void()> opened;
        std::function<void()> hasBytes;
        // The output side takes more bytes.
        std::function<void()> hasSpace;
        std::function<void(const QString &error)> errorOccurred;
        // The peer closed its side: no more bytes will come.
        std::function<void()> ended;
    };

    virtual ~ByteStream() = default;
    // Events already due are delivered from the event loop, never from inside this call.
    virtual void setEvents(Events events) = 0;
    virtual QByteArray read(qint64 maxSize) = 0;
    // The bytes taken, which may be fewer than given (wait for hasSpace), or -1 on error.
    virtual qint64 write(const QByteArray &data) = 0;
    // No more writes: what was taken still goes out.
    virtual void closeOutput() = 0;
    // Sends what was taken, then closes; no event follows.
    virtual void close() = 0;
    // Closes at once, dropping what was not sent; no event follows.
    virtual void abort() = 0;
    virtual QString peerAddress() const = 0;
};

// An IPv4 listener on all interfaces. Same threading as ByteStream.
class StreamListener
{
public:
    virtual ~StreamListener() = default;
    // Port 0 takes any free port. Answers the port bound, 0 on failure with `error` set.
    virtual quint16 listen(quint16 port, QString *error) = 0;
    virtual void setNewConnection(std::function<void(std::unique_ptr<ByteStream> connection)> accepted) = 0;
};

// What the sockets module makes.
class SocketFactory
{
public:
    virtual ~SocketFactory() = default;
    virtual std::unique_ptr<StreamListener> makeListener() = 0;
    // Connects in the background: `opened` or `errorOccurred` follows.
    virtual std::unique_ptr<ByteStream> connectToHost(const QString &host, quint16 port) = 0;
    // The local network's services through the Avahi daemon, made once and kept by the module; null with `failure`
    // set when the daemon cannot be reached. `defaultName` is published for an empty name. Main thread.
    virtual NetServiceDirectory *serviceDirectory(const QString &defaultName, QString *failure) = 0;
};

// The sockets module, loaded at its first use. Null with `failure` set when it cannot be loaded; the failure is
// logged once. Any thread.
SocketFactory *socketFactory(QString *failure);

// While this lives, socketFactory() loads `module` in place of the sockets module (a missing one shows its failure).
class ScopedSocketModuleForTesting
{
public:
    explicit ScopedSocketModuleForTesting(const QString &module);
    ~ScopedSocketModuleForTesting();
    ScopedSocketModuleForTesting(const ScopedSocketModuleForTesting &) = delete;
    ScopedSocketModuleForTesting &operator=(const ScopedSocketModuleForTesting &) = delete;

private:
    QString m_saved;
};

} // namespace platform

// The sockets module's entry point, looked up by this name: answers the module's factory, which stays with it.
using QsSocketFactoryEntryPoint = platform::SocketFactory *(*)();
#define QS_SOCKET_FACTORY_ENTRY_POINT "qsSocketFactory"
