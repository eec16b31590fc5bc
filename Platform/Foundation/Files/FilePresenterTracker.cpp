/*
 * Finds what happened to one path by comparing a fresh snapshot of the disk with the last known
 * one. `update` first settles whether the item itself is there, moved, gone or replaced, and
 * compares entries only when it is still the same folder. A disappearance is kept with the time it
 * was first noticed and becomes a deletion only in a later `update`, so callers have to call again
 * by `nextDeadline`. `refresh` and `moveTo` overwrite the known state and drop whatever was
 * pending.
 */
#include "Platform/Foundation/Files/FilePresenterTracker.h"
#include "Platform/Foundation/Files/FolderStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A template because `Stat` is private to the tracker: this free function cannot name it, but the
// members calling it can pass it in.
template<typename StatT> auto statOf(const struct stat &info)
{
    StatT result;
    result.device = info.st_dev;
    result.inode = info.st_ino;
    result.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    result.size = info.st_size;
    result.folder = S_ISDIR(info.st_mode);
    return result;
}

} // namespace

// `m_known` is built from the cleaned `m_path`, so the header has to declare `m_path` first.
FilePresenterTracker::FilePresenterTracker(const QString &path)
    : m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
    , m_known(take(m_path))
{ }

void FilePresenterTracker::refresh()
{
    m_known = take(m_path);
    m_goneSince.reset();
    m_entriesGoneSince.clear();
}

void FilePresenterTracker::moveTo(const QString &path)
{
    m_path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    refresh();
}

FilePresenterTracker::Snapshot FilePresenterTracker::take(const QString &path)
{
    Snapshot snapshot;
    struct stat info;
    // A symbolic link is tracked itself, not its target. Any failure here counts as absent, not
    // just a missing item.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return snapshot;
    snapshot.exists = true;
    snapshot.self = statOf<Stat>(info);
    if (snapshot.self.folder)
        snapshot.entries = entriesOf(path);
    return snapshot;
}

std::map<QByteArray, FilePresenterTracker::Stat> FilePresenterTracker::entriesOf(const QString &folder)
{
    std::map<QByteArray, Stat> entries;
    DIR *dir = openFolderStream(QFile::encodeName(folder).constData());
    if (!dir)
        return entries;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Hidden entries are the temporaries of writes in progress, not the folder's contents.
        if (name.startsWith('.'))
            continue;
        struct stat info;
        // An entry removed since it was listed fails here and is left out. Links are not followed,
        // as in `take`, so that inodes from both compare.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            entries.emplace(name, statOf<Stat>(info));
    }
    ::closedir(dir);
    return entries;
}

QString FilePresenterTracker::entryPath(const QByteArray &name) const
{
    return m_path + QLatin1Char('/') + QFile::decodeName(name);
}

std::vector<FilePresenterTracker::Change> FilePresenterTracker::update(
    Clock::time_point now, std::chrono::milliseconds settling, const std::set<QString> &touched)
{
    std::vector<Change> changes;
    const Snapshot current = take(m_path);
    if (!current.exists) {
        if (m_known.exists) {
            // Renamed within its folder: the same inode under another name.
            const QString folder = QFileInfo(m_path).absolutePath();
            // Hidden names are not listed, so a rename to one is not recognised here and settles
            // as a deletion.
            for (const auto &[name, stat] : entriesOf(folder)) {
                if (!stat.sameItem(m_known.self))
                    continue;
                const QString newPath = QDir::cleanPath(folder + QLatin1Char('/') + QFile::decodeName(name));
                changes.push_back({Change::ItemMoved, m_path, newPath});
                moveTo(newPath);
                return changes;
            }
            // Only the first miss sets the time: with 500 ms of settling, an item missed at 0 ms
            // is still pending at 300 ms and deleted at 500 ms.
            if (!m_goneSince)
                m_goneSince = now;
        }
        if (m_goneSince && now - *m_goneSince >= settling) {
            changes.push_back({Change::ItemDeleted, m_path, {}});
            // Known as absent from now on, so the deletion is reported once and a later return is
            // an ItemChanged.
            m_known = current;
            m_goneSince.reset();
            m_entriesGoneSince.clear();
        }
        return changes;
    }
    // Back after a short absence, appeared, swapped for another (an atomic replacement) or a file written.
    if (m_goneSince || !m_known.exists || !current.self.sameItem(m_known.self)
        || current.self.folder != m_known.self.folder
        || (!current.self.folder && (current.self != m_known.self || touched.count(m_path)))) {
        const bool changed = m_goneSince || !m_known.exists || current.self != m_known.self || touched.count(m_path);
        // Entries are taken over whole: a replaced folder gives one ItemChanged and nothing for
        // its entries.
        m_known = current;
        m_goneSince.reset();
        m_entriesGoneSince.clear();
        if (changed)
            changes.push_back({Change::ItemChanged, m_path, {}});
        return changes;
    }
    if (current.self.folder)
        updateEntries(current, now, settling, touched, changes);
    m_known.self = current.self;
    return changes;
}

void FilePresenterTracker::updateEntries(const Snapshot &current, Clock::time_point now,
    std::chrono::milliseconds settling, const std::set<QString> &touched, std::vector<Change> &changes)
{
    std::set<QByteArray> reported;
    // Gone from its name: moved within the folder, or missing until it settles.
    for (const auto &[name, stat] : m_known.entries) {
        if (current.entries.count(name) || m_entriesGoneSince.count(name))
            continue;
        bool moved = false;
        for (const auto &[newName, newStat] : current.entries) {
            // Only a name that is new and not yet paired can be the target. Known {a: inode 7}
            // against current {b: inode 7} gives SubitemMoved from a to b.
            if (m_known.entries.count(newName) || reported.count(newName) || !newStat.sameItem(stat))
                continue;
            changes.push_back({Change::SubitemMoved, entryPath(name), entryPath(newName)});
            reported.insert(newName);
            moved = true;
            break;
        }
        if (!moved)
            m_entriesGoneSince.emplace(name, now);
    }
    // Missing entries that have not settled are added back below with their old state. Each name
    // in `m_entriesGoneSince` therefore stays in `m_known.entries`, which the `at` call relies on.
    std::map<QByteArray, Stat> known = current.entries;
    for (auto gone = m_entriesGoneSince.begin(); gone != m_entriesGoneSince.end();) {
        if (current.entries.count(gone->first)) {
            // Presence is tested before age, so an entry that is back counts as changed even when
            // its time had already run out.
            changes.push_back({Change::SubitemChanged, entryPath(gone->first), {}});
            reported.insert(gone->first);
            gone = m_entriesGoneSince.erase(gone);
        } else if (now - gone->second >= settling) {
            changes.push_back({Change::SubitemDeleted, entryPath(gone->first), {}});
            gone = m_entriesGoneSince.erase(gone);
        } else {
            known.emplace(gone->first, m_known.entries.at(gone->first));
            ++gone;
        }
    }
    for (const auto &[name, stat] : current.entries) {
        if (reported.count(name))
            continue;
        // Still the state before this update; `m_known.entries` is replaced only after the loop.
        const auto before = m_known.entries.find(name);
        if (before == m_known.entries.end())
            changes.push_back({Change::SubitemAppeared, entryPath(name), {}});
        else if (before->second != stat || touched.count(entryPath(name)))
            changes.push_back({Change::SubitemChanged, entryPath(name), {}});
    }
    m_known.entries = std::move(known);
}

std::optional<FilePresenterTracker::Clock::time_point> FilePresenterTracker::nextDeadline(
    std::chrono::milliseconds settling) const
{
    // The earliest of all pending times, or nothing when none is pending. Entries missed at 40 ms
    // and 100 ms with 500 ms of settling give 540 ms.
    std::optional<Clock::time_point> deadline;
    if (m_goneSince)
        deadline = *m_goneSince + settling;
    for (const auto &[name, since] : m_entriesGoneSince) {
        if (!deadline || since + settling < *deadline)
            deadline = since + settling;
    }
    return deadline;
}

} // namespace platform
