#pragma once

#include "Platform/Foundation/System/Deployment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace krutest {

// The deployment's web host is `host` (none when empty) while this lives: a deployment.plist in a temporary
// XDG_CONFIG_HOME.
class ScopedWebHost
{
public:
    explicit ScopedWebHost(const QString &host)
        : m_saved(qgetenv("XDG_CONFIG_HOME"))
        , m_hadValue(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        if (host.isEmpty())
            return;
        QDir(m_config.path()).mkpath(QStringLiteral("quillspinner"));
        QFile file(platform::Deployment::path());
        if (file.open(QIODevice::WriteOnly))
            file.write(
                QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict><key>WebHost</key><string>%1</string></dict></plist>\n")
                    .arg(host.toHtmlEscaped())
                    .toUtf8());
    }
    ~ScopedWebHost()
    {
        if (m_hadValue)
            qputenv("XDG_CONFIG_HOME", m_saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    ScopedWebHost(const ScopedWebHost &) = delete;
    ScopedWebHost &operator=(const ScopedWebHost &) = delete;

    QString configHome() const { return m_config.path(); }

private:
    QTemporaryDir m_config;
    QByteArray m_saved;
    bool m_hadValue;
};

} // namespace krutest
