#pragma once

// A server on 127.0.0.1 found through an in-process directory, the notifications it posts, and the Python peer.

#include "tests/TestPaths.h"
#include "tests/TestSupport.h"

#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Network/ByteStream.h"
#include "Platform/Services/Network/InProcessNetServiceDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtEndian>

#include <future>

#include <gtest/gtest.h>

namespace qsnearby {

// Runs the event loop until `done` answers true; false when `timeoutMs` passed first.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Fixes the clock; the fixture's end puts the real one back.
inline void fixClock()
{
    platform::Clock::setNowForTesting(QDateTime::fromSecsSinceEpoch(1'767'268'800, QTimeZone::utc()));
}

// Moves the fixed clock on a second at a time until `done` answers true, at most `maxSeconds`.
inline bool advanceUntil(const std::function<bool()> &done, int maxSeconds)
{
    for (int i = 0; i < maxSeconds && !done(); ++i) {
        platform::Clock::advanceForTesting(std::chrono::seconds(1));
        waitUntil([] { return false; }, 5);
    }
    return waitUntil(done, 2000);
}

inline QByteArray frame(const QByteArray &body)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), bytes.data());
    return bytes + body;
}

inline QString peerScript()
{
    return qstest::sourcePath(QStringLiteral("tests/tools/nearby_peer.py"));
}

// Sends `chunks` to the port as a raw peer and answers what came back: "reply" (hex) and "decoded" (a group list).
// The event loop turns meanwhile, so that the server in this process answers.
inline QJsonObject sendRaw(quint16 port, const QList<QByteArray> &chunks, double pause = 0, bool shutdown = false)
{
    QJsonArray hex;
    for (const QByteArray &chunk : chunks)
        hex.append(QString::fromLatin1(chunk.toHex()));
    const QByteArray input = QJsonDocument(
        QJsonObject {{QStringLiteral("chunks"), hex}, {QStringLiteral("pause"), pause},
            {QStringLiteral("shutdown"),
                shutdown}}).toJson();
    auto running = std::async(std::launch::async, [port, input] {
        return qstest::runProgram(
            QStringLiteral(QS_PYTHON3), {peerScript(), QStringLiteral("client"), QString::number(port)}, input);
    });
    waitUntil([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
    const qstest::ProcessResult result = running.get();
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return QJsonDocument::fromJson(result.out).object();
}

// Records the server's three notifications.
class PostedNotifications
{
public:
    PostedNotifications()
    {
        for (const QString &name : {VLQSBonjourRequestGroupNotification, VLQSBonjourGroupReceivedNotification,
                 VLQSBonjourGroupDeniedNotification})
            m_tokens.append(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification &note) { posted.append(note); }));
    }
    ~PostedNotifications()
    {
        for (const auto token : std::as_const(m_tokens))
            platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    QStringList names() const
    {
        QStringList list;
        for (const auto &note : posted)
            list.append(note.name);
        return list;
    }
    QList<platform::Notification> posted;

private:
    QList<platform::NotificationCenter::Token> m_tokens;
};

class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override { platform::NetServiceDirectory::setCurrent(&directory); }
    void TearDown() override
    {
        VLQSBonjourServer::resetForTesting();
        // What the stop queued runs before the directory goes.
        waitUntil([] { return false; }, 50);
        platform::NetServiceDirectory::setCurrent(nullptr);
        platform::Clock::setNowForTesting(QDateTime());
    }

    std::shared_ptr<VLQSBonjourServer> startServer()
    {
        auto server = VLQSBonjourServer::bonjourServer();
        server->startListening(this);
        EXPECT_TRUE(waitUntil([&] { return server->didPublish(); }));
        return server;
    }

    static void setSharing(bool on)
    {
        platform::UserDefaults::standardUserDefaults().setBool(on, QStringLiteral("BonjourSendEnabled"));
    }

    platform::InProcessNetServiceDirectory directory;
    PostedNotifications notes;
};

} // namespace qsnearby
