/*
 * Redirects the configuration directory to a fresh temporary one for a scope and may write a
 * property list there. The constructor reads the old environment before changing it, and the
 * destructor puts it back.
 */
#pragma once

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Deployment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

namespace shelltest {

// While this lives, the deployment holds `values` (none when empty): a deployment.plist in a temporary
// XDG_CONFIG_HOME.
class ScopedDeployment
{
public:
    explicit ScopedDeployment(const QVariantMap &values)
        : m_saved(qgetenv("XDG_CONFIG_HOME"))
        , m_hadValue(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        if (values.isEmpty())
            return;
        QDir(m_config.path()).mkpath(QStringLiteral("quillspinner"));
        // The path is asked for only after the variable has changed, and QFile creates no
        // directories, hence the mkpath first.
        QFile file(platform::Deployment::path());
        if (file.open(QIODevice::WriteOnly))
            file.write(platform::PropertyList::writeXml(values));
    }
    ~ScopedDeployment()
    {
        if (m_hadValue)
            qputenv("XDG_CONFIG_HOME", m_saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    ScopedDeployment(const ScopedDeployment &) = delete;
    ScopedDeployment &operator=(const ScopedDeployment &) = delete;

private:
    QTemporaryDir m_config;
    QByteArray m_saved;
    // Keeps unset apart from set but empty, so the destructor restores either exactly.
    bool m_hadValue;
};

} // namespace shelltest
