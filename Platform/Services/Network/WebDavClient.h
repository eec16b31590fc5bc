#pragma once

#include "Platform/Services/Network/HttpClient.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace platform {

// WebDAV on HttpClient: folder listings (PROPFIND, depth 1), downloads into files and uploads from them. The
// credentials answer the server's Basic or Digest challenge once, on the request's own host. Used on the thread it
// was made on, whose event loop delivers the answers.
class WebDavClient
{
public:
    static constexpr qint64 kMaxListingBytes = 16 * 1024 * 1024;

    struct Member
    {
        // The member's own name, percent escapes removed, whether the server sent a path or a full URL.
        QString name;
        bool collection = false;
    };

    struct Listing
    {
        // 0 when no answer came.
        int status = 0;
        // Empty on success; otherwise why not (a transport failure, an error status, an unreadable answer).
        QString error;
        // The request failed without an HTTP answer.
        bool transportFailure = false;
        // The folder's members, the folder itself left out; names that cannot be local names are skipped and
        // logged.
        QList<Member> members;
    };

    struct Transfer
    {
        int status = 0;
        QString error;
    };

    WebDavClient(QString user, QString password);

    void list(const QUrl &folder, std::function<void(const Listing &)> completion);
    // GET into `localPath`; success is a 200 answer written whole.
    void download(const QUrl &file, const QString &localPath, std::function<void(const Transfer &)> completion);
    // PUT of `localPath`, following no redirect; a file that cannot be read sends nothing.
    void upload(const QUrl &file, const QString &localPath, std::function<void(const Transfer &)> completion);

    // The members of a multistatus answer to a listing of `folder`; none when the answer is not one.
    static std::optional<QList<Member>> parseMultistatus(const QByteArray &body, const QUrl &folder);

private:
    HttpClient::Request request(const QUrl &url) const;

    QString m_user;
    QString m_password;
    HttpClient m_http;
};

} // namespace platform
