// The sockets module: platform::ByteStream and platform::StreamListener on Qt's network library.

#include "AvahiNetServiceDirectory.h"

#include "Platform/Foundation/System/ModuleEntry.h"
#include "Platform/Services/Network/ByteStream.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Bytes taken beyond what the socket has sent: the writer waits for space past this, so that a large body goes
// out over several writes and memory stays bounded.
constexpr qint64 kWriteWindow = 64 * 1024;
// Bytes read ahead of the reader on an accepted connection.
constexpr qint64 kReadWindow = 256 * 1024;
// A closed connection whose peer reads nothing is cut after this.
constexpr int kLingerMs = 30'000;

// Owns one socket and turns its signals into the stream's events. The socket is both sender and
// context of each connection, so detach() can cut them all at once; after that the socket outlives
// the stream only to finish closing.
class QtByteStream final : public platform::ByteStream
{
public:
    explicit QtByteStream(QTcpSocket *socket)
        : m_socket(socket)
    {
        QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] {
            if (m_events.opened)
                m_events.opened();
            spaceMayBeAvailable();
        });
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] {
            if (m_events.hasBytes)
                m_events.hasBytes();
        });
        QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [this] { spaceMayBeAvailable(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { reportEnd(); });
        QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, [this](QAbstractSocket::SocketError error) {
            // A peer that closes is the end of the stream, not a failure.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                // The disconnected signal reports the same end; m_ended lets only the first of the
                // two through.
                reportEnd();
                return;
            }
            if (m_events.errorOccurred)
                m_events.errorOccurred(m_socket->errorString());
        });
    }

    ~QtByteStream() override { abort(); }

    void setEvents(Events events) override
    {
        m_events = std::move(events);
        // Bytes that came before the events were set had nobody to hear their readyRead, so it is
        // sent once more.
        if (m_socket && m_socket->bytesAvailable() > 0)
            // Through the signal, so that a stream gone meanwhile hears nothing.
            QMetaObject::invokeMethod(
                m_socket, [socket = m_socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
    }

    QByteArray read(qint64 maxSize) override { return m_socket ? m_socket->read(maxSize) : QByteArray(); }

    qint64 write(const QByteArray &data) override
    {
        // -1 means the stream takes no more or is not connected; 0 below means full for now, try
        // again at hasSpace.
        if (!m_socket || m_outputClosed || m_socket->state() != QAbstractSocket::ConnectedState)
            return -1;
        // With 60 KiB still unsent, 4 KiB of room is left, so a 10 KiB write takes 4 KiB and
        // returns that count; the caller keeps the rest.
        const qint64 room = kWriteWindow - m_socket->bytesToWrite();
        if (room <= 0)
            return 0;
        return m_socket->write(data.constData(), qMin<qint64>(room, data.size()));
    }

    // Only bars later writes and hasSpace events: bytes already queued still go out and reading
    // goes on.
    void closeOutput() override { m_outputClosed = true; }

    void close() override
    {
        // Detach first: it drops connections whose receiver is the socket, and would take the ones
        // made below with it.
        QTcpSocket *socket = detach();
        if (!socket)
            return;
        // A socket that is not connected will not emit disconnected, so it is deleted here.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            return;
        }
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the timer's context, so the timer lapses if the socket is deleted sooner.
        QTimer::singleShot(kLingerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Queued bytes are sent before the connection closes. This comes last because with nothing
        // queued the disconnected signal may come at once.
        socket->disconnectFromHost();
    }

    // Does nothing after close(), since the socket is already detached; destroying a closed stream
    // therefore leaves its last bytes to go out.
    void abort() override
    {
        if (QTcpSocket *socket = detach()) {
            socket->abort();
            socket->deleteLater();
        }
    }

    QString peerAddress() const override
    {
        if (!m_socket)
            return {};
        const QHostAddress address = m_socket->peerAddress();
        bool isV4 = false;
        // An IPv4 peer seen as an IPv6-mapped address is shown in plain dotted form.
        const quint32 v4 = address.toIPv4Address(&isV4);
        return isV4 ? QHostAddress(v4).toString() : address.toString();
    }

private:
    // Hands the socket over to the caller, who must delete it, and leaves the stream without one.
    // Null on a second call. With the connections gone, no lambda can reach this stream through
    // the socket afterwards.
    QTcpSocket *detach()
    {
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        if (socket)
            QObject::disconnect(socket, nullptr, socket, nullptr);
        return socket;
    }

    void spaceMayBeAvailable()
    {
        // The mirror of the test in write(): below the window there is at least one byte of room,
        // so a writer called from here is not turned away as full.
        if (!m_outputClosed && m_socket && m_socket->bytesToWrite() < kWriteWindow && m_events.hasSpace)
            m_events.hasSpace();
    }

    void reportEnd()
    {
        if (m_ended)
            return;
        m_ended = true;
        if (m_events.ended)
            m_events.ended();
    }

    // Without a parent, so this class alone decides its deletion; null once closed or aborted.
    QTcpSocket *m_socket;
    Events m_events;
    bool m_outputClosed = false;
    bool m_ended = false;
};

class QtStreamListener final : public platform::StreamListener
{
public:
    quint16 listen(quint16 port, QString *error) override
    {
        // Port 0 lets the system choose, and the return value tells which port it was. A return of
        // 0 means failure.
        if (!m_server.listen(QHostAddress::AnyIPv4, port)) {
            if (error)
                *error = m_server.errorString();
            return 0;
        }
        return m_server.serverPort();
    }

    void setNewConnection(std::function<void(std::unique_ptr<platform::ByteStream>)> accepted) override
    {
        // A new handler replaces the old one; otherwise both would compete for the same pending
        // connections.
        QObject::disconnect(&m_server, nullptr, nullptr, nullptr);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, accepted = std::move(accepted)] {
            // Takes the whole queue, including connections that arrived before a handler was set.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The server is the socket's parent by default and would delete it along with the
                // listener, under a stream that still uses it.
                socket->setParent(nullptr);
                // Bytes a reader has not asked for wait in the kernel, not here: a peer cannot fill our memory.
                socket->setReadBufferSize(kReadWindow);
                accepted(std::make_unique<QtByteStream>(socket));
            }
        });
    }

private:
    QTcpServer m_server;
};

class QtSocketFactory final : public platform::SocketFactory
{
public:
    std::unique_ptr<platform::StreamListener> makeListener() override { return std::make_unique<QtStreamListener>(); }

    std::unique_ptr<platform::ByteStream> connectToHost(const QString &host, quint16 port) override
    {
        auto *socket = new QTcpSocket;
        auto stream = std::make_unique<QtByteStream>(socket);
        socket->connectToHost(host, port);
        return stream;
    }

    platform::NetServiceDirectory *serviceDirectory(const QString &defaultName, QString *failure) override
    {
        // Made once and shared. After a failure it stays null, so the next call tries again; after
        // a success later names are ignored.
        if (!m_directory)
            m_directory = AvahiNetServiceDirectory::create(defaultName, failure);
        return m_directory.get();
    }

private:
    std::unique_ptr<AvahiNetServiceDirectory> m_directory;
};

} // namespace

QS_MODULE_ENTRY_POINT platform::SocketFactory *qsSocketFactory()
{
    // Built at the first call and kept by the module: callers must not delete it.
    static QtSocketFactory factory;
    return &factory;
}
