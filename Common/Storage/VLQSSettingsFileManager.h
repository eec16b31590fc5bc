#pragma once

#include "Common/Library/VLQSSettingsKeys.h"
#include "Platform/Foundation/Files/FilePresenter.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/System/Error.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class Operation;
class OperationQueue;
} // namespace platform
class VLQSAsyncBlockOperationWithID;
class VLQSSettingsPackageManager;
class VLQSSettingsLegacyManager;

inline const QString kVLQSAliasName = QStringLiteral("bookmark.alias");
inline const QString kVLQSAliasPathName = QStringLiteral("path.txt");
inline const QString kVLQSSettingsFolderName = QStringLiteral("Library/Application Support/Quillspinner");
inline const QString kVLQSPackageName = QStringLiteral("Settings.quillspinnersettings");
inline const QString kVLQSLegacyFileName = QStringLiteral("Settings.quillspinner");
inline const QString kVLQSBookmarkFolderName = QStringLiteral("Settings Location.quillspinneralias");
inline const QString kVLQSDefaultAppGroupID = QStringLiteral("group.com.veltoworks.qstouch");

// An object that holds unsaved edits of the settings and saves them before another process reads or writes them.
class VLQSSettingsEditor
{
public:
    virtual ~VLQSSettingsEditor();
    // The operation that saves the edits, or none; *late set when it must wait for the other editors' operations.
    virtual std::shared_ptr<platform::Operation> saveIfDirtyOperation(bool *late) = 0;
};

// One settings location (a package folder or a single file) that the store reads and writes. The base class finds
// the location, keeps other processes informed through file coordination, parks a read and a write while another
// process holds the file and replays them afterwards; the subclasses know the format.
//
// Dictionaries: a blob dictionary maps a blob key to the bytes to write (or a file wrapper written unchanged); a
// wrapper dictionary maps an entry key to a std::shared_ptr<platform::FileWrapper> in a QVariant. Dates are UTC.
class VLQSSettingsFileManager : public platform::FilePresenter,
                                public std::enable_shared_from_this<VLQSSettingsFileManager>
{
public:
    using ModDates = QMap<QString, QDateTime>;
    using Ptr = std::shared_ptr<VLQSSettingsFileManager>;
    // (wrappers or none, the item's modification date or invalid, error or none); called once.
    using ReadCompletion = std::function<void(
        const std::optional<QVariantMap> &wrappers, const QDateTime &modificationDate, const platform::Error &error)>;
    using WriteSuccess = std::function<void(const QDateTime &indexModificationDate)>;
    using WriteFailure = std::function<void(const platform::Error &error)>;
    using ReadStep = std::function<void(const std::shared_ptr<platform::FileWrapper> &wrapper)>;
    using CheckOperation = std::shared_ptr<VLQSAsyncBlockOperationWithID>;

    VLQSSettingsFileManager();
    ~VLQSSettingsFileManager() override;
    VLQSSettingsFileManager(const VLQSSettingsFileManager &) = delete;
    VLQSSettingsFileManager &operator=(const VLQSSettingsFileManager &) = delete;

    // Fields.
    bool presentingSettings() const { return m_presentingSettings.load(); }
    void setPresentingSettings(bool presenting) { m_presentingSettings.store(presenting); }
    bool legacy() const { return m_legacy; }
    bool condensedVersion() const { return m_condensedVersion; }
    void setCondensedVersion(bool condensed) { m_condensedVersion = condensed; }
    bool relinquished() const { return m_relinquished.load(); }
    void setRelinquished(bool relinquished) { m_relinquished.store(relinquished); }
    bool accessingSecurely() const { return m_accessingSecurely; }
    void setAccessingSecurely(bool accessing) { m_accessingSecurely = accessing; }
    bool needsSecureAccess() const { return m_needsSecureAccess; }
    void setNeedsSecureAccess(bool needs) { m_needsSecureAccess = needs; }
    QUrl theFileURL() const;
    void setTheFileURL(const QUrl &url);
    QUrl theBookmarkWrapperURL() const { return m_theBookmarkWrapperURL; }
    void setTheBookmarkWrapperURL(const QUrl &url) { m_theBookmarkWrapperURL = url; }
    platform::OperationQueue *fileCoordinationQueue() const { return m_fileCoordinationQueue.get(); }
    platform::OperationQueue *internalCoordinationQueue() const { return m_internalCoordinationQueue.get(); }
    std::optional<ModDates> lastKnownModDates() const;
    void setLastKnownModDates(const std::optional<ModDates> &dates);
    QUrl outstandingSecureAccessURL() const { return m_outstandingSecureAccessURL; }
    void setOutstandingSecureAccessURL(const QUrl &url) { m_outstandingSecureAccessURL = url; }
    quint64 deferredWriting() const { return m_deferredWriting.load(); }
    platform::Error saveBeforeCoordError() const;
    // Made on first use.
    platform::OperationQueue *utilityQueue();

    // platform::FilePresenter.
    QString presentedItemPath() const override;
    platform::OperationQueue *presentedItemOperationQueue() const override;
    void relinquishPresentedItemToReader(const std::function<void(Reacquirer reacquirer)> &handOver) override;
    void relinquishPresentedItemToWriter(const std::function<void(Reacquirer reacquirer)> &handOver) override;
    void savePresentedItemChanges(const Completion &completion) override;
    void accommodatePresentedItemDeletion(const Completion &completion) override;
    void presentedItemDidMoveTo(const QString &newPath) override;
    void presentedItemDidChange() override;
    void accommodatePresentedSubitemDeletion(const QString &path, const Completion &completion) override;
    void presentedSubitemDidAppear(const QString &path) override;
    void presentedSubitemDidMove(const QString &oldPath, const QString &newPath) override;
    void presentedSubitemDidChange(const QString &path) override;

    // Presenting the settings to other processes (the manager must be held by a shared pointer); defined beside
    // the presenter callbacks.
    void beginPresentingSettings();
    void stopPresentingSettings();
    // Waits, bounded, until the manager's queued checks and date capture are done, serving the main queue meanwhile
    // when called on it (a reload reports there). Before the process exits: that work must not outlive it.
    bool waitUntilIdle(int milliseconds);
    // The operations that save the editors' edits before another process takes the settings.
    std::vector<std::shared_ptr<platform::Operation>> editorWriteOperations();
    // Queues a check operation ("checkAndReload", "checkOnBeginPresenting") behind everything on the internal queue.
    void queueCheck(const QString &identifier);
    // Compares the dates on disk with the known ones and reloads the store when they differ; finishes the operation
    // (may be null) once the check, and the reload it started, are over. Returns the error of a check that ended
    // without a reload. The base class only finishes the operation.
    virtual platform::Error checkSettingsDatesAndReload(const CheckOperation &operation);
    // What the user sees of a reload; on the main queue.
    void prepReloadNotification();
    void notifyUserSettingsChanged();
    void notifyUserFileReloadFailed(const platform::Error &error);

    // Settings found readable but not writable are opened to be read: saves are refused with this error (code 16)
    // until the item can be written again. Null while they may be written.
    void setReadOnlyError(const platform::Error &error);
    platform::Error readOnlyError() const;
    // Looks again: null (and no longer read-only) once the item can be written; defined beside the search.
    platform::Error stillReadOnly();
    // True the first time only: a refused or failed save is reported once, not at every retry, until a save works.
    bool firstRefusedSave() { return !m_refusedSaveReported.exchange(true); }
    void saveWorked() { m_refusedSaveReported = false; }

    // Bookmark folder of this manager's location.
    virtual platform::Error removeBookmark();
    virtual platform::Error makeBookmarkTo(const QUrl &target);
    QUrl legacySettingsURL() const;

    // Read and write entries: park while another process holds the file (a newer request answers the parked one
    // at once with code 19, "Replaced by a newer read." / "Replaced by a newer write.").
    void readDataThen(const ReadCompletion &completion);
    void writeData(const QVariantMap &blobs, const std::optional<QVariantMap> &partialWriteInfo,
        const WriteSuccess &success, const WriteFailure &failure);
    void coordinateWritingData(const QVariantMap &blobs, const std::optional<QVariantMap> &partialWriteInfo,
        const WriteSuccess &success, const WriteFailure &failure);
    // Replays the parked write, then the parked read.
    void performDeferredTasks();
    virtual platform::Error moveSettingsTo(const QUrl &destination, bool copy);

    // Format hooks.
    virtual void coordinatedReadDataThen(const ReadCompletion &completion);
    // The format's writer; uses no state of this manager (`manager` is the one writing, or null for a one-time
    // write, and hears of the transaction number the write used).
    virtual platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url,
        VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const;
    virtual qint64 settingsSize();
    virtual std::optional<ModDates> modDatesFromURL(const QUrl &url);
    virtual QUrl defaultSettingsURL() const;
    // The transaction number a write prepared with `provisional` named its files with (the writer draws it under
    // the write lock); `provisional` when no write said.
    qint64 transactionNumberUsedFor(qint64 provisional) const;
    void noteTransactionNumberUsed(qint64 provisional, qint64 used);
    // One coordinated write without a presenter through this manager's writer; both handlers optional.
    void oneTimeWriteTo(
        const QUrl &url, const QVariantMap &blobs, const WriteSuccess &success, const WriteFailure &failure) const;

    // Class state and operations.
    static void initContainerURLWithAppGroupID(const QString &identifier);
    static bool appGroupInited();
    // Back to the first group and no folder found yet.
    static void resetContainerURLForTesting();
    static QUrl containerURL(platform::Error *error);
    static bool charsNotInUIDs(QChar character);
    static QStringList bookmarkResourceKeys();
    static platform::Error checkSettingsFileAt(
        const QUrl &item, bool expectDirectory, bool *returnNotExisting, QUrl *returnSymLinkPath);
    static Ptr locateSettings(bool *notFound, bool *isOutsideLibrary, QString *oldSettingsPath, platform::Error *error);
    static std::shared_ptr<VLQSSettingsPackageManager> defaultFileManagerWithError(platform::Error *error);
    static std::shared_ptr<VLQSSettingsLegacyManager> defaultLegacyManagerWithError(platform::Error *error);
    static platform::Error classRemoveBookmark();
    // Sets the package in the settings folder aside (setAsideSettingsAt) and removes the bookmark folder.
    // `setAside` (may be null) receives where the package went, empty when there was none.
    static platform::Error wipeSettings(QUrl *setAside = nullptr);
    // Renames the settings item at `url` in its own folder to "<name> <UTC date>.quillspinnerbackup", which a restore
    // reads and the search never takes up; never replaces an item. A missing item is no error (*setAside stays
    // empty).
    static platform::Error setAsideSettingsAt(const QUrl &url, QUrl *setAside = nullptr);
    // True for the extensions of backups ("quillspbackup", "quillspinnerbackup").
    static bool isBackupURL(const QUrl &url);
    // Copies of settings files (name, contents) that a read could not use, in a new folder under "Damaged Settings
    // Files" in the settings folder, before a save retires them; the folder's path, empty on failure.
    static QString keepDamagedFilesAside(const QList<std::pair<QString, QByteArray>> &files, platform::Error *error);
    static void registerSettingsEditor(const std::shared_ptr<VLQSSettingsEditor> &editor);
    // Makes the operation depend on every operation in the queue, then adds it.
    static void addOpDependingOnAllOpsInQ(
        const std::shared_ptr<platform::Operation> &operation, platform::OperationQueue *queue);
    // True when the two date dictionaries differ (either absent, a key only one has, or two dates of a key neither
    // within a quarter second nor in the same whole second); "index" left out when asked.
    static bool modDatesDifferFrom(
        const std::optional<ModDates> &found, const std::optional<ModDates> &known, bool ignoreIndex);

    // Shared steps of the subclasses.
    // Returns a symbolic link's destination (not followed, the step not run), else empty.
    static QUrl coordinateReading(const QUrl &url, FilePresenter *presenter, const ReadStep &readStep,
        const std::function<void(const platform::Error &error)> &orCompleteWithError);
    static void coordinatedReadDataFrom(const QUrl &url, FilePresenter *presenter, const ReadCompletion &then);
    static std::shared_ptr<platform::FileWrapper> getWrapperAt(const QUrl &url, platform::Error *error, bool immediate);
    static QVariantMap salientDataFrom(const platform::FileWrapper &package, platform::Error *error);
    static QUrl classDefaultSettingsURL();
    static QUrl settingsURLToMatchOldSymlinkedLocation(const QString &path);
    static platform::Error deleteSettingsAt(const QUrl &url);

protected:
    // The reload checks of the subclasses. Inside a coordinated read of the settings, the dates found at the URL the
    // coordinator gives are compared with the known ones ("index" left out when asked); when they differ, `reload`
    // gets the item there (one symbolic link followed) and answers true when it handed the operation on to a
    // reload. Otherwise the operation is finished here. Nothing there forgets the known dates (code 3); a link to
    // a link is code 7.
    using ReloadStep = std::function<bool(const QUrl &url, const std::shared_ptr<platform::FileWrapper> &item,
        const std::optional<ModDates> &found, platform::Error *error)>;
    platform::Error coordinatedReloadCheck(const CheckOperation &operation, bool ignoreIndex, const ReloadStep &reload);
    // Reloads the store from the wrappers as a barrier on its access queue, tells the user how it went and then
    // finishes the operation.
    void reloadStoreFrom(
        const QVariantMap &wrappers, const QDateTime &indexModDate, const CheckOperation &operation, bool showOverlay);
    // Where a link's text leads: relative to the link's own folder unless it is absolute.
    static QUrl linkDestinationURL(const QString &linkPath, const QString &destination);
    // Around writes made for a handover, from any queue.
    void raiseDeferredWriting() { ++m_deferredWriting; }
    void lowerDeferredWriting();
    // After a write of a bookmarked package: the bookmark learns the new folder's identity.
    void recordBookmarkedIdentity();
    void setLegacy(bool legacy) { m_legacy = legacy; }

    // Shared by the subclasses' readers and writers.
    // "<name>" in the settings folder; empty when the folder cannot be had.
    static QUrl settingsFolderURLWith(const QString &name);
    // Copies (or moves) `from` to `to`, replacing an item already at `to`.
    static bool transferItemReplacing(const QString &from, const QString &to, bool move, platform::Error *error);
    // Logs a caught exception with a format of three arguments (name, reason, user info).
    static void logException(const QString &format, const std::exception &exception);
    // Error `code` whose "desc" is the exception's description.
    static platform::Error exceptionError(qint32 code, const std::exception &exception, const QString &path);
    // Runs `read` on a read step's wrapper (exceptions become code 5), takes the date of the data it returns, and
    // hands the outcome to the completion, whose own exceptions are logged.
    static void readThenComplete(const std::shared_ptr<platform::FileWrapper> &wrapper, const QString &path,
        const std::function<std::optional<QVariantMap>(platform::Error *error)> &read,
        const ReadCompletion &completion);

private:
    // Runs the editors' operations and waits for them; false when there were none.
    bool runEditorWriteOperations();
    std::shared_ptr<platform::FileWrapper> wrapperToReload(QUrl *url, platform::Error *error);
    void relinquishTo(bool writer, const std::function<void(Reacquirer reacquirer)> &handOver);

    // Set by a load on the store's threads, read by a save before leaving on the main thread.
    std::atomic<bool> m_presentingSettings {false};
    bool m_legacy = false;
    bool m_condensedVersion = false;
    std::atomic<bool> m_relinquished {false};
    bool m_accessingSecurely = false;
    bool m_needsSecureAccess = false;
    mutable QMutex m_mutex; // guards the file URL, the dates and the parked requests
    QUrl m_theFileURL;
    QUrl m_theBookmarkWrapperURL;
    std::unique_ptr<platform::OperationQueue> m_fileCoordinationQueue;
    std::unique_ptr<platform::OperationQueue> m_internalCoordinationQueue;
    std::optional<ModDates> m_lastKnownModDates;
    // Provisional to used transaction number of the last few writes.
    QMap<qint64, qint64> m_usedTransactionNumbers;
    QUrl m_outstandingSecureAccessURL;
    platform::Error m_saveBeforeCoordError;

    ReadCompletion m_deferredReadingCompletionBlock;
    std::optional<QVariantMap> m_deferredWriteDataBlobs;
    std::optional<QVariantMap> m_deferredWriteTransNos;
    WriteFailure m_deferredWriteFailureBlock;
    WriteSuccess m_deferredWriteSuccessBlock;
    std::atomic<quint64> m_deferredWriting {0};
    std::unique_ptr<platform::OperationQueue> m_utilityQueue;
    bool m_reloadOverlayShowing = false; // main queue only
    platform::Error m_readOnlyError; // guarded by m_mutex
    std::atomic<bool> m_refusedSaveReported {false};
};
