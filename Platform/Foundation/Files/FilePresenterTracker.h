#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace platform {

// What one presenter has seen of its item (a file, or a folder and its entries) and what changed since. Works
// from snapshots (name -> inode, modification time in ns, size) rather than from the watch events themselves, so
// that bursts of events, atomic replacements and our own writes all come out right. A disappearance is only a
// deletion once it has lasted the settling time; back by then, it is a change.
class FilePresenterTracker
{
public:
    using Clock = std::chrono::steady_clock;

    struct Change
    {
        enum Kind {
            ItemChanged,
            ItemMoved,
            ItemDeleted,
            SubitemAppeared,
            SubitemChanged,
            SubitemMoved,
            SubitemDeleted,
        };
        Kind kind;
        QString path;
        QString newPath; // moves only
        bool operator==(const Change &) const = default;
    };

    explicit FilePresenterTracker(const QString &path);

    const QString &path() const { return m_path; }
    bool isFolder() const { return m_known.exists && m_known.self.folder; }

    // Takes what is on disk now as known, reporting nothing (after our own write, or a move we were told of).
    void refresh();
    void moveTo(const QString &path);
    // `touched`: paths of the item or its entries that the watch saw made anew or written; they changed even when
    // they look the same.
    std::vector<Change> update(
        Clock::time_point now, std::chrono::milliseconds settling, const std::set<QString> &touched = {});
    // When a disappearance seen earlier will have settled.
    std::optional<Clock::time_point> nextDeadline(std::chrono::milliseconds settling) const;

private:
    struct Stat
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 size = 0;
        bool folder = false;
        bool sameItem(const Stat &other) const { return device == other.device && inode == other.inode; }
        bool operator==(const Stat &) const = default;
    };
    struct Snapshot
    {
        bool exists = false;
        Stat self;
        std::map<QByteArray, Stat> entries;
    };
    static Snapshot take(const QString &path);
    static std::map<QByteArray, Stat> entriesOf(const QString &folder);
    QString entryPath(const QByteArray &name) const;
    void updateEntries(const Snapshot &now, Clock::time_point time, std::chrono::milliseconds settling,
        const std::set<QString> &touched, std::vector<Change> &changes);

    QString m_path;
    Snapshot m_known;
    std::optional<Clock::time_point> m_goneSince;
    std::map<QByteArray, Clock::time_point> m_entriesGoneSince;
};

} // namespace platform
