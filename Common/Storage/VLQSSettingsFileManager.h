#pragma once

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

namespace platform {
class OperationQueue;
}
class VLQSSettingsPackageManager;
class VLQSSettingsLegacyManager;

// Blob key of single-file settings in blob and wrapper dictionaries.
inline const QString kVLQSV4BlobName = QStringLiteral("v4File");
inline const QString kVLQSAliasName = QStringLiteral("bookmark.alias");
inline const QString kVLQSAliasPathName = QStringLiteral("path.txt");
inline const QString kVLQSSettingsFolderName = QStringLiteral("Library/Application Support/Quillspinner");
inline const QString kVLQSPackageName = QStringLiteral("Settings.quillspinnersettings");
inline const QString kVLQSLegacyFileName = QStringLiteral("Settings.quillspinner");
inline const QString kVLQSBookmarkFolderName = QStringLiteral("Settings Location.quillspinneralias");
inline const QString kVLQSDefaultAppGroupID = QStringLiteral("group.com.veltoworks.qstouch");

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

    VLQSSettingsFileManager();
    ~VLQSSettingsFileManager() override;
    VLQSSettingsFileManager(const VLQSSettingsFileManager &) = delete;
    VLQSSettingsFileManager &operator=(const VLQSSettingsFileManager &) = delete;

    // Fields.
    bool presentingSettings() const { return m_presentingSettings; }
    void setPresentingSettings(bool presenting) { m_presentingSettings = presenting; }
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

    // platform::FilePresenter.
    QString presentedItemPath() const override;
    platform::OperationQueue *presentedItemOperationQueue() const override;

    // Presenting the settings to other processes; defined beside the presenter callbacks.
    void beginPresentingSettings();
    void stopPresentingSettings();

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
    // write).
    virtual platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url,
        VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const;
    virtual qint64 settingsSize();
    virtual std::optional<ModDates> modDatesFromURL(const QUrl &url);
    virtual QUrl defaultSettingsURL() const;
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
    static platform::Error wipeSettings();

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
    bool m_presentingSettings = false;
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
    QUrl m_outstandingSecureAccessURL;
    platform::Error m_saveBeforeCoordError;

    ReadCompletion m_deferredReadingCompletionBlock;
    std::optional<QVariantMap> m_deferredWriteDataBlobs;
    std::optional<QVariantMap> m_deferredWriteTransNos;
    WriteFailure m_deferredWriteFailureBlock;
    WriteSuccess m_deferredWriteSuccessBlock;
    std::atomic<quint64> m_deferredWriting {0};
};
