#pragma once

#include "tests/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace qstest {

// A desktop of the test's own for xdg-utils: fresh HOME, XDG data, config and runtime folders, any DISPLAY, and no
// desktop named, so xdg-open, xdg-email and xdg-mime take their generic path and read only what the test installs.
// Set in the test's own environment (its programs inherit it) and put back when it ends.
class DesktopSession
{
public:
    DesktopSession()
    {
        set("HOME", m_root.filePath(QStringLiteral("home")));
        set("XDG_DATA_HOME", m_root.filePath(QStringLiteral("data")));
        set("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")));
        set("XDG_RUNTIME_DIR", m_root.filePath(QStringLiteral("runtime")));
        // Nothing from the machine's own applications folders.
        set("XDG_DATA_DIRS", m_root.filePath(QStringLiteral("system")));
        set("XDG_CONFIG_DIRS", m_root.filePath(QStringLiteral("system")));
        set("DISPLAY", QStringLiteral(":77"));
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID", "BROWSER", "MAILER"})
            set(name, std::nullopt);
        for (const char *folder : {"home", "data/applications", "config", "runtime", "system"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(
            m_root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~DesktopSession()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString applicationsFolder() const { return m_root.filePath(QStringLiteral("data/applications")); }

    // Writes `contents` as the user's desktop file `name` and makes it the default handler of each of `mimeTypes`;
    // empty when all went well, else what failed.
    QString install(const QString &name, const QByteArray &contents, const QStringList &mimeTypes) const
    {
        QFile file(QDir(applicationsFolder()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return QStringLiteral("cannot write ") + file.fileName();
        file.close();
        for (const QString &type : mimeTypes) {
            const ProcessResult result
                = runProgram(QStringLiteral("xdg-mime"), {QStringLiteral("default"), name, type});
            if (!result.ok())
                return QStringLiteral("xdg-mime default failed: ") + QString::fromUtf8(result.err);
        }
        return {};
    }

private:
    void set(const char *name, std::optional<QString> value)
    {
        m_saved.emplace_back(QByteArray(name),
            qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }

    QTemporaryDir m_root;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace qstest
