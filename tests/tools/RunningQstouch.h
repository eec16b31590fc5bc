#pragma once

// The real application running offscreen on a session bus of the test's own, for tests that talk to it as other
// programs do.

#include "Platform/Services/System/UrlOpener.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <fcntl.h>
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

// Starts `program` (sdk_host) with `arguments` offscreen, in its own `home`, on the test's bus, and waits up to a
// minute until it is ready; empty when all went well, else what failed.
inline QString startSdkHost(Program &host, const QString &program, const QStringList &arguments, const QString &home,
    const QString &busAddress, const QStringList &environment = {})
{
    // A program's environment adds to the test's own and cannot replace it: set it here.
    const ScopedEnvironment hostHome({{"QUILLSPINNER_HOME", home.toUtf8()}});
    if (!host.start(program, arguments,
            QStringList {
                QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + busAddress}
                + environment,
            false))
        return QStringLiteral("the host could not be started");
    return host.waitForLine("ready", 60000) ? QString() : QStringLiteral("the host did not get ready");
}

// What `program` wrote to its standard error so far, added to `errors`, read without waiting: call it while waiting
// on the program too, as a full pipe would stall its logging. Answers `errors`.
inline const QByteArray &readErrorsSoFar(Program &program, QByteArray &errors)
{
    const int fd = program.errorFd();
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        errors.append(buffer, n);
    return errors;
}

// The next line `program` prints that is a JSON object with `key`, calling `meanwhile` between reads; empty when
// none came within the time.
inline QJsonObject jsonLineWith(
    Program &program, const QString &key, int timeoutMs, const std::function<void()> &meanwhile = {})
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (meanwhile)
            meanwhile();
        const std::optional<QByteArray> line = program.readLine(50);
        if (!line)
            continue;
        const QJsonObject object = QJsonDocument::fromJson(*line).object();
        if (object.contains(key))
            return object;
    }
    return {};
}

// Writes `line` to `program`'s input and answers its next JSON line with `key`, as jsonLineWith.
inline QJsonObject jsonCommand(Program &program, const QByteArray &line, const QString &key, int timeoutMs,
    const std::function<void()> &meanwhile = {})
{
    const QByteArray sent = line + '\n';
    if (::write(program.inputFd(), sent.constData(), size_t(sent.size())) != sent.size())
        return {};
    return jsonLineWith(program, key, timeoutMs, meanwhile);
}

// Marks the first launch's introduction as seen in the application's defaults under `home`, as a later launch finds
// them: its screen would stand over the forms that tests wait for. `startLocation`, when given, is the screen the
// last session left ("GroupView": a phone starts on the group list, not the notes). Empty when all went well, else
// what failed.
inline QString skipIntroduction(const QString &home, const QString &startLocation = {})
{
    const QString folder = QDir(home).filePath(QStringLiteral("Library/Preferences"));
    QFile file(QDir(folder).filePath(QStringLiteral("com.veltoworks.qstouch.plist")));
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the defaults under ") + home;
    // The group list's first-launch alerts count as seen too.
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>introFirstLaunch</key>\n\t<true/>\n"
               "\t<key>firstLaunchGroups</key>\n\t<string>shown</string>\n"
               "\t<key>checked_for_quillSpinner</key>\n\t<string>none</string>\n"
               "\t<key>secondLaunch</key>\n\t<string>done</string>\n");
    if (!startLocation.isEmpty())
        file.write("\t<key>startLocation</key>\n\t<string>" + startLocation.toHtmlEscaped().toUtf8() + "</string>\n");
    file.write("</dict>\n</plist>\n");
    return {};
}

// For programs that start the browser engine under the sanitizers, set around their start: the engine's own
// settings (as tests/Browser gives its programs) with the desktop's leak suppressions, the file written into
// `folder`. Empty when the file cannot be written.
inline QList<std::pair<QByteArray, QByteArray>> engineSanitizerEnvironment(const QString &folder)
{
    const QString suppressions = QDir(folder).filePath(QStringLiteral("engine-lsan.supp"));
    QFile combined(suppressions);
    if (!combined.open(QIODevice::WriteOnly))
        return {};
    for (const QString &part : {qstest::sourcePath(QStringLiteral("tests/Browser/lsan.supp")),
             qstest::sourcePath(QStringLiteral("tests/lsan-desktop.supp"))}) {
        QFile file(part);
        if (!file.open(QIODevice::ReadOnly) || combined.write(file.readAll() + '\n') < 0)
            return {};
    }
    return {{"LSAN_OPTIONS", "suppressions=" + suppressions.toUtf8()}, {"ASAN_OPTIONS", "new_delete_type_mismatch=0"}};
}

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
    const ProcessResult written = runProgram(qstest::programPath(QStringLiteral("settings_peer")), args);
    return written.ok() ? QString() : QStringLiteral("settings_peer failed: ") + QString::fromUtf8(written.err);
}

} // namespace qstest
