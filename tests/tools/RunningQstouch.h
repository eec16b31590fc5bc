#pragma once

// The real application running offscreen on a session bus of the test's own, for tests that talk to it as other
// programs do.

#include "Platform/Services/System/UrlOpener.h"
#include "tests/TestSupport.h"

#include <QString>
#include <QStringList>

#include <unistd.h>

namespace qstest {

// Starts `program` (qstouch) with its errors captured and waits up to a minute until it listens for later
// launches; empty when all went well, else what failed.
inline QString startListeningInstance(
    Program &instance, const QString &program, const QString &busAddress, const QStringList &environment = {})
{
    if (!instance.start(program, {},
            QStringList {
                QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + busAddress}
                + environment,
            true))
        return QStringLiteral("qstouch could not be started");
    for (int i = 0; i < 600; ++i) {
        if (platform::UrlOpener::activate(QStringLiteral("qstouch")))
            return {};
        usleep(100000);
    }
    return QStringLiteral("qstouch did not listen");
}

} // namespace qstest
