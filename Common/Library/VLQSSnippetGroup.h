#pragma once

#include "Platform/Foundation/Serialization/KeyedArchivable.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <QVariant>

#include <memory>
#include <optional>

class VLQSAbbreviationIndex;
class VLQSSnippet;
class VLQSSnippetsController;

namespace platform {
class KeyedUnarchiver;
}

// One group of the snippet library: a named, ordered list of snippets with the
// group's settings, its UID, and two abbreviation indexes for the look-up.
//
// Absent values: a null QString is an absent string (an empty one is present),
// an invalid QDateTime an absent date, std::nullopt an absent list. By key, an
// absent value reads as an invalid QVariant.
//
// Not safe for concurrent use: the store reads groups on its access queue and
// changes them only inside settings transactions.
class VLQSSnippetGroup : public std::enable_shared_from_this<VLQSSnippetGroup>, public platform::KeyedArchivable
{
    struct Private
    { };

public:
    using SnippetList = QList<std::shared_ptr<VLQSSnippet>>;
    using AbbreviationIndex = QHash<QString, std::shared_ptr<VLQSSnippet>>;

    // Kinds of change that the "snippets" observation sees.
    enum class SnippetsChangeKind { Setting = 1, Insertion = 2, Removal = 3, Replacement = 4 };

    // A new group with the defaults and a fresh UID.
    static std::shared_ptr<VLQSSnippetGroup> create();
    // A new group with the stored keys of `plist` written over the defaults; no snippets.
    static std::shared_ptr<VLQSSnippetGroup> fromPlist(const QVariantMap &plist);

    explicit VLQSSnippetGroup(Private);
    ~VLQSSnippetGroup() override;
    VLQSSnippetGroup(const VLQSSnippetGroup &) = delete;
    VLQSSnippetGroup &operator=(const VLQSSnippetGroup &) = delete;

    // Keyed archives hold the stored keys under the class name "VLQSSnippetGroup". A
    // decoded group has only the archived values: no defaults, no observation, no indexes.
    QString className() const override { return QStringLiteral("VLQSSnippetGroup"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static std::shared_ptr<VLQSSnippetGroup> initWithCoder(platform::KeyedUnarchiver &coder);
    // Lets the unarchiver make groups; call once before decoding.
    static void registerForKeyedArchiving();

    // Same UID, settings and snippet UIDs; no snippets, empty indexes.
    std::shared_ptr<VLQSSnippetGroup> copy() const;
    // The duplicate: a new UID, the name with " copy", writable and local, with
    // copies of every snippet under new UIDs.
    std::shared_ptr<VLQSSnippetGroup> mutableCopy() const;

    // Identity.
    QString UIDString() const { return m_uuidString; }
    QString uuidString() const { return m_uuidString; }
    // Equal when the other's UID is present and the same.
    bool isEqual(const VLQSSnippetGroup *other) const;
    QString description() const;

    // Access by field name: the keys of the key lists and "cleanFromTrans". The list itself
    // changes through the observed mutators below.
    QVariant valueForKey(const QString &key) const;
    void setValueForKey(const QVariant &value, const QString &key);

    static const QStringList &keysToStore();
    static const QStringList &v4keysToStore();

    // Snippet list.
    const SnippetList &snippets() const { return m_snippets; }
    qsizetype snippetCount() const { return m_snippets.size(); }
    // Sorted by the store's sort order; on phones without snippets whose text begins with "»".
    SnippetList sortedSnippets() const;
    // The latest modification date of the snippets; the distant past for none.
    QDateTime lastModified() const;
    // Without pending suggestions; the very list given (shared data) when there are none.
    static SnippetList filterPendingSuggestionsFrom(const SnippetList &snippets);

    // Fields.
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    bool writable() const { return m_writable; }
    void setWritable(bool writable) { m_writable = writable; }
    // A group may always be deleted, whatever its writable flag.
    bool canDelete() const { return true; }
    // The store the group was last put in; the process's store for a group never put in one (a detached group).
    std::shared_ptr<VLQSSnippetsController> store() const;
    // Called by the store's model as the group enters it.
    void setStore(const std::weak_ptr<VLQSSnippetsController> &store);
    bool suggestAbbreviations() const { return m_suggestAbbreviations; }
    void setSuggestAbbreviations(bool suggest) { m_suggestAbbreviations = suggest; }
    quint32 expandAfterMode() const { return m_expandAfterMode; }
    void setExpandAfterMode(quint32 mode) { m_expandAfterMode = mode; }
    quint32 updateFrequency() const { return m_updateFrequency; }
    qint64 cleanFromTrans() const { return m_cleanFromTrans; }
    void setCleanFromTrans(qint64 transaction)
    {
        m_cleanFromTrans = transaction;
        if (transaction > 0)
            m_fileTransaction = transaction;
    }
    // The transaction number of the file the group was last read from or written to; kept while the group is dirty,
    // so a reload can tell another device's newer file from the one this group's unsaved edits started from.
    qint64 fileTransaction() const { return m_fileTransaction; }
    bool snippetsMenuNeedsUpdate() const { return m_snippetsMenuNeedsUpdate; }

    // 1 local, 2 file URL, 3 any other URL (or text that is no URL).
    quint32 sourceType() const { return m_sourceType; }
    QString source() const { return m_source; }
    void setSource(const QString &source);
    QString sourceString() const;
    QDateTime lastUpdate() const { return m_lastUpdate; }
    QString lastUpdateInfo() const;
    QString soundPreference() const { return m_soundPreference; }

    qint32 expanderExceptionsMode() const { return m_expanderExceptionsMode; }
    // An invalid value sets 0.
    void setExpanderExceptionsMode(const QVariant &mode);
    // The application list; converted afresh from the older name list when only that is held.
    std::optional<QVariantList> expanderExceptionApps() const;
    // Stores the list and drops the older name list.
    void setExpanderExceptionApps(const std::optional<QVariantList> &apps);
    // The older form: plain application names.
    const std::optional<QVariantList> &expanderExceptions() const { return m_expanderExceptions; }
    const std::optional<QStringList> &snippetUUIDs() const { return m_snippetUUIDs; }

    QString groupSaveDuplicateTitle() const;
    QString groupPrintTitle() const;

    // Neutral answers, so that lists can hold groups beside snippets.
    QString abbreviation() const { return QStringLiteral(""); }
    QString label() const { return QStringLiteral(""); }
    QString labelForSort() const { return QStringLiteral(""); }
    QString plainSnippetReplacementWithSimplifications() const { return QStringLiteral(""); }
    bool isFormattedSnippet() const { return false; }
    qint32 abbreviationMode() const { return 0; }
    quint32 snippetType() const { return 0; }
    quint32 useCount() const { return 0; }
    QDateTime creationDate() const;
    QDateTime modificationDate() const;
    QDateTime lastUsed() const;

    // Property lists.
    QVariantMap plist() const;
    QVariantMap plistWithSnippets() const;
    QVariantMap v4plist() const;
    QVariantMap plistWithKeys(const QStringList &keys) const;
    QVariantMap plistForExport() const;
    // Writes plistForExport as an XML property list; the file at `path` is replaced
    // whole or left as it was.
    bool exportTo(const QString &path) const;

    // Abbreviation indexes: exact, and lower-cased (lowercaseAbbreviation) for modes 1 and 2.
    const AbbreviationIndex &sensitiveAbbrevs() const { return m_sensitiveAbbrevs; }
    const AbbreviationIndex &agnosticAbbrevs() const { return m_agnosticAbbrevs; }
    // The lower-casing of index keys. The store lower-cases typed text with the same
    // function, so the two always agree.
    static QString lowercaseAbbreviation(const QString &text);

    // Rebuilds both indexes from the snippet list.
    void redoCaches();
    // Indexes the snippet and appends it; sets neither its group nor the dirty mark.
    void addSnippet(const std::shared_ptr<VLQSSnippet> &snippet);
    // Removes the snippet (every element equal to it) and rebuilds the indexes.
    void deleteSnippet(const std::shared_ptr<VLQSSnippet> &snippet);
    // Called by the snippet before it stores a new abbreviation (null: none);
    // answers whether the indexes need a rebuild.
    bool changeAbbreviationFor(const std::shared_ptr<VLQSSnippet> &snippet, const QString &newAbbreviation);
    // Called by the snippet after it stored a new mode.
    void abbreviationModeChanged(const std::shared_ptr<VLQSSnippet> &snippet);

    // Library-wide indexes that mirror this group's keys: told of every key entered or removed and of every
    // rebuild. VLQSAbbreviationIndex adds and removes itself.
    void addAbbreviationIndex(VLQSAbbreviationIndex *index);
    void removeAbbreviationIndex(VLQSAbbreviationIndex *index);

    // The snippet whose abbreviation ends `text` and may expand there: the
    // lower-cased keys first, then the exact keys, each longest first.
    std::shared_ptr<VLQSSnippet> snippetForAbbreviation(
        const QString &text, const QStringList &keys, const QStringList &lowercaseKeys) const;
    // Whether the snippet's abbreviation, ending `text`, may expand there.
    bool expandAfterSucceedsWithin(const QString &text, const VLQSSnippet &snippet) const;

    // Observed mutators of the "snippets" key: they change the list and run the
    // change handler. addSnippet and deleteSnippet raise no notice.
    void insertSnippets(const SnippetList &snippets, qsizetype index);
    void removeSnippetsAt(qsizetype index, qsizetype count = 1);
    void setSnippetsByKey(const SnippetList &snippets);

    bool observingSnippets() const { return m_observingSnippets; }
    // Stops the "snippets" observation and each snippet's own.
    void doneObservingSnippets();
    // Takes the "snippets" observation up again (a library put back after a failed replacement); the snippets' own
    // is left to the caller, which knows which of them observed.
    void resumeObservingSnippets() { m_observingSnippets = true; }

private:
    friend struct VLQSSnippetGroupKeyTable;

    QVariantList snippetUIDList() const;
    bool indexesNeedRebuild() const;
    void snippetsChanged(SnippetsChangeKind kind, const SnippetList &oldValue, const SnippetList &newValue);
    void enterInIndex(const std::shared_ptr<VLQSSnippet> &snippet);
    // Every change of the two indexes goes through these, so attached library-wide indexes stay in step.
    void indexInsert(bool agnostic, const QString &key, const std::shared_ptr<VLQSSnippet> &snippet);
    void indexRemove(bool agnostic, const QString &key);
    void indexClear();
    void removeFromIndexes(const QString &abbreviation);
    QStringList keysWithExceptionSubstitution(QStringList keys) const;

    QString m_name;
    SnippetList m_snippets;
    bool m_writable = true;
    bool m_suggestAbbreviations = true;
    QString m_source;
    QString m_uuidString;
    quint32 m_sourceType = 1;
    quint32 m_updateFrequency = 0;
    QDateTime m_lastUpdate;
    QString m_soundPreference;
    std::optional<QVariantList> m_expanderExceptionApps;
    qint32 m_expanderExceptionsMode = 4;
    std::optional<QVariantList> m_expanderExceptions;
    std::optional<QStringList> m_snippetUUIDs;
    AbbreviationIndex m_sensitiveAbbrevs;
    AbbreviationIndex m_agnosticAbbrevs;
    QVarLengthArray<VLQSAbbreviationIndex *, 1> m_abbreviationIndexes;
    bool m_snippetsMenuNeedsUpdate = true;
    quint32 m_expandAfterMode = 0;
    bool m_observingSnippets = false;
    qint64 m_cleanFromTrans = 0;
    qint64 m_fileTransaction = 0;
    // Written as the group enters a store, never again while readers may hold it: one store per process.
    std::weak_ptr<VLQSSnippetsController> m_store;
};
