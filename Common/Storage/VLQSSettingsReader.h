#pragma once

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Platform/Foundation/System/Error.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <exception>

#include <functional>
#include <memory>
#include <optional>

class VLQSSnippet;

// The change flags of a library that a read replaced whole: anything may have changed, nothing is marked dirty.
inline constexpr quint32 kVLQSLibraryReplacedFlags = kSettingsChangeReload | kSettingsChangeAux | kSettingsChangeOther8
    | kSettingsChangeOther4 | kSettingsChangeSettings | kSettingsChangeSnippets;
class VLQSSnippetGroup;

// Turns what a read of the settings produced into the store's model, repairing stored data on the way in.
//
// Wrapper dictionaries map an entry key ("index", "group_<UID>_<number>", "hoststatistics",
// "statistics_<device>", or "v4File" with an optional "is_defaults" number) to a file: a QByteArray holding the
// file's contents, null when the file's contents are not there (a file the cloud has not delivered yet), or a
// std::shared_ptr<platform::FileWrapper> of a regular file, read during the read (unreadable contents count as
// none). Values of any other type are not files.
//
// Groups that a read leaves out (no contents, unreadable, or holding another group's UID) keep their entry in the
// settings' "groupsQS5" with an "error" (a platform::Error); their files must survive later writes.
class VLQSSettingsReader
{
public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;
    using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
    using GroupList = QList<GroupPtr>;
    using SnippetUIDMap = QHash<QString, SnippetPtr>;
    // Called once: (groups, settings, statistics or none, no error) or (none, none, none, error).
    using Completion
        = std::function<void(const std::optional<GroupList> &groups, const std::optional<QVariantMap> &settings,
            const std::optional<QVariantMap> &statistics, const platform::Error &error)>;

    virtual ~VLQSSettingsReader() = default;

    // Reads a whole package; single-file data ("v4File") goes to the single-file reader.
    virtual void processFileWrappers(const QVariantMap &wrappers, const Completion &then);

    // The keys of the group files to read, in list order; changes "groupsQS5" and "lostGroups" of the settings so
    // that the n-th key belongs to the n-th listing. The error is always set to none.
    static QStringList analyzeGroupWrappersIn(
        const QVariantMap &wrappers, QVariantMap &settings, platform::Error *error);
    static GroupPtr buildGroupFromData(const QByteArray &data, platform::Error *error, SnippetUIDMap *masterSnippetUIDs,
        QVariantList *repairedSnippetDicts);
    // *repaired becomes true when the plain text was repaired and is left alone otherwise.
    static SnippetPtr buildSnippetFromPlist(const QVariantMap &plist, bool *repaired);
    // Unreadable statistics files are logged and skipped.
    static std::optional<QVariantMap> statisticsFromWrappers(
        const QVariantMap &wrappers, const SnippetUIDMap &snippets, platform::Error *error);
    static void applyStatistics(QVariantMap &statistics, const SnippetUIDMap &snippets);
    static void enumerateUseCounts(const QVariantMap &useCounts, const SnippetUIDMap &snippets);
    static void enumerateUseDates(const QVariantMap &useDates, const SnippetUIDMap &snippets);

    // The contents of a wrapper dictionary's file value; null when it is not a file or its contents are not there.
    static QByteArray fileContents(const QVariant &value);

    // UIDs of the listed groups that the last read could not take up (their listing carries "error").
    static QStringList unreadableGroupUIDs(const QVariantMap &settings);

    // A file the read did without because another one stood in for it: a damaged index (another device's, or a
    // list built from the group files, took its place) or a group's newest file (an older one of the group did).
    // The next save retires it, so its caller keeps a copy first.
    struct DamagedFile
    {
        QString name; // the file's name in the package
        QByteArray contents; // null when there was nothing to read
        platform::Error error;
    };
    const QList<DamagedFile> &damagedFiles() const { return m_damagedFiles; }
    // The index read is not the one to keep: it must be written anew.
    bool indexReplaced() const { return m_indexReplaced; }

protected:
    // A group file's records, built on their own (any thread) before the read takes them up in list order.
    struct GroupBuild
    {
        GroupPtr group; // null when the file could not be read
        platform::Error error;
        QVariantList repairedSnippetDicts;
        bool missing = false; // no file, or no contents yet
    };
    static GroupBuild buildGroupRecords(const QByteArray &data);
    // What one group file's build has spent and decoded so far.
    struct SnippetBuildContext;
    static SnippetPtr buildSnippet(const QVariantMap &plist, bool *repaired, SnippetBuildContext *context);
    // Gives every snippet of the group whose UID an earlier one holds a new UID, and enters them all in the map.
    static void adoptSnippetUIDs(const VLQSSnippetGroup &group, SnippetUIDMap &masterSnippetUIDs);

    // Sets the global ignore-case mode from "IgnoreCase" (absent: on), logging under the given reader number.
    static void applyIgnoreCaseSetting(const QVariantMap &settings, int reader);
    // Logs an exception that ended a read; it becomes the error (code 5) unless one is set.
    static void noteReadException(const std::exception &exception, platform::Error &error);
    // Calls the completion with the result, or with nothing but the error when there is one.
    static void complete(const Completion &then, const platform::Error &error, const GroupList &groups,
        const std::optional<QVariantMap> &settings, const std::optional<QVariantMap> &statistics);
    // Drops from "iOSNonExpandingGroups" every UID that is not among `present`.
    static void pruneNonExpandingGroups(QVariantMap &settings, const QSet<QString> &present);

    // The settings of the newest usable index; none (and the first index's error) when no index can be used.
    std::optional<QVariantMap> usableIndex(const QVariantMap &wrappers, platform::Error *error);
    // The newest readable older file of the group whose file `failedKey` could not be used; null when none is.
    GroupPtr olderReadableGroup(
        const QVariantMap &wrappers, const QString &failedKey, const QString &uid, QVariantList *repairedSnippetDicts);
    void noteDamaged(const QVariant &file, const QString &fallbackName, const platform::Error &error);

    QList<DamagedFile> m_damagedFiles;
    bool m_indexReplaced = false;

public:
    // Lost-group entries older than this are dropped.
    static constexpr qint64 kLostGroupExpirySeconds = 3888000;
};
