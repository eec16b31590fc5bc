/*
 * Builds WebDAV requests, sends them through HttpClient and turns each response into a Listing or
 * a Transfer for the caller's completion. All requests start from request(), which adds the
 * credentials and the timeout, and each operation then sets its own method, body or file. A
 * listing goes on through parseMultistatus, which walks the XML by local element names and
 * compares decoded paths to leave out the folder itself. Errors travel as text in the result, so a
 * completion must look at `error` before using the rest.
 */
#include "Platform/Services/Network/WebDavClient.h"

#include "Platform/Foundation/System/SystemLog.h"

#include <pugixml.hpp>

#include <cstring>

namespace platform {

namespace {

// Asks for the resource type alone, the one property the parser reads.
const QByteArray kPropfindBody = R"(<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>
)";

// The element's name without its namespace prefix: servers choose their own prefixes for "DAV:".
bool isNamed(const pugi::xml_node &node, const char *localName)
{
    const char *name = node.name();
    // "D:href" compares as "href"; a name with no colon is compared whole.
    const char *colon = std::strrchr(name, ':');
    return std::strcmp(colon ? colon + 1 : name, localName) == 0;
}

// The first direct child of that name, or an empty node. Lookups in an empty node give an empty
// node again, so calls can be nested without checks between them.
pugi::xml_node child(const pugi::xml_node &node, const char *localName)
{
    for (pugi::xml_node item : node.children()) {
        if (isNamed(item, localName))
            return item;
    }
    return {};
}

QString decodedPath(const QString &href)
{
    // A full URL or a path; either way its path, escapes removed.
    const QUrl url(href, QUrl::TolerantMode);
    QString path = url.path(QUrl::FullyDecoded);
    // Text that yields no URL path is decoded as it stands, rather than lost.
    if (path.isEmpty())
        path = QUrl::fromPercentEncoding(href.toUtf8());
    return path;
}

QString withoutClosingSlashes(QString path)
{
    // "/dav/" and "/dav//" both become "/dav", so paths compare equal however the server ends
    // them; the root "/" stays.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isSafeName(const QString &name)
{
    // The name may become a local file name: "." and ".." would mean a folder, and a slash or a
    // null character cannot be part of one.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

WebDavClient::WebDavClient(QString user, QString password)
    : m_user(std::move(user))
    , m_password(std::move(password))
{ }

HttpClient::Request WebDavClient::request(const QUrl &url) const
{
    HttpClient::Request request;
    request.url = url;
    request.user = m_user;
    request.password = m_password;
    request.transferTimeoutMs = 60000;
    return request;
}

std::optional<QList<WebDavClient::Member>> WebDavClient::parseMultistatus(const QByteArray &body, const QUrl &folder)
{
    pugi::xml_document document;
    if (!document.load_buffer(body.constData(), size_t(body.size())))
        return std::nullopt;
    const pugi::xml_node multistatus = document.document_element();
    if (!isNamed(multistatus, "multistatus"))
        return std::nullopt;
    // Decoded and trimmed just like each member's path below, or the folder would show up as its
    // own member.
    const QString folderPath = withoutClosingSlashes(folder.path(QUrl::FullyDecoded));
    QList<Member> members;
    for (pugi::xml_node response : multistatus.children()) {
        if (!isNamed(response, "response"))
            continue;
        const QString href = QString::fromUtf8(child(response, "href").text().get()).trimmed();
        const QString path = withoutClosingSlashes(decodedPath(href));
        // A depth 1 answer also describes the folder asked about. An empty path comes from a
        // response without a usable href.
        if (path == folderPath || path.isEmpty())
            continue;
        Member member;
        // "/dav/My Files" gives "My Files". Without a slash lastIndexOf returns -1, so the name
        // starts at 0 and is the whole path.
        member.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (!isSafeName(member.name)) {
            SystemLog::write(QStringLiteral("Skipping WebDAV member with an unusable name: %1").arg(href));
            continue;
        }
        // A response can hold several propstat groups, one for each status, so all are searched
        // for the collection mark.
        for (pugi::xml_node propstat : response.children()) {
            if (!isNamed(propstat, "propstat"))
                continue;
            const pugi::xml_node type = child(child(propstat, "prop"), "resourcetype");
            if (type && child(type, "collection"))
                member.collection = true;
        }
        // A closing slash also marks a folder, for answers that leave the type out. It is tested
        // on the raw href because `path` has lost its slashes.
        if (href.endsWith(QLatin1Char('/')))
            member.collection = true;
        members.append(member);
    }
    return members;
}

void WebDavClient::list(const QUrl &folder, std::function<void(const Listing &)> completion)
{
    HttpClient::Request propfind = request(folder);
    propfind.method = "PROPFIND";
    propfind.body = kPropfindBody;
    propfind.headers = {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}};
    propfind.maxReplyBytes = kMaxListingBytes;
    // The folder is captured by value, as the answer comes after this call has returned.
    m_http.send(propfind, [folder, completion = std::move(completion)](const HttpClient::Response &response) {
        Listing listing;
        listing.status = response.status;
        listing.transportFailure = response.status == 0;
        // HttpClient's own error text wins; a 404 without one becomes "The server answered 404".
        // The multistatus answer, 207, passes.
        if (!response.error.isEmpty() || response.status < 200 || response.status >= 300) {
            listing.error = response.error.isEmpty() ? QStringLiteral("The server answered %1").arg(response.status)
                                                     : response.error;
            completion(listing);
            return;
        }
        const std::optional<QList<Member>> members = parseMultistatus(response.body, folder);
        if (!members)
            listing.error = QStringLiteral("The answer is not a WebDAV listing");
        else
            listing.members = *members;
        completion(listing);
    });
}

void WebDavClient::download(
    const QUrl &file, const QString &localPath, std::function<void(const Transfer &)> completion)
{
    HttpClient::Request get = request(file);
    get.responseFile = localPath;
    m_http.send(get, [completion = std::move(completion)](const HttpClient::Response &response) {
        Transfer transfer {response.status, response.error};
        // Stricter than upload: 204 or 206 would mean that no file, or only a part of it, was
        // sent.
        if (transfer.error.isEmpty() && response.status != 200)
            transfer.error = QStringLiteral("The server answered %1").arg(response.status);
        completion(transfer);
    });
}

void WebDavClient::upload(const QUrl &file, const QString &localPath, std::function<void(const Transfer &)> completion)
{
    HttpClient::Request put = request(file);
    put.method = "PUT";
    put.bodyFile = localPath;
    // A redirect answer is no place to have stored the file.
    put.followRedirects = false;
    m_http.send(put, [completion = std::move(completion)](const HttpClient::Response &response) {
        Transfer transfer {response.status, response.error};
        // Any 2xx will do, since servers answer a PUT with 201 for a new file and 200 or 204 for a
        // replaced one.
        if (transfer.error.isEmpty() && (response.status < 200 || response.status >= 300))
            transfer.error = QStringLiteral("The server answered %1").arg(response.status);
        completion(transfer);
    });
}

} // namespace platform
