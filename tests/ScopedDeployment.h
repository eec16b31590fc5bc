#pragma once

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Deployment.h"
#include "tests/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

namespace qstest {

// While this lives, the deployment holds `values` (no file when empty): a deployment.plist in a temporary
// XDG_CONFIG_HOME.
class ScopedDeployment
{
public:
    explicit ScopedDeployment(const QVariantMap &values)
        : m_environment({{"XDG_CONFIG_HOME", m_config.path().toUtf8()}})
    {
        if (values.isEmpty())
            return;
        QDir(m_config.path()).mkpath(QStringLiteral("quillspinner"));
        QFile file(platform::Deployment::path());
        if (file.open(QIODevice::WriteOnly))
            file.write(platform::PropertyList::writeXml(values));
    }

    QString configHome() const { return m_config.path(); }

private:
    QTemporaryDir m_config;
    ScopedEnvironment m_environment;
};

} // namespace qstest
