#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

// Blocking FTP transfers, made by the FTP module (platform_services_ftp, on libcurl), which the first call loads.
// Credentials go to the server only as the login, never inside a URL or a log line. Any thread.
class FtpClient
{
public:
    // A server and a folder on it: `url` is the folder's URL, ending in "/" or naming the server's top folder.
    struct Server
    {
        QString url;
        QString user;
        QString password;
        // Connecting, and any stretch without a byte moving, fail after this long.
        int timeoutSeconds = 30;
    };

    // Directory-entry types, as listings report them.
    enum EntryType { Directory = 4, RegularFile = 8, SymbolicLink = 10, Other = 0 };
    struct Entry
    {
        int type = Other;
        QString name;
    };

    // Listings larger than this fail.
    static constexpr qint64 kMaxListingBytes = 16 * 1024 * 1024;

    // What the module implements.
    class Transport
    {
    public:
        virtual ~Transport() = default;
        virtual std::optional<QList<Entry>> list(const Server &server, QString *error) = 0;
        // Writes the remote file `name` of the server's folder into `localPath` (created or truncated).
        virtual bool download(const Server &server, const QString &name, const QString &localPath, QString *error) = 0;
        // Stores `localPath` as `name` in the server's folder.
        virtual bool upload(const Server &server, const QString &localPath, const QString &name, QString *error) = 0;
        // Logs in and changes to the folder; false when either is refused.
        virtual bool checkLogin(const Server &server, QString *error) = 0;
    };

    // Empty when a listing failed; every failure is logged without credentials.
    static std::optional<QList<Entry>> list(const Server &server, QString *error = nullptr);
    static bool download(const Server &server, const QString &name, const QString &localPath, QString *error = nullptr);
    static bool upload(const Server &server, const QString &localPath, const QString &name, QString *error = nullptr);
    static bool checkLogin(const Server &server, QString *error = nullptr);

private:
    static Transport *transport(QString *error);
};

} // namespace platform

// The FTP module's entry point, looked up by this name: answers the module's transport, which stays for the life of
// the process.
using QsFtpTransportEntryPoint = platform::FtpClient::Transport *(*)();
#define QS_FTP_TRANSPORT_ENTRY_POINT "qsFtpTransportCreate"
