#pragma once

#include "tests/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

namespace qstest {

// A stand-in of a service's HTTP API (a Python program of tests/tools/standins) on 127.0.0.1, driven through its
// commands on stdin. Stopped with the object.
class ServiceStandin
{
public:
    // `script` is the stand-in's file name; `tls` serves https with a certificate for 127.0.0.1 made here;
    // `python` runs it (Debian's own for stand-ins on Debian's Python packages).
    bool start(const QString &script, bool tls = false, const QString &python = QStringLiteral(QS_PYTHON3))
    {
        QStringList args {sourcePath(QStringLiteral("tests/tools/standins/") + script)};
        if (tls) {
            m_certificate = m_dir.filePath(QStringLiteral("cert.pem"));
            const QString key = m_dir.filePath(QStringLiteral("key.pem"));
            const ProcessResult made = runProgram(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), m_certificate,
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1")});
            if (made.exitCode != 0)
                return false;
            args << QStringLiteral("--tls") << m_certificate << key;
        }
        m_tls = tls;
        if (!m_program.start(python, args))
            return false;
        m_port = m_program.readPort();
        return m_port > 0;
    }

    // The stand-in's answer to a command; an empty object with "error" when it failed.
    QJsonObject command(const QJsonObject &request)
    {
        const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        if (::write(m_program.inputFd(), line.constData(), size_t(line.size())) != line.size())
            return {{QStringLiteral("error"), QStringLiteral("stand-in gone")}};
        const std::optional<QByteArray> answer = m_program.readLine(20000);
        if (!answer || !answer->startsWith("OK "))
            return {{QStringLiteral("error"), QString::fromUtf8(answer.value_or("no answer"))}};
        return QJsonDocument::fromJson(answer->mid(3)).object();
    }

    // The paths asked for so far, in order.
    QStringList requestedPaths()
    {
        QStringList paths;
        for (const QJsonValue &request :
            command({{QStringLiteral("op"), QStringLiteral("requests")}}).value(QStringLiteral("requests")).toArray())
            paths << request.toObject().value(QStringLiteral("path")).toString();
        return paths;
    }

    QString base() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_port);
    }
    int port() const { return m_port; }
    QByteArray certificate() const
    {
        QFile file(m_certificate);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_certificate;
    bool m_tls = false;
    Program m_program;
    int m_port = 0;
};

} // namespace qstest
