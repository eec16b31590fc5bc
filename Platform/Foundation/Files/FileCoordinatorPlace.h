#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>

#include <sys/types.h>

namespace platform {

// Where coordinators and presenters of one item meet, whatever process they run in. The folder lies under
// $XDG_RUNTIME_DIR/quillspinner/ (else $QUILLSPINNER_HOME/.coordination), named by a hash of the item's canonical
// path, so that nothing of it shows in a synced folder:
//   lock          flock()ed shared by readers, exclusively by writers, where no lock can be had beside the item
//   intents/      one empty file per coordinator that wants the item, "<pid>-<serial>-<w|r|rn>" (write, read,
//                 read without asking presenters to save); removed when it lets go
//   presenters/   one empty file per presenter of the item, "<pid>-<id>"
//   acks/         "<intent>@<presenter>": that presenter has relinquished for that intent; the file holds a save
//                 error ("code\ndomain\ndescription") or nothing
class FileCoordinatorPlace
{
public:
    explicit FileCoordinatorPlace(const QString &canonicalPath);

    // The absolute path with its folder's symbolic links resolved (and the item's own when `resolveLink`); an item
    // or folders that do not exist yet keep their names.
    static QString canonicalPath(const QString &path, bool resolveLink = false);

    // Makes the folders; false with *error when that fails.
    bool make(Error *error) const;

    QString lockFile() const { return m_folder + QStringLiteral("/lock"); }
    // The lock every process meets at, whatever runtime folder it has: ".<name>.lock" beside the item.
    static QString lockFileBeside(const QString &canonicalPath);
    QString intentsFolder() const { return m_folder + QStringLiteral("/intents"); }
    QString presentersFolder() const { return m_folder + QStringLiteral("/presenters"); }
    QString acksFolder() const { return m_folder + QStringLiteral("/acks"); }
    QString ackFile(const QString &intent, const QString &presenter) const
    {
        return acksFolder() + QLatin1Char('/') + intent + QLatin1Char('@') + presenter;
    }

    // The entries of one of the folders above.
    static QStringList names(const QString &folder);
    // The process that made an intent or presenter file, from its name; 0 when the name is not one of ours.
    static pid_t processOf(const QString &name);
    static bool processIsAlive(pid_t pid);

    static void writeAck(const QString &path, const Error &error);
    // False while the ack is missing; *error gets the save error it holds.
    static bool readAck(const QString &path, Error *error);

private:
    QString m_folder;
};

} // namespace platform
