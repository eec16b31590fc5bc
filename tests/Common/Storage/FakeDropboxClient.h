/*
 * Keeps a Dropbox account as a map of entries behind one mutex and lets a client subclass answer
 * from it. Each request method locks the box, has record() log the request and look for a planned
 * failure, then reads or changes the entries and hands one delegate call to later(), which runs it
 * from the event loop. Tests fill and change the box directly, steer it with failNext(), the hold
 * flags and onRequest, and read the log with takeRequests(). The box is shared by pointer, so
 * several clients can work on one account, while cancelling concerns a single client.
 */
#pragma once

// A Dropbox account in memory and a client on it that answers as the real one does (later, on the thread that
// asked), for tables of sync cases that need exact control: failures of one request, uploads that never answer.

#include "Platform/Services/Dropbox/DropboxRestClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace qstest {

class FakeDropbox
{
public:
    // Map keys are lower-cased paths, so lookups ignore case; `path` keeps the spelling it was
    // written with. Folders made by ensureFolder() have an empty revision and no data.
    struct Entry
    {
        QString path;
        QByteArray data;
        QString rev;
        bool isFolder = false;
    };

    void put(const QString &path, const QByteArray &data)
    {
        std::lock_guard lock(mutex);
        ensureFolder(parentOf(path));
        Entry &entry = entries[path.toLower()];
        entry.path = path;
        entry.data = data;
        // Nine hexadecimal digits padded with zeros: the tenth put gives "00000000a". The counter
        // is shared by all paths, so no two puts give the same revision.
        entry.rev = QStringLiteral("%1").arg(++nextRev, 9, 16, QLatin1Char('0'));
        ++version;
    }
    void mkdir(const QString &path)
    {
        std::lock_guard lock(mutex);
        ensureFolder(path);
    }
    void remove(const QString &path)
    {
        std::lock_guard lock(mutex);
        const QString lower = path.toLower();
        for (auto it = entries.begin(); it != entries.end();) {
            // The added slash keeps siblings out: removing "/p" takes "/p" and "/p/a" but leaves
            // "/pq".
            if (it->first == lower || it->first.startsWith(lower + QLatin1Char('/'))) {
                it = entries.erase(it);
                // Only the path asked for is remembered, not what lay below it, and only if
                // something was erased. loadMetadata() answers such a path as deleted instead of
                // with 404.
                deleted.insert(lower);
            } else {
                ++it;
            }
        }
        ++version;
    }
    std::optional<Entry> entry(const QString &path)
    {
        std::lock_guard lock(mutex);
        const auto found = entries.find(path.toLower());
        return found == entries.end() ? std::nullopt : std::optional<Entry>(found->second);
    }
    QStringList namesIn(const QString &folder)
    {
        std::lock_guard lock(mutex);
        QStringList names;
        for (const auto &[key, entry] : entries) {
            // Direct children only. Keys are lower case, so the folder has to be lowered as well;
            // the names returned keep their own spelling.
            if (parentOf(key) == folder.toLower())
                names << entry.path.section(QLatin1Char('/'), -1);
        }
        names.sort();
        return names;
    }
    // The requests so far ("list /p", "unchanged /p", "download /p", "upload /p rev", "mkdir /p", "delete /p").
    QStringList takeRequests()
    {
        std::lock_guard lock(mutex);
        return std::exchange(requests, {});
    }
    // The next request whose record starts with `prefix` fails with `error`.
    void failNext(const QString &prefix, const platform::Error &error)
    {
        std::lock_guard lock(mutex);
        // Each failure is used once, and the earliest matching one wins. Listings are matched as
        // "list /p" or "relist /p", because "unchanged /p" is written only after the failures were
        // searched.
        failures.emplace_back(prefix, error);
    }

    // Not recursive. put(), mkdir(), remove() and the other locking methods must not be called
    // with it held, whereas ensureFolder() and record() expect the caller to hold it.
    std::mutex mutex;
    std::map<QString, Entry> entries;
    std::set<QString> deleted;
    QStringList requests;
    std::vector<std::pair<QString, platform::Error>> failures;
    // An upload is still recorded and can still fail by plan, but otherwise it ends there: the
    // source is not read, the box does not change and no answer comes.
    bool holdUploads = false;
    // Requests are recorded but never answered.
    std::atomic<bool> holdAnswers {false};
    // Told of each request as it is recorded, with the mutex held (it may change `entries` directly).
    std::function<void(const QString &request)> onRequest;
    int nextRev = 0;
    // One counter for the whole account, handed out as the hash of every folder, so a put in one
    // folder also makes the hashes of the others stale.
    int version = 0;

    // "/a/b.txt" gives "/a" and "/a" gives the empty string, which stands for the root and ends
    // the recursion in ensureFolder().
    static QString parentOf(const QString &path) { return path.section(QLatin1Char('/'), 0, -2); }

    void ensureFolder(const QString &path)
    {
        if (path.isEmpty() || entries.count(path.toLower()))
            return;
        // Parents first, so "/a/b" on an empty account creates "/a" and then "/a/b". Existing
        // entries are left alone.
        ensureFolder(parentOf(path));
        entries[path.toLower()] = Entry {path, {}, {}, true};
    }

    // Records the request; a failure chosen for it, if any.
    std::optional<platform::Error> record(const QString &request)
    {
        requests << request;
        // Runs before the request looks at the entries, so a change made here already shows in the
        // answer to this very request.
        if (onRequest)
            onRequest(request);
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (request.startsWith(it->first)) {
                // Copied first, because erasing the element ends the life of what the iterator
                // points to.
                const platform::Error error = it->second;
                failures.erase(it);
                return error;
            }
        }
        return std::nullopt;
    }
};

inline platform::Error dropboxStatus(int status)
{
    return platform::Error(platform::DropboxRestClient::kErrorDomain, status, QStringLiteral("status %1").arg(status));
}

class FakeDropboxClient : public platform::DropboxRestClient
{
public:
    explicit FakeDropboxClient(std::shared_ptr<FakeDropbox> box)
        : platform::DropboxRestClient(nullptr, QStringLiteral("dbid:fake"))
        , m_box(std::move(box))
    { }

    // A known folder is listed, or reported unchanged if the caller's hash is current; a file
    // gives its metadata alone. A removed path is answered as deleted, and one that never existed
    // with 404.
    void loadMetadata(const QString &path, const QString &hash) override
    {
        std::unique_lock lock(m_box->mutex);
        const auto failure
            = m_box->record((hash.isEmpty() ? QStringLiteral("list ") : QStringLiteral("relist ")) + path);
        if (failure)
            return later([this, e = *failure](Delegate *d) { d->restClientLoadMetadataFailedWithError(*this, e); });
        const QString lower = path.toLower();
        const auto found = m_box->entries.find(lower);
        platform::DropboxMetadata metadata;
        if (found == m_box->entries.end()) {
            if (!m_box->deleted.count(lower))
                return later(
                    [this](Delegate *d) { d->restClientLoadMetadataFailedWithError(*this, dropboxStatus(404)); });
            metadata.path = path;
            metadata.filename = path.section(QLatin1Char('/'), -1);
            metadata.isDirectory = true;
            metadata.isDeleted = true;
        } else {
            metadata = describe(found->second);
        }
        if (metadata.isDirectory && !metadata.isDeleted) {
            const QString version = QString::number(m_box->version);
            // At version 5 only the hash "5" counts as current. An empty hash never matches, so a
            // first listing is always complete.
            if (hash == version) {
                // record() ran before the hashes were compared. The mutex has been held since, so
                // the last record is still this request, and "relist /p" becomes "unchanged /p".
                m_box->requests.last() = QStringLiteral("unchanged ") + path;
                return later([this, path](Delegate *d) { d->restClientMetadataUnchangedAtPath(*this, path); });
            }
            metadata.hash = version;
            for (const auto &[key, entry] : m_box->entries) {
                if (FakeDropbox::parentOf(key) == lower)
                    metadata.contents.append(describe(entry));
            }
        }
        later([this, metadata](Delegate *d) { d->restClientLoadedMetadata(*this, metadata); });
    }

    void loadFile(const QString &path, const QString &destPath) override
    {
        std::unique_lock lock(m_box->mutex);
        const auto failure = m_box->record(QStringLiteral("download ") + path);
        if (failure)
            return later([this, e = *failure](Delegate *d) { d->restClientLoadFileFailedWithError(*this, e); });
        const auto found = m_box->entries.find(path.toLower());
        if (found == m_box->entries.end() || found->second.isFolder)
            return later([this](Delegate *d) { d->restClientLoadFileFailedWithError(*this, dropboxStatus(404)); });
        // The file is written during the call, before the answer is queued. The metadata is taken
        // under the same lock, so its revision belongs to these bytes even if the box changes
        // before the delegate hears of it.
        QFile file(destPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(found->second.data);
        file.close();
        const platform::DropboxMetadata metadata = describe(found->second);
        later([this, destPath, metadata](Delegate *d) { d->restClientLoadedFile(*this, destPath, metadata); });
    }

    void uploadFile(
        const QString &filename, const QString &folder, const QString &parentRev, const QString &srcPath) override
    {
        std::unique_lock lock(m_box->mutex);
        QString target = folder + QLatin1Char('/') + filename;
        // Without a parent revision the record would end in a space; trimming leaves "upload
        // /p/a.txt".
        const auto failure = m_box->record(QStringLiteral("upload %1 %2").arg(target, parentRev).trimmed());
        if (failure)
            return later([this, e = *failure](Delegate *d) { d->restClientUploadFileFailedWithError(*this, e); });
        if (m_box->holdUploads)
            return;
        QFile file(srcPath);
        if (!file.open(QIODevice::ReadOnly))
            return later([this](Delegate *d) {
                d->restClientUploadFileFailedWithError(
                    *this, platform::Error(QStringLiteral("NSCocoaErrorDomain"), 260, QStringLiteral("unreadable")));
            });
        // With revision 000000002 in the box, an upload of "a.txt" based on 000000001 lands in "a
        // (conflicted copy).txt". An empty parent revision conflicts with an existing file too; a
        // matching one overwrites it.
        const auto existing = m_box->entries.find(target.toLower());
        // A name taken by another revision: Dropbox keeps the upload as a conflicted copy.
        if (existing != m_box->entries.end() && existing->second.rev != parentRev)
            target = folder + QLatin1Char('/') + QFileInfo(filename).completeBaseName()
                + QStringLiteral(" (conflicted copy).") + QFileInfo(filename).suffix();
        // put() and entry() lock the mutex themselves and would deadlock if it were still held.
        // The entry is read back because put() chooses the new revision.
        lock.unlock();
        m_box->put(target, file.readAll());
        const platform::DropboxMetadata metadata = describe(*m_box->entry(target));
        later([this, target, srcPath, metadata](
                  Delegate *d) { d->restClientUploadedFile(*this, target, srcPath, metadata); });
    }

    void createFolder(const QString &path) override
    {
        std::unique_lock lock(m_box->mutex);
        const auto failure = m_box->record(QStringLiteral("mkdir ") + path);
        if (failure)
            return later([this, e = *failure](Delegate *d) { d->restClientCreateFolderFailedWithError(*this, e); });
        if (m_box->entries.count(path.toLower()))
            return later([this](Delegate *d) { d->restClientCreateFolderFailedWithError(*this, dropboxStatus(403)); });
        m_box->ensureFolder(path);
        // ensureFolder() leaves the version alone, so it is raised here to make earlier folder
        // hashes stale.
        ++m_box->version;
        const platform::DropboxMetadata metadata = describe(m_box->entries[path.toLower()]);
        later([this, metadata](Delegate *d) { d->restClientCreatedFolder(*this, metadata); });
    }

    void deletePath(const QString &path) override
    {
        std::unique_lock lock(m_box->mutex);
        const auto failure = m_box->record(QStringLiteral("delete ") + path);
        if (failure)
            return later([this, e = *failure](Delegate *d) { d->restClientDeletePathFailedWithError(*this, e); });
        if (!m_box->entries.count(path.toLower()))
            return later([this](Delegate *d) { d->restClientDeletePathFailedWithError(*this, dropboxStatus(404)); });
        // remove() takes the mutex itself. The check for a missing path comes before it, since
        // remove() does not report whether it found anything.
        lock.unlock();
        m_box->remove(path);
        later([this, path](Delegate *d) { d->restClientDeletedPath(*this, path); });
    }

    // Answers of requests under way then never come, as with the real client.
    void cancelFileLoad(const QString &) override { ++m_generation; }
    // The path is ignored: any cancel drops all answers this client still has queued. What the
    // requests did to the box stays done.
    void cancelFileUpload(const QString &) override { ++m_generation; }
    void cancelAllRequests() override { ++m_generation; }

private:
    using Delegate = platform::DropboxRestClientDelegate;

    static platform::DropboxMetadata describe(const FakeDropbox::Entry &entry)
    {
        platform::DropboxMetadata metadata;
        metadata.path = entry.path;
        metadata.filename = entry.path.section(QLatin1Char('/'), -1);
        metadata.isDirectory = entry.isFolder;
        metadata.rev = entry.rev;
        metadata.totalBytes = entry.data.size();
        return metadata;
    }

    // As the real client: the answer comes from this thread's event loop, to whoever is the delegate then.
    void later(std::function<void(Delegate *)> answer)
    {
        // Read when the request is made, so answers already queued still arrive after the flag is
        // set, and those dropped do not come back when it is cleared.
        if (m_box->holdAnswers.load())
            return;
        // The delegate is called after the request method has returned and released the mutex, so
        // it can start another request at once. With `m_context` as the timer's context,
        // destroying the client discards queued answers, which keeps `this` valid.
        QTimer::singleShot(0, &m_context, [this, answer, generation = m_generation] {
            if (generation != m_generation)
                return;
            if (Delegate *target = delegate())
                answer(target);
        });
    }

    std::shared_ptr<FakeDropbox> m_box;
    QObject m_context;
    // Each answer carries the value from when it was asked for. One queued at 0 is dropped if a
    // cancel has made this 1 before it runs.
    int m_generation = 0;
};

} // namespace qstest
