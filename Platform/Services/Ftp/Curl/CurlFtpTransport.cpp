// FTP on libcurl: listings through its wildcard matching, transfers streamed between the connection and a file.

#include "Platform/Foundation/System/ModuleEntry.h"
#include "Platform/Services/Ftp/FtpClient.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

using platform::FtpClient;

// One curl handle for one operation. curl keeps a pointer to errorBuffer, so the buffer lives
// beside the handle and the handle is cleaned up before it goes.
struct Handle
{
    CURL *curl = curl_easy_init();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    ~Handle() { curl_easy_cleanup(curl); }
};

// The folder's URL with a closing "/": curl takes a URL without one as a file.
QByteArray folderUrl(const QString &url)
{
    QByteArray bytes = url.toUtf8();
    if (!bytes.endsWith('/'))
        bytes.append('/');
    return bytes;
}

QByteArray fileUrl(const QString &url, const QString &name)
{
    return folderUrl(url) + QUrl::toPercentEncoding(name);
}

void setUp(Handle &handle, const FtpClient::Server &server, const QByteArray &url)
{
    CURL *curl = handle.curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Only FTP: a stored address of another scheme is refused, not followed.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    // These may end with the function, as may the caller's `url`: curl copies string options when
    // they are set.
    const QByteArray user = server.user.toUtf8();
    const QByteArray password = server.password.toUtf8();
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    // curl_easy_setopt is variadic and reads a long here, so the casts are needed.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(server.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(server.timeoutSeconds));
    // Ends a stalled transfer, not a long one: with a timeout of 30, less than 1 byte a second for
    // 30 seconds stops it, while a large file that keeps moving has no limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(server.timeoutSeconds));
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // transfers run on worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.errorBuffer);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
}

// Turns curl's result into the bool the methods return. The buffer's text is preferred as it is
// more specific, but curl may leave it empty, and then the general text for the code is used.
// `error` may be null and is untouched on success.
bool finish(Handle &handle, CURLcode code, QString *error)
{
    if (code == CURLE_OK)
        return true;
    if (error) {
        const QString detail = QString::fromUtf8(handle.errorBuffer);
        *error = detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
    }
    return false;
}

struct Listing
{
    QList<FtpClient::Entry> entries;
    qint64 bytes = 0;
    bool tooLarge = false;
};

// curl calls this for each match before fetching it, while curl_easy_perform runs, so the Listing
// can live on the stack of list().
long beginEntry(const void *info, void *userData, int)
{
    const auto *file = static_cast<const curl_fileinfo *>(info);
    auto *listing = static_cast<Listing *>(userData);
    // Counts the name plus a flat 64 bytes for each entry, so that very many short names reach the
    // limit too: "a.txt" counts as 69.
    listing->bytes += qint64(qstrlen(file->filename)) + 64;
    if (listing->bytes > FtpClient::kMaxListingBytes) {
        listing->tooLarge = true;
        return CURL_CHUNK_BGN_FUNC_FAIL;
    }
    FtpClient::Entry entry;
    entry.name = QString::fromUtf8(file->filename);
    switch (file->filetype) {
    case CURLFILETYPE_DIRECTORY:
        entry.type = FtpClient::Directory;
        break;
    case CURLFILETYPE_FILE:
        entry.type = FtpClient::RegularFile;
        break;
    case CURLFILETYPE_SYMLINK:
        entry.type = FtpClient::SymbolicLink;
        break;
    default:
        entry.type = FtpClient::Other;
        break;
    }
    listing->entries.append(entry);
    // Matching is all that is wanted: no entry is downloaded.
    return CURL_CHUNK_BGN_FUNC_SKIP;
}

// Any count other than the one offered makes curl stop with a write error, so a short write ends
// the transfer as a failed one does.
size_t writeToFile(char *data, size_t size, size_t count, void *userData)
{
    auto *file = static_cast<QFile *>(userData);
    const qint64 written = file->write(data, qint64(size * count));
    return written < 0 ? 0 : size_t(written);
}

size_t readFromFile(char *data, size_t size, size_t count, void *userData)
{
    auto *file = static_cast<QFile *>(userData);
    const qint64 read = file->read(data, qint64(size * count));
    // 0 would mean the end of the file, so a read error has to abort; otherwise a cut-off upload
    // could pass for a finished one.
    return read < 0 ? CURL_READFUNC_ABORT : size_t(read);
}

// Reports all bytes as taken. Without a callback curl would write them to standard output.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

class CurlFtpTransport : public FtpClient::Transport
{
public:
    // Runs once, through the static in qsFtpTransportCreate, and so before any handle is made.
    CurlFtpTransport() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    std::optional<QList<FtpClient::Entry>> list(const FtpClient::Server &server, QString *error) override
    {
        Handle handle;
        setUp(handle, server, folderUrl(server.url) + '*');
        Listing listing;
        curl_easy_setopt(handle.curl, CURLOPT_WILDCARDMATCH, 1L);
        curl_easy_setopt(handle.curl, CURLOPT_CHUNK_BGN_FUNCTION, beginEntry);
        curl_easy_setopt(handle.curl, CURLOPT_CHUNK_DATA, &listing);
        curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, discard);
        const CURLcode code = curl_easy_perform(handle.curl);
        // Looked at before the code: curl only knows that the callback failed, and its message
        // would not give the reason.
        if (listing.tooLarge) {
            if (error)
                *error = QStringLiteral("The listing is larger than %1 bytes").arg(FtpClient::kMaxListingBytes);
            return std::nullopt;
        }
        // An empty folder matches nothing, which curl reports as no remote file.
        if (code == CURLE_REMOTE_FILE_NOT_FOUND && listing.entries.isEmpty() && folderExists(server))
            return listing.entries;
        if (!finish(handle, code, error))
            return std::nullopt;
        return listing.entries;
    }

    bool download(
        const FtpClient::Server &server, const QString &name, const QString &localPath, QString *error) override
    {
        // Opened and emptied before the server is asked, so a failed transfer leaves an empty or
        // partial file behind.
        QFile file(localPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        Handle handle;
        setUp(handle, server, fileUrl(server.url, name));
        curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, writeToFile);
        curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &file);
        const bool ok = finish(handle, curl_easy_perform(handle.curl), error);
        // Closing writes out what QFile still buffers, so a full disk may show only now. The check
        // applies only after a good transfer and does not replace curl's own message.
        file.close();
        if (ok && file.error() != QFileDevice::NoError) {
            if (error)
                *error = file.errorString();
            return false;
        }
        return ok;
    }

    bool upload(const FtpClient::Server &server, const QString &localPath, const QString &name, QString *error) override
    {
        QFile file(localPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        Handle handle;
        setUp(handle, server, fileUrl(server.url, name));
        curl_easy_setopt(handle.curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle.curl, CURLOPT_READFUNCTION, readFromFile);
        curl_easy_setopt(handle.curl, CURLOPT_READDATA, &file);
        // Tells curl how many bytes to expect; the cast gives the variadic call the 64-bit type
        // this option reads.
        curl_easy_setopt(handle.curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
        return finish(handle, curl_easy_perform(handle.curl), error);
    }

    bool checkLogin(const FtpClient::Server &server, QString *error) override
    {
        Handle handle;
        setUp(handle, server, folderUrl(server.url));
        // Logs in and enters the folder without transferring anything, so a good login with a
        // folder that cannot be entered fails as well.
        curl_easy_setopt(handle.curl, CURLOPT_NOBODY, 1L);
        return finish(handle, curl_easy_perform(handle.curl), error);
    }

private:
    // Asks over a connection of its own. Its error is dropped, so that list() reports the one from
    // the listing itself.
    bool folderExists(const FtpClient::Server &server)
    {
        QString ignored;
        return checkLogin(server, &ignored);
    }
};

} // namespace

QS_MODULE_ENTRY_POINT platform::FtpClient::Transport *qsFtpTransportCreate()
{
    // Never destroyed: a transfer on a worker may still be using it while the process exits.
    static auto *const transport = new CurlFtpTransport;
    // Every call returns the same object, which callers must not delete.
    return transport;
}
