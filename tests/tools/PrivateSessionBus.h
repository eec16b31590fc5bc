#pragma once

#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <optional>

namespace qstest {

// A session bus of the test's own, so that nothing else on the machine sends or hears its messages. Its
// configuration activates no services: only programs the test starts answer on it.
class PrivateSessionBus
{
public:
    // The bus address, empty when the daemon could not be started (install dbus-daemon: scripts/install-deps).
    QString start()
    {
        if (!m_folder.isValid())
            return {};
        const QString config = m_folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // Without a DOCTYPE line: moc, which reads this header too, takes the "//" of its address for a comment.
        file.write(QStringLiteral("<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:path=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(m_folder.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        if (!m_daemon.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")}))
            return {};
        const std::optional<QByteArray> line = m_daemon.readLine(10000);
        return line ? QString::fromUtf8(*line).trimmed() : QString();
    }

    // An address where no bus listens.
    QString nowhere() const { return QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("no-bus")); }

private:
    QTemporaryDir m_folder;
    Program m_daemon;
};

// The recording notification service of tests/tools, on a given bus.
class RecordingNotificationService
{
public:
    // `capabilities` as the service reports them, comma-separated.
    bool start(const QString &busAddress, const QString &capabilities = QStringLiteral("actions,body"))
    {
        return m_program.start(qstest::programPath(QStringLiteral("notification_service")), {capabilities},
                   {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + busAddress}, false)
            && m_program.waitForLine("ready", 10000);
    }

    // The next call the service took with this method, serving the test's own events while it waits.
    // Calls of other methods read meanwhile are kept for later.
    std::optional<QJsonObject> nextCall(const QString &method, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (qsizetype i = 0; i < m_unclaimed.size(); ++i) {
                if (m_unclaimed[i].value(QStringLiteral("method")).toString() == method)
                    return m_unclaimed.takeAt(i);
            }
            if (deadline.hasExpired())
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (const std::optional<QByteArray> line = m_program.readLine(10))
                m_unclaimed.append(QJsonDocument::fromJson(*line).object());
        }
    }

    // The service emits ActionInvoked(id, action).
    void invoke(qint64 id, const QString &action) { command(QStringLiteral("invoke %1 %2").arg(id).arg(action)); }
    // The service emits NotificationClosed(id, reason), as when the user dismisses it.
    void closed(qint64 id, uint reason = 2) { command(QStringLiteral("closed %1 %2").arg(id).arg(reason)); }

private:
    void command(const QString &line)
    {
        const QByteArray bytes = line.toUtf8() + '\n';
        (void)!::write(m_program.inputFd(), bytes.constData(), size_t(bytes.size()));
    }

    Program m_program;
    QList<QJsonObject> m_unclaimed;
};

} // namespace qstest
