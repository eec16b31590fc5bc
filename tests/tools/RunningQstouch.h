#pragma once

// The real application running offscreen on a session bus of the test's own, for tests that talk to it as other
// programs do.

#include "Platform/Services/System/UrlOpener.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace qstest {

// Starts `program` (qstouch) with its errors captured and waits up to a minute until it listens for later
// launches; empty when all went well, else what failed.
inline QString startListeningInstance(Program &instance, const QString &program, const QString &busAddress,
    const QStringList &environment = {}, const QStringList &arguments = {})
{
    if (!instance.start(program, arguments,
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

#ifdef QS_SETTINGS_PEER
// Writes a library at `package` (a package, or a single file when it ends in .quillspinner) as another process
// would (settings_peer): `groups` groups of `snippets` snippets, snippet 0 of group 0 holding `first` when given.
// `scratch` is the writer's own home. Empty when all went well, else what failed.
inline QString writeLibrary(
    const QString &package, const QString &scratch, int groups, int snippets, const QString &first = QString())
{
    if (!QDir().mkpath(QFileInfo(package).path()))
        return QStringLiteral("cannot make the settings folder");
    QStringList args {QStringLiteral("replace"), package, QString::number(groups), QString::number(snippets)};
    if (!first.isNull())
        args.append(first);
    // A program's environment adds to the test's own and cannot replace it: set it here.
    const ScopedEnvironment writerHome({{"QUILLSPINNER_HOME", scratch.toUtf8()}});
    const ProcessResult written = runProgram(QStringLiteral(QS_SETTINGS_PEER), args);
    return written.ok() ? QString() : QStringLiteral("settings_peer failed: ") + QString::fromUtf8(written.err);
}
#endif

} // namespace qstest
