#pragma once

#include "Common/Library/VLQSAbbreviationConflictIndex.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSaveScheduler.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippetPredicate.h"
#include "Common/Library/VLQSSnippetsModel.h"
#include "Common/Library/VLQSSortDescriptor.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/System/Notification.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

class VLQSSettingsFileManager;
class VLQSSnippet;
class VLQSSnippetGroup;
class VLQSSnippetsImporting;
class VLQSSnippetsSaving;
class VLQSSnippetsLoading;
class VLQSSnippetsRelocating;

// Posted by the settings screens with the changed user default's key as object.
inline const QString VLQSDefaultSettingsChangedNotification = QStringLiteral("VLQSDefaultSettingsChangedNotification");

inline const QString kVLQSSuggestedSnippetsGroupUID = QStringLiteral("0EA8C837-0E5C-4349-B26C-D0787D4E5617");

// The snippet store: the one object of the process that owns the library (the groups in order, the settings
// dictionary, the statistics), answers the abbreviation look-up, and runs the settings transactions that every
// change goes through.
//
// Threads. The model (VLQSSnippetsModel) is touched only on the access queue "com.quillspinner.accessQ" or by the
// holder of the settings lock, and checks so in debug builds. Reads go through read() or readAsync(): readers run on
// the access queue side by side. Changes go through change(), a barrier inside a transaction, or run in a
// transaction or a barrier of the caller (exclusive(), exclusiveAsync()). The queue itself stays private. The look-up
// runs where its caller runs: on the access queue, as the typing handler does. The settings lock and its transactions
// are VLQSSettingsTransactions; saves and the save timer run on the serial file queue "com.quillspinner.fileQ"
// (VLQSSaveScheduler); notifications are posted on the main queue.
class VLQSSnippetsController : public std::enable_shared_from_this<VLQSSnippetsController>,
                               public VLQSDropboxControllerDelegate
{
    struct Private
    { };

public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;
    using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
    using SnippetList = QList<SnippetPtr>;
    using GroupList = QList<GroupPtr>;

    // The single store, made on first use.
    static std::shared_ptr<VLQSSnippetsController> snippetsController();

    explicit VLQSSnippetsController(Private);
    ~VLQSSnippetsController();
    VLQSSnippetsController(const VLQSSnippetsController &) = delete;
    VLQSSnippetsController &operator=(const VLQSSnippetsController &) = delete;

    // Queues and semaphores.
    platform::DispatchQueue fileQ() const { return m_saveScheduler.fileQ(); }
    platform::Semaphore transactionSem() const { return m_transactions.transactionSem(); }
    platform::Semaphore fileSem() const { return m_saveScheduler.fileSem(); }
    bool isOnAccessQ() const;
    // This queue holds the settings lock (a transaction or a plain lock).
    bool isWithinTransaction() const { return m_transactions.isWithinTransaction(); }
    // Some queue holds it.
    bool settingsAreLocked() const { return m_transactions.settingsAreLocked(); }

    // The one way in to the model for reads: runs the block on the access queue and answers its result; in place
    // when this queue is the access queue or holds the settings lock (the access queue may be waiting behind it).
    template<typename Read> auto read(Read block) const;
    // The one way in for changes: queues the block as a barrier on the access queue, inside a transaction completed
    // with the flags; a block that throws is logged and its transaction abandoned. Returns at once.
    void change(quint32 flags, std::function<void()> block, const QString &name);
    // A read for later (a screen filling itself): queues the block beside other readers and returns at once.
    void readAsync(std::function<void()> block) const;
    // Runs the block alone on the access queue, after everything queued before it, and answers its result; no
    // transaction is opened, for blocks that open their own (completing with a note, or without saving), take the
    // lock, or load, which must not run inside one.
    template<typename Block> auto exclusive(Block block);
    // The same, queued: returns at once.
    void exclusiveAsync(std::function<void()> block);
    // Returns once everything queued on the access queue before the call has run (changes, loads, readers).
    void waitForQueuedWork() const;

    // Lifecycle and state.
    // Forgets the library; a change of the model, on the access queue or under the lock.
    void clearSettings();
    bool haveSettingsLoaded() const { return m_haveSettingsLoaded; }
    void setHaveSettingsLoaded(bool loaded) { m_haveSettingsLoaded = loaded; }
    bool readingSettings() const { return m_transactions.readingSettings(); }
    // Clearing the flag runs what waits for the load's end.
    void setReadingSettings(bool reading);
    // Runs `ended` once, on the thread that ends it, when the running settings load ends; false, and nothing kept,
    // when no load runs.
    bool whenSettingsLoadEnds(std::function<void()> ended);
    bool isDefaultSettings() const { return m_transactions.isDefaultSettings(); }
    void setIsDefaultSettings(bool isDefault) { m_transactions.setIsDefaultSettings(isDefault); }
    // Whether the loaded settings came from the shared copy of an earlier installation.
    bool settingsFromPasteboard() const { return m_settingsFromPasteboard; }
    void setSettingsFromPasteboard(bool fromPasteboard) { m_settingsFromPasteboard = fromPasteboard; }
    // The shared copy of the library for applications that embed the SDK: the named pasteboards and the single
    // file at settingsURL(). Forwarded to the saver (VLQSSnippetsSaver); called on the caller's queue, taking no lock.
    inline static const QString kSettingsPasteboardName = QStringLiteral("com.veltoworks.qstouch.settings");
    inline static const QString kSettingsUpdatedPasteboardName
        = QStringLiteral("com.veltoworks.qstouch.settings-updated");
    inline static const QString kArchivedDateType = QStringLiteral("archivedDate");
    // User default; sharing is on while it is absent.
    inline static const QString kShareSnippetsEnabledKey = VLQSUserDefaults::key(VLQSUserDefault::ShareSnippetsEnabled);
    static bool sharingEnabled();
    // Sharing on: the text on the settings pasteboard, and the date marked when given (only when the text is there).
    // Sharing off: both pasteboards emptied.
    void writeSettingsToPasteboard(const QString &text, const std::optional<QDateTime> &modDateIfKnown);
    // Sharing on: the text replaces the shared file whole or not at all; the date is marked only when it did.
    // Sharing off: the file removed and an existing date pasteboard emptied. False when the copy could not be written.
    bool writeSettingsToFile(const QString &text, const std::optional<QDateTime> &modDateIfKnown);
    // The keyed archive of the date (lastTransactionTime() when none) on the date pasteboard; false when it could
    // not be put there.
    bool markSettingsAsUpdated(const std::optional<QDateTime> &date);
    // The condensed single-file settings that applications embedding the SDK read, built under the settings lock;
    // none with `error` when building them failed.
    std::optional<QByteArray> sharedSettingsData(platform::Error *error);
    QDateTime lastTransactionTime() const { return m_transactions.lastTransactionTime(); }
    void setLastTransactionTime(const QDateTime &time) { m_transactions.setLastTransactionTime(time); }
    // Dirty marks: 0 dirty, negative while a save writes, positive (a transaction number) when clean. Set by
    // transactions and by the save step.
    qint64 indexCleanFrom() const { return m_transactions.indexCleanFrom(); }
    qint64 statisticsClean() const { return m_transactions.statisticsClean(); }
    bool saveIsOutstanding() const { return m_saveScheduler.saveIsOutstanding(); }
    bool savingMergedSettings() const { return m_transactions.savingMergedSettings(); }
    // 0 expands as soon as an abbreviation is typed, 1 only after a delimiter.
    qint64 expansionMode() const { return m_expansionMode; }

    // The model. Read from any queue; changed only inside a transaction or a barrier.
    GroupList snippetGroups() const;
    // A replaced list holding at least this many snippets is let go side by side.
    static constexpr qsizetype kParallelReleaseSnippets = 20000;
    void setSnippetGroups(const GroupList &groups);
    std::optional<QVariantMap> statistics() const;
    void setStatistics(const std::optional<QVariantMap> &statistics);

    // Look-up, on the access queue or under the settings lock.
    // The snippets whose abbreviations end `text` (only `text` itself when exact), the longest only, in group
    // order; the first is the one to expand. Empty when nothing matches.
    SnippetList snippetsForAbbreviation(const QString &text, bool exactAbbreviation) const;
    // The same, each group asked in turn, without the library-wide index (the reference for it).
    SnippetList snippetsForAbbreviationByGroups(const QString &text, bool exactAbbreviation) const;
    // These from any queue.
    quint64 longestAbbreviation() const;
    GroupPtr groupByUUID(const QString &uuidString) const;
    SnippetPtr snippetByUUID(const QString &uuidString) const;
    // With a cache: fills an empty one with every snippet by UID first, then answers from it.
    SnippetPtr snippetByUUID(const QString &uuidString, QHash<QString, SnippetPtr> *cache) const;
    // The "uuidString" of the first group dictionary whose "snippetUUIDs" hold the snippet's UID; null for none.
    static QString groupIDFrom(const QVariantList &groups, const QString &snippetID);

    // The all-snippets cache; safe from any queue.
    SnippetList allSnippets() const;
    void invalAllSnippetsCache();
    void addToAllSnippets(const SnippetPtr &snippet);
    void removeFromAllSnippets(const QString &uuidString);

    // Removal and creation, inside a transaction of the caller.
    bool removeGroupWithUUID(const QString &uuidString);
    // The UID of the group it was removed from; null when none.
    QString removeSnippetWithUUID(const QString &uuidString);
    GroupPtr createAndAddNewGroup();
    // Runs its own transaction; the new snippet's UID, null when it could not be made.
    QString createSuggestedSnippetFor(const QString &text);
    qint32 defaultAbbreviationMode() const;
    QString makeUniqueGroupName(const QString &base, qint32 number, const GroupPtr &ignoringGroup) const;

    // Search filter.
    static std::optional<VLQSSnippetPredicate> predicateForFilter(const QString &filter);
    void setFilter(const QString &filter);
    QString filter() const { return m_currentFilter.get(); }
    std::optional<VLQSSnippetPredicate> searchPredicate() const { return m_searchPredicate.get(); }

    // Transactions and the settings lock.
    void beginSettingsTransaction();
    void completeTransactionSaveAndNotify(quint32 flags, const std::optional<QVariantMap> &noteInfo = std::nullopt);
    void completeSnippetTransactionSaveWithNote(const QVariantMap &noteInfo);
    // Ends one level without saving or notifying; the outermost releases the lock.
    void completeTransactionNoSave();
    // Follows a change made outside a transaction with an empty silent transaction, so a save comes after it.
    void implicitTransactionSave();
    int implicitSaveRequestCount() const { return m_implicitSaveRequests; }
    // Each queues one barrier block on the access queue and returns at once.
    void singleValueTransaction(const QVariant &value, const QString &key, quint32 flags);
    void singleValueNoNotifyTransaction(const QVariant &value, const QString &key);
    void singleValueTransientTransaction(const QVariant &value, const QString &key);
    void singleValueNoSave(const QVariant &value, const QString &key);
    // Takes the lock without a transaction; never on a queue that holds it already.
    void lockSettings();
    void unlockSettingsNotifying(quint32 flags, const std::optional<QVariantMap> &noteInfo = std::nullopt);
    void unlockSettingsNotifyingSnippetsNoteInfo(const QVariantMap &noteInfo);
    // Takes the lock without waiting. True when this queue now holds it; *alreadyHeld tells whether it held it
    // before (left untouched when the answer is false).
    bool tryToLockSettings(bool *alreadyHeld);
    // Takes the lock when it is free; else does not wait, and runs `whenFree` once the lock is given back, on the
    // thread that gives it back. For work on the access queue, whose lock holder may need the queue to give it back.
    bool lockSettingsOrWhenFree(std::function<void()> whenFree);
    // Posts the notifications for the flags; runs on the main queue.
    void sendNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo);
    // Applies a note to the caches and dirty marks and answers it completed.
    QVariantMap actionsForSnippetsNote(const std::optional<QVariantMap> &noteInfo, bool sortingOnly, bool reloading);

    // Settings values.
    QVariantMap settings() const;
    void setSettings(const std::optional<QVariantMap> &settings);
    QVariant valueForSetting(const QString &key) const;
    bool boolForSetting(const QString &key) const;
    bool boolForDefaultYesSetting(const QString &key) const;
    qint32 integerForSetting(const QString &key) const;
    QString stringForSetting(const QString &key) const;
    std::optional<QVariantList> arrayForSetting(const QString &key) const;
    // An invalid value removes the key.
    void setValueForSetting(const QVariant &value, const QString &key);
    void setBoolForSetting(bool value, const QString &key);
    static bool settingHasProperty(const QString &key);
    void updatePropertiesWithSettings();
    void handleIgnoreCaseChange();
    void clearWarnings();

    // The library as settings files; forwarded to the saver. The caller holds the
    // settings lock.
    QVariantMap dataBlobsForSettings(platform::Error *error, std::optional<QVariantMap> *partialWriteInfo);
    static bool groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second);
    QVariantMap v4BlobForSettings(platform::Error *error, bool shared);
    static std::optional<QVariantMap> v4StatisticsFrom(std::optional<QVariantMap> &statistics);
    QVariantMap sharedBasicSettings() const;

    // Where the store's files live; the URLs are forwarded to the saver.
    // Given by an application that embeds the SDK: picks the name of the single-file copy.
    QString appGroupID() const { return m_appGroupID.get(); }
    void setAppGroupID(const QString &identifier) { m_appGroupID.set(identifier); }
    // "Keyboard.quillspinner" for the product's group (or its beta group), else "Settings.quillspinner", in the
    // settings folder.
    QUrl settingsURL() const;
    QUrl groupsProxyURL() const;
    // The local copy of the single settings file synced through Dropbox.
    QUrl dropboxURL() const override;

    // Loading; forwarded to the loader (VLQSSnippetsLoader). Completions take the error, null on success.
    using Completion = std::function<void(const platform::Error &error)>;
    void loadSettingsThen(const Completion &then);
    void loadFromWrappers(const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then);
    // The reload after another process changed the settings; `then` may be empty. `lockHeld`: the caller took the
    // settings lock, which the load gives back.
    void partialLoadFromWrappers(
        const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then, bool lockHeld = false);
    void tasksAfterReadingSettings();
    std::shared_ptr<VLQSSettingsFileManager> fileMgr() const { return m_fileMgr.get(); }
    void setFileMgr(const std::shared_ptr<VLQSSettingsFileManager> &manager) { m_fileMgr.set(manager); }
    platform::Error loadError() const;
    void setLoadError(const platform::Error &error);
    bool updatingFromDropboxDownload() const;
    void setUpdatingFromDropboxDownload(bool updating);
    // The Dropbox controller taken up after a load while Dropbox sync is on.
    std::shared_ptr<VLQSDropboxController> dropboxController() const;
    void setDropboxController(const std::shared_ptr<VLQSDropboxController> &controller);

    // Saving; forwarded to the saver (VLQSSnippetsSaver). An empty path is a live save; a null manager is fileMgr().
    // At most one handler runs, once. A live save whose write fails is tried again later (VLQSSaveScheduler); one
    // whose parked write a newer write replaced reports nothing: the newer write carries its changes.
    using SaveSuccess = std::function<void(const QDateTime &modificationDate)>;
    using SaveFailure = std::function<void(const platform::Error &error)>;
    void saveToOptionalFilePath(const QString &path, const std::shared_ptr<VLQSSettingsFileManager> &manager,
        const SaveSuccess &success, const SaveFailure &failure);
    // After a save: under single-file Dropbox sync, hands the saved file to the controller for upload (with the
    // local date first when the save wrote merged settings). Nothing under other methods.
    void notifyDropboxNewSettings(const QDateTime &modificationDate, bool wasMergeSave);

    // Single-file Dropbox sync; forwarded to the loader. The downloaded file takes the settings file's place under
    // the settings lock and the file semaphore and is loaded; the device's file is set aside first and put back when
    // the download does not load. Merges the device's changes when due.
    void dropboxSettingsNeedMerge(bool needsMerge, MergeCompletion then) override;
    // Adds to the loaded (cloud) settings what the device's previous single-file settings have newer or only:
    // snippets edited later, snippets and groups missing, four preferences. Deletes nothing. Under the settings
    // lock on the access queue; when anything changed it completes a merged-save transaction (releasing the lock)
    // and gives the file semaphore back. True when anything changed.
    bool merge(const QVariantMap &device);
    // The "Dropbox Sync Error" report.
    static void displayDropboxSyncError(const QString &text);

    // Leaving: the keyboard file, the group-list proxy, monitoring; forwarded to the saver.
    // `saved` (may be empty) learns on the file queue whether the pending change was written: the flushed save's
    // error, null when it was written or none was pending.
    void saveBeforeExiting(platform::BackgroundTasks::Identifier *task, const Completion &saved = {});
    void writeSettingsForKeyboard(platform::BackgroundTasks::Identifier *task);
    bool saveGroupsProxy();
    void buildGroupNamesAndUIDs(QStringList *names, QStringList *uids) const;
    // The names in the proxy, or none when it cannot be read; *uids the UIDs.
    std::optional<QStringList> groupsProxyAndUIDs(QStringList *uids) const;
    void beginMonitoringSettingsFile();
    void stopMonitoringSettingsFile();
    void saveNowIfTimedSaveOutstandingThen(const Completion &then);
    QDateTime copySettingsLastModified() const;
    QDateTime lastTransDateFromSettingsFile() const;
    QDateTime updateLastTransDateFromSettingsFile();
    static bool snippetsAreSharedOptionalModDate(QDateTime *date);

    // Moving, backing up, restoring and resetting the settings; forwarded to the relocator (VLQSSnippetsRelocator).
    // `keep` leaves the settings at the old location (a copy); an empty destination is the settings folder.
    void move(bool keep, const QUrl &destination, bool makeLegacy, const Completion &then);
    // Always writes a package; never starts an upload.
    void backupToPath(const QString &path, const SaveSuccess &success, const SaveFailure &failure);
    // New settings (the location from now on) or a restore (the library only). The caller runs it in a barrier on
    // the access queue holding the settings lock.
    void loadFromBackupOrSettingsAt(const QUrl &url, bool fileIsNewSettings, const Completion &then);
    void replaceFileManager(const std::shared_ptr<VLQSSettingsFileManager> &manager);
    void setAppropriateDelegateFor(const std::shared_ptr<VLQSDropboxController> &controller);
    // After a failed load: sets the package aside and removes the bookmark folder.
    // `setAside` (may be null) receives where the unreadable package was set aside, empty when there was none.
    platform::Error hardReset(QUrl *setAside = nullptr);
    platform::Error deleteDefaultLocationSettings();
    bool settingsAreInDefaultLocation() const;
    bool settingsAreLegacyFormat() const;
    // Empty until the settings are loaded.
    QUrl settingsPath() const;
    // Stops presenting and forgets the library; `discard` false saves a pending timed save first.
    void cleanUp(bool discard, const Completion &then);
    // Settings of the older extension "quillSpinner" beside the current ones: both sizes under the two file names,
    // or none.
    std::optional<QVariantMap> dualFileExtensionSettingsInfo() const;
    // Replaces the library with the older file's settings, then saves them; `then` runs on the access queue.
    void replaceWithPre323SettingsThen(const Completion &then);
    // A restore from the package or single file at `url` that is written back: as a barrier on the access queue
    // holding the settings lock; on success every part is marked dirty and a save armed. `then` runs on the access
    // queue.
    void restoreSettingsFrom(const QUrl &url, const Completion &then);

    // Import of other formats; forwarded to the importer (VLQSSnippetsImporter). Each reader makes one new group, not
    // yet in the store, or answers null. `mode` is the abbreviation mode of new snippets; a group that is no local copy
    // is a read-only subscription.
    // Text of a file: UTF-8, else an encoding its byte-order mark names, else Mac Roman; null when unreadable.
    static QString fileContentString(const QString &path, platform::Error *error);
    static QStringList parseTextFileLines(const QString &text);
    static bool looksLikePListFileAtPath(const QString &path);
    GroupPtr appendSnippetsFromTextFile(const QString &path, qint32 mode, bool localCopy);
    GroupPtr appendSnippetsFromDictionary(
        const QVariantMap &dictionary, qint32 mode, bool localCopy, const QString &name);
    GroupPtr appendSnippetsFromDictionaryData(const QByteArray &data, qint32 mode, bool localCopy, const QString &name);
    GroupPtr appendSnippetsFromDictionaryFile(const QString &path, qint32 mode, bool localCopy);
    GroupPtr appendSnippetsFromTypeIt4MeFile(const QString &path, qint32 mode, bool localCopy);
    // Chooses the reader by the file's name and content.
    GroupPtr appendSnippetsFromFile(const QString &path, qint32 mode, bool localCopy);
    static constexpr qsizetype kInsertAtEnd = std::numeric_limits<qsizetype>::max();
    // Inside a transaction of the caller. The new groups' UIDs in file order, none when no file gave a group;
    // `insertIndex` kInsertAtEnd appends.
    std::optional<QStringList> importSnippetsFromFiles(const QStringList &paths, qint32 mode, qsizetype insertIndex);
    static void fixupQuillpinnerSnippet(const SnippetPtr &snippet, bool canSelectWords);
    // Inside a transaction of the caller; the snippets keep the UIDs of their dictionaries.
    void importSnippets(const QVariantList &dictionaries, const GroupPtr &group, bool readOnly, qint64 expansionMode,
        bool canSelectWords);
    qsizetype totalNumberOfSnippets() const;

    // Adding groups from files, downloads and property lists; forwarded to the loader. Each runs inside a
    // transaction of the caller. `replace` (may be null) is a subscribed group refreshed in place.
    GroupPtr addGroupFromDownload(const QUrl &source, const QString &path, const GroupPtr &replace = nullptr);
    GroupPtr addGroupFromFile(
        const QString &path, bool localCopy, const GroupPtr &replace = nullptr, const QString &name = {});
    GroupPtr addGroupFromDownloadData(const QByteArray &data, const QUrl &url, const QString &name, bool localCopy);
    // A group property list with "snippetPlists"; the new group's UID, null when none was added.
    QString addGroupFromPlist(const QVariantMap &plist);

    // Sort order of snippet lists.
    void setSortOrder(const platform::Notification &notification);
    void updateSortOrder();
    static std::optional<VLQSSortDescriptor> sortDescForKey(const QString &key, bool ascending);
    void setSortDescriptors(const std::optional<QList<VLQSSortDescriptor>> &descriptors);
    std::optional<QList<VLQSSortDescriptor>> sortDescriptors();

    // Conflict checks. The message for the user, null when nothing collides; *info receives the information
    // dictionary (none when nothing collides).
    QString createQSSnippetErrorForAbbreviation(const QString &abbreviation, qint32 mode,
        const SnippetPtr &existingSnippet, const std::optional<QString> &proposedContent,
        std::optional<QVariantMap> *info) const;
    // The same answer by a scan of every snippet, which the check answered before it had an index.
    QString literalQSSnippetErrorForAbbreviation(const QString &abbreviation, qint32 mode,
        const SnippetPtr &existingSnippet, const std::optional<QString> &proposedContent,
        std::optional<QVariantMap> *info) const;
    const VLQSAbbreviationConflictIndex &abbreviationConflictIndex() const { return m_conflictIndex; }
    // The snippet's cached check result: the information dictionary, the empty-abbreviation marker, or none.
    std::optional<QVariantMap> qsSnippetAbbreviationError(const SnippetPtr &snippet) const;

private:
    // The queue stays with the store's own members; others come in through read(), change() and the operations
    // beside them.
    platform::DispatchQueue accessQ() const { return m_accessQ; }
    // Runs the block through a sync entry onto the access queue and answers its result.
    using Entry = void (platform::DispatchQueue::*)(const platform::DispatchQueue::Block &) const;
    template<typename Block> auto answer(Entry enter, Block &block) const;
    QString snippetErrorForAbbreviationAmong(const SnippetList &snippets, const QString &abbreviation, qint32 mode,
        const SnippetPtr &existingSnippet, const std::optional<QString> &proposedContent,
        std::optional<QVariantMap> *info) const;

    // The save step sets the dirty marks as it builds the files; tests set them through the testing header.
    friend class VLQSSettingsPackageFormat;
    friend class VLQSSnippetsControllerTesting;
    // The saver reaches the transactions, the save scheduler and the dirty marks.
    friend class VLQSSnippetsSaver;
    // The loader installs what it read into the model, under the store's transactions.
    friend class VLQSSnippetsLoader;
    // Reaches the transactions, the save scheduler and markAllGroupsDirty.
    friend class VLQSSnippetsRelocator;
    // For tests: takes what a live save built in place of the file manager's write.
    using SettingsWriter = std::function<void(
        const QVariantMap &blobs, const std::optional<QVariantMap> &partialWriteInfo, const platform::Error &error)>;

    void setIndexCleanFrom(qint64 value) { m_transactions.setIndexCleanFrom(value); }
    void setStatisticsClean(qint64 value) { m_transactions.setStatisticsClean(value); }
    void storeSettingValue(const QVariant &value, const QString &key);
    // The timed save, on the file queue.
    void saveSettings();
    void markAllGroupsDirty();
    // The library on disk no longer matches the marks (another file's library was installed): the next save writes
    // every part; arms it. Under the settings lock.
    void markEverythingDirtyAndArmSave();
    // Lets go of a replaced group list, side by side when it is large.
    static void releaseGroups(GroupList &&groups);
    VLQSAbbreviationIndex::GroupExclusion groupExclusion() const;
    GroupPtr groupWithUUID(const QString &uuidString) const;

    std::shared_ptr<char> m_accessMark;
    std::shared_ptr<char> m_fileMark;
    std::shared_ptr<char> m_mainMark;

    platform::DispatchQueue m_accessQ;
    VLQSSettingsTransactions m_transactions;
    VLQSSaveScheduler m_saveScheduler;
    VLQSSnippetsModel m_model;
    VLQSAbbreviationConflictIndex m_conflictIndex;
    // Import of other formats, beside the formats in Common/Storage.
    const std::unique_ptr<VLQSSnippetsImporting> m_importer;
    // Saving, leaving and the shared copy, beside the formats in Common/Storage.
    const std::unique_ptr<VLQSSnippetsSaving> m_saver;
    // Loading, the single-file Dropbox merge and added groups, beside the formats in Common/Storage.
    const std::unique_ptr<VLQSSnippetsLoading> m_loader;
    // Moving, backing up, restoring and resetting, beside the formats in Common/Storage.
    const std::unique_ptr<VLQSSnippetsRelocating> m_relocator;
    // snippetByUUID's index of the snippet list it was built from; a UID held twice maps to none.
    mutable std::mutex m_uidIndexLock;
    mutable SnippetList m_uidIndexList;
    mutable QHash<QString, SnippetPtr> m_uidIndex;

    platform::LockedValue<QString> m_currentFilter;
    std::atomic<bool> m_haveSettingsLoaded {false};
    std::atomic<bool> m_settingsFromPasteboard {false};
    std::atomic<qint64> m_expansionMode {0};
    platform::LockedValue<std::optional<VLQSSnippetPredicate>> m_searchPredicate;
    platform::LockedValue<std::optional<QList<VLQSSortDescriptor>>> m_currentSortDescriptors;

    std::atomic<int> m_implicitSaveRequests {0};
    platform::LockedValue<std::function<void(const QString &)>> m_settingWriteHook;
    platform::LockedValue<QString> m_appGroupID;
    platform::LockedValue<std::shared_ptr<VLQSSettingsFileManager>> m_fileMgr;
    // What waits for the running load's end; its lock also guards the reading flag's changes.
    platform::LockedValue<QList<std::function<void()>>> m_loadEndWaiters;
    quint64 m_defaultsObserver = 0;

    // The custom keyboard's switch (VLQSSnippetsControllerKeyboard.cpp): told to stay quiet while this application
    // is in front, from a call with false until one with true. Main thread.
public:
    bool hasSDKCustomKeyboardObservers() const { return m_hasSDKCustomKeyboardObservers; }
    // Posts the keyboard's enable or disable signal.
    void enableCustomKeyboard(bool enabled);
    void sdkAppResignedActiveEnableKeyboard(const platform::Notification &notification);
    void sdkAppBecomingActiveDisableKeyboard(const platform::Notification &notification);
    void setCustomKeyboardExpansionEnabled(bool enabled);
    static const QString kKeyboardEnableExpansion;
    static const QString kKeyboardDisableExpansion;

private:
    bool m_hasSDKCustomKeyboardObservers = false;
    quint64 m_keyboardForegroundObserver = 0;
    quint64 m_keyboardResignObserver = 0;
};

template<typename Block> auto VLQSSnippetsController::answer(Entry enter, Block &block) const
{
    if constexpr (std::is_void_v<decltype(block())>) {
        (m_accessQ.*enter)(block);
    } else {
        decltype(block()) result {};
        (m_accessQ.*enter)([&] { result = block(); });
        return result;
    }
}

template<typename Read> auto VLQSSnippetsController::read(Read block) const
{
    if (isOnAccessQ() || isWithinTransaction())
        return block();
    return answer(&platform::DispatchQueue::sync, block);
}

template<typename Block> auto VLQSSnippetsController::exclusive(Block block)
{
    return answer(&platform::DispatchQueue::barrierSync, block);
}
