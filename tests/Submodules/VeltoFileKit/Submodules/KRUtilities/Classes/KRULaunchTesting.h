#pragma once

#include "tests/ScopedDeployment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace krutest {

// The deployment's web host is `host` (none when empty) while this lives.
class ScopedWebHost : public qstest::ScopedDeployment
{
public:
    explicit ScopedWebHost(const QString &host)
        : ScopedDeployment(host.isEmpty() ? QVariantMap() : QVariantMap {{QStringLiteral("WebHost"), host}})
    { }
};

} // namespace krutest
