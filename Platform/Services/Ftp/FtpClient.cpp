/*
 * Forwards each FTP operation to a transport object that lives in a separately loaded module.
 * Public calls first ask transport() for that object, then pass their arguments and the caller's
 * error pointer straight through. If the module cannot be had, they return an empty optional or
 * false without touching the network, and the reason is already logged and handed to the caller.
 */
#include "Platform/Services/Ftp/FtpClient.h"

#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <mutex>

namespace platform {

namespace {

const QString kFtpModule = QStringLiteral("platform_services_ftp");

void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

FtpClient::Transport *FtpClient::transport(QString *error)
{
    // Tried once: a module that is missing stays missing for the life of the process.
    static std::once_flag once;
    static Transport *shared = nullptr;
    static QString failure;
    // Threads that arrive during the first load wait here until it ends, so none sees a half-set
    // pointer or text.
    std::call_once(once, [] {
        QString reasons;
        const auto entry = reinterpret_cast<QsFtpTransportEntryPoint>(
            loadModuleEntryPoint(kFtpModule, QS_FTP_TRANSPORT_ENTRY_POINT, &reasons));
        if (entry)
            shared = entry();
        else
            failure = QStringLiteral("FTP transfers cannot be made: %1").arg(reasons);
    });
    // Runs on each call, not just the first: later callers get the same saved text and another log
    // line.
    if (!shared) {
        SystemLog::write(failure);
        fail(error, failure);
    }
    return shared;
}

std::optional<QList<FtpClient::Entry>> FtpClient::list(const Server &server, QString *error)
{
    Transport *ftp = transport(error);
    return ftp ? ftp->list(server, error) : std::nullopt;
}

bool FtpClient::download(const Server &server, const QString &name, const QString &localPath, QString *error)
{
    Transport *ftp = transport(error);
    return ftp && ftp->download(server, name, localPath, error);
}

bool FtpClient::upload(const Server &server, const QString &localPath, const QString &name, QString *error)
{
    Transport *ftp = transport(error);
    return ftp && ftp->upload(server, localPath, name, error);
}

bool FtpClient::checkLogin(const Server &server, QString *error)
{
    Transport *ftp = transport(error);
    return ftp && ftp->checkLogin(server, error);
}

} // namespace platform
