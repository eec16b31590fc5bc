// The first load of the settings (the starter library, a single settings file converted to a package, or the
// located settings), installing what a file manager read, and the reload after another process or device changed
// the settings.

#include "Common/Storage/VLQSSnippetsLoader.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <atomic>
#include <exception>

namespace {

// The keys of one entry in the settings' group list. An entry that carries the error key stands
// for a group whose file could not be used, and both the rebuilding of the list and the partial
// reload test for that key, not for its value.
const QString kUIDKey = QStringLiteral("uuidString");
const QString kNameKey = QStringLiteral("name");
const QString kErrorKey = QStringLiteral("error");
const QString kDefaultsResource = QStringLiteral(":/defaults/Default.quillspinner");

// What a partial reload announces as soon as a newer index has been parsed. The flags for changed
// snippets, statistics and the reload itself are added later, when those parts turn out to have
// changed.
constexpr quint32 kNewIndexFlags
    = kSettingsChangeAux | kSettingsChangeOther8 | kSettingsChangeOther4 | kSettingsChangeSettings;

void logLoadException(const std::exception &exception)
{
    platform::SystemLog::write(
        QStringLiteral("Encountered exception loading settings: %1, %2 %3")
            .arg(QStringLiteral("std::exception"), QString::fromUtf8(exception.what()), QStringLiteral("(null)")));
}

platform::Error exceptionError(const std::exception &exception)
{
    return snippetsError(VLQSSCErrorReadException, {.desc = QString::fromUtf8(exception.what())});
}

// Both the domain and the code must match, since another domain may use the same number for a
// different error.
bool isSettingsError(const platform::Error &error, qint64 code)
{
    return error.domain() == VLQSSCErrorDomain && error.code() == code;
}

// A load ends in its completion on several paths, some later and on other queues: it must run once.
VLQSSnippetsLoading::Completion once(const VLQSSnippetsLoading::Completion &then)
{
    // Copies of the returned function share this one flag through the pointer, so a copy held by a
    // write callback and another held by a catch block still count as one. The atomic exchange
    // lets just the first caller through, even when two queues arrive together. An empty
    // completion is accepted, which is why the load paths call the result without testing it.
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    return [ran, then](const platform::Error &error) {
        if (!ran->exchange(true) && then)
            then(error);
    };
}

// The transaction number in the name of the index read; 0 when there is none.
qint64 indexTransactionNumber(const QVariantMap &wrappers)
{
    // The map holds values of several types, so the type is tested before the value is taken out.
    // A missing index, another type and a null wrapper all give 0, which no comparison takes for a
    // newer index.
    const QVariant value = wrappers.value(kVLQSIndexName);
    if (value.metaType() != QMetaType::fromType<std::shared_ptr<platform::FileWrapper>>())
        return 0;
    const auto wrapper = value.value<std::shared_ptr<platform::FileWrapper>>();
    if (!wrapper)
        return 0;
    // The preferred name comes first and the plain file name is the fallback. The number is read
    // from the name alone, so the index need not be parsed to learn how new it is.
    return VLQSSettingsPackageFormat::transnoFromIndexFileName(
        wrapper->preferredFilename().isEmpty() ? wrapper->filename() : wrapper->preferredFilename());
}

// The reader's step that enters a group's snippets in the UID map, giving repeated UIDs new ones.
struct SnippetUIDAdopter : VLQSSettingsReader
{
    using VLQSSettingsReader::adoptSnippetUIDs;
};

// The group list of the model, with the listings of groups whose files could not be used kept where they were (each
// after the listing that came before it) and with their errors, so that their files outlive the next save.
QVariantList listingOfGroups(const VLQSSnippetsController::GroupList &groups, const QVariantList &previous)
{
    // Traced with A and C in memory and a previous list of A, B with an error, C: the list starts
    // as A, C; A is found at 0, so the insert position becomes 1; B goes in at 1 and the position
    // moves to 2; C is then found at 2. The result is A, B, C.
    QVariantList listing;
    QSet<QString> inMemory;
    for (const auto &group : groups) {
        listing.append(QVariantMap {{kNameKey, group->name()}, {kUIDKey, group->UIDString()}});
        inMemory.insert(group->UIDString());
    }
    qsizetype insertAt = 0;
    for (const QVariant &item : previous) {
        const QVariantMap entry = item.toMap();
        const QString uid = entry.value(kUIDKey).toString();
        // An entry with an error is carried over just when its group is not in memory, as
        // otherwise the group would be listed twice. An entry without an error whose group is gone
        // matches nothing below and so drops out of the list.
        if (entry.contains(kErrorKey) && !inMemory.contains(uid)) {
            listing.insert(insertAt++, entry);
            continue;
        }
        for (qsizetype i = 0; i < listing.size(); ++i) {
            if (listing.at(i).toMap().value(kUIDKey).toString() == uid) {
                insertAt = i + 1;
                break;
            }
        }
    }
    return listing;
}

QString localizedFormat(const QString &format, const QStringList &values)
{
    // The text with its open slots is the lookup key, so it has to be translated before the values
    // are filled in.
    return VLQSFillFormatSlots(VLQSLocalizedString(format), values);
}

// Keeps copies of the files the read did without and tells the user; true when the library must be saved again
// (the stand-ins are written at the next save, which retires the damaged files).
bool keepDamagedFilesAside(const VLQSSettingsReader &reader)
{
    if (reader.damagedFiles().isEmpty() && !reader.indexReplaced())
        return false;
    QList<std::pair<QString, QByteArray>> files;
    QStringList names;
    for (const VLQSSettingsReader::DamagedFile &file : reader.damagedFiles()) {
        files.append({file.name, file.contents});
        names.append(QStringLiteral("%1 (%2)").arg(file.name, file.error.description()));
    }
    // No names at this point means that the index was replaced although no damaged file was
    // recorded, so the message speaks of the index instead.
    if (names.isEmpty())
        names.append(VLQSLocalizedString(QStringLiteral("the index is missing")));
    QString message = localizedFormat(QStringLiteral("Some settings files could not be read: %@. Your snippets were "
                                                     "read from the other settings files and are saved again."),
        {names.join(QStringLiteral(", "))});
    // A failed copy changes just the wording of the message. The result stays true, because the
    // library has to be saved again whether or not the copies were made.
    if (!files.isEmpty()) {
        platform::Error error;
        const QString folder = VLQSSettingsFileManager::keepDamagedFilesAside(files, &error);
        message += QLatin1Char('\n')
            + (folder.isEmpty()
                    ? localizedFormat(
                        QStringLiteral("The damaged files could not be copied: %@"), {error.description()})
                    : localizedFormat(QStringLiteral("Copies of the damaged files are in \"%@\"."), {folder}));
    }
    platform::SystemLog::write(message);
    VLQSApplicationServices::reportFailure(
        QStringLiteral("damaged_settings_files"), VLQSLocalizedString(QStringLiteral("Damaged Settings")), message);
    return true;
}

// Reads through the manager for a load: a failed read ends the load; what was read is installed in a barrier on the
// access queue.
void readForLoadThen(VLQSSnippetsController &store, const std::shared_ptr<VLQSSettingsFileManager> &manager,
    const VLQSSnippetsLoading::Completion &then,
    const std::function<void(const QVariantMap &wrappers, const QDateTime &date)> &install)
{
    // The callback holds the store by reference, so the store has to outlive the read. A failed
    // read clears the reading flag before completing, so that the completion may start another
    // load. After a good read the flag stays set until the install step has run.
    manager->readDataThen([&store, then, install](const std::optional<QVariantMap> &wrappers, const QDateTime &date,
                              const platform::Error &readError) {
        if (!readError.isNull() || !wrappers) {
            store.setLoadError(readError);
            store.setReadingSettings(false);
            then(readError);
            return;
        }
        // The wrappers are copied into the block because it runs later, when the arguments of this
        // callback are gone. The barrier keeps other work on the access queue from seeing a
        // half-replaced model.
        store.exclusiveAsync([install, wrappers = *wrappers, date] { install(wrappers, date); });
    });
}

} // namespace

std::unique_ptr<VLQSSnippetsLoading> VLQSMakeSnippetsLoader(VLQSSnippetsController &store)
{
    return std::make_unique<VLQSSnippetsLoader>(store);
}

// These are references into the store, not copies, so the loader must not be used after the store
// is destroyed. What it installs is at once what the store and its save scheduler see.
VLQSSnippetsLoader::VLQSSnippetsLoader(VLQSSnippetsController &store)
    : m_store(store)
    , m_model(store.m_model)
    , m_transactions(store.m_transactions)
    , m_saveScheduler(store.m_saveScheduler)
{ }

// Picks one of three ways to load: the starter library, the conversion of a single file, or a
// plain read. Errors found before any asynchronous work starts are completed at the end of this
// method. Once a read or write is under way, its own callbacks complete the load and this method
// returns without waiting.
void VLQSSnippetsLoader::loadSettingsThen(const Completion &completion)
{
    const Completion then = once(completion);
    if (m_store.haveSettingsLoaded()) {
        then({});
        return;
    }
    // A second load is refused without touching the reading flag or the load error, since both
    // belong to the load already running.
    if (m_store.readingSettings()) {
        then(snippetsError(VLQSSCErrorReadFailed, {.desc = QStringLiteral("Already reading settings.")}));
        return;
    }
    // Set before anything can fail, so that every exit from here on has to clear it again. A path
    // that left it set would have later loads refused as already reading.
    m_store.setReadingSettings(true);
    setLoadError({});

    platform::Error error;
    try {
        if (!VLQSSettingsFileManager::appGroupInited())
            VLQSSettingsFileManager::initContainerURLWithAppGroupID(m_store.appGroupID());

        bool defaultsNeeded = false;
        bool outside = false;
        bool made = false;
        // A manager that already has a place is used again without a search. The made flag then
        // stays false, so the conversion of a single file is considered just after a search in
        // this call.
        std::shared_ptr<VLQSSettingsFileManager> manager = m_store.fileMgr();
        if (!manager || manager->theFileURL().isEmpty()) {
            QString oldPath;
            manager = VLQSSettingsFileManager::locateSettings(&defaultsNeeded, &outside, &oldPath, &error);
            m_store.setFileMgr(manager);
            // The second search needs three things: the place lies outside, the failure is a
            // denied access, and the bookmark was removed without an error. If the bookmark could
            // not be removed, the first error stands and is reported below.
            if (!manager && outside && isSettingsError(error, VLQSSCErrorAccessDenied)
                && VLQSSettingsFileManager::classRemoveBookmark().isNull()) {
                // The bookmarked place refused us: forget it and take what the search finds without it.
                const platform::Error denied = error;
                // Both answers are reset so that the second search does not inherit what the first
                // one found out about the refused place.
                defaultsNeeded = false;
                outside = false;
                platform::Error again;
                manager = VLQSSettingsFileManager::locateSettings(&defaultsNeeded, &outside, &oldPath, &again);
                m_store.setFileMgr(manager);
                // The denied access is forgiven just when the second search found a manager
                // without an error. The user is then told of it, while the load goes on. Otherwise
                // the first error is kept and ends the load, not the one from the second search.
                if (manager && again.isNull()) {
                    error = {};
                    VLQSApplicationServices::reportFailure(QStringLiteral("Secure Scope Fail"),
                        VLQSLocalizedString(QStringLiteral("Access Denied")), denied.description());
                }
            }
            made = manager != nullptr;
            if (made)
                VLQSLog(QStringLiteral("Created new %1file manager")
                            .arg(manager->legacy() ? QStringLiteral("legacy ") : QString()));
        }

        if (error.isNull()) {
            // Synced whole through Dropbox, a single file inside the library must stay one; one that cannot be
            // written is read as it is, to be converted once it can.
            const bool legacySync = VLQSSyncMethod::isLegacyDropboxSync();
            // The order matters: a needed starter library is decided first. A single file found
            // inside the library, writable and not synced whole, is then converted. The same file
            // found outside, or one that reports a read-only error, goes to the last branch and is
            // read as it stands.
            if (defaultsNeeded)
                error = loadDefaultSettingsThen(then);
            else if (made && manager->legacy() && !outside && !legacySync && manager->readOnlyError().isNull())
                error = convertSingleFileThen(manager, then);
            else
                readSettingsThen(manager, then);
        }
    } catch (const std::exception &exception) {
        // An exception gives its own error just when none was noted before it, so the earlier
        // cause is the one reported.
        logLoadException(exception);
        if (error.isNull())
            error = exceptionError(exception);
    }

    // Just the errors returned directly arrive here. The asynchronous paths return a null error
    // and complete by themselves. A load error that was already set is kept, as it was noted
    // closer to the cause.
    if (!error.isNull()) {
        if (loadError().isNull())
            setLoadError(error);
        m_store.setReadingSettings(false);
        then(error);
    }
}

// The starter library of the application's resources, written as a new package.
platform::Error VLQSSnippetsLoader::loadDefaultSettingsThen(const Completion &then)
{
    // A resource that cannot be opened is returned as an error for the caller to complete. A
    // resource that cannot be read as settings is completed here, and null is returned so that the
    // caller does not handle the failure a second time.
    m_store.setIsDefaultSettings(true);
    QFile file(kDefaultsResource);
    if (!file.open(QIODevice::ReadOnly))
        return snippetsError(VLQSSCErrorNoDefaultSettings);
    // The resource is handed over as a single settings blob, the same form in which the reader
    // gets a single settings file, with a mark that these are the defaults.
    const QVariantMap wrappers {
        {kVLQSV4BlobName, QVariant::fromValue(platform::FileWrapper::regularFile(file.readAll()))},
        {QStringLiteral("is_defaults"), true}};

    // The callback fills these locals by reference, and they are tested right after the call. This
    // relies on the reader running its callback before it returns.
    std::optional<GroupList> groups;
    std::optional<QVariantMap> settings;
    std::optional<QVariantMap> statistics;
    platform::Error readError;
    VLQSSettingsReader().processFileWrappers(
        wrappers, [&](const auto &g, const auto &s, const auto &st, const auto &e) {
            groups = g;
            settings = s;
            statistics = st;
            readError = e;
        });
    if (!readError.isNull()) {
        setLoadError(readError);
        m_store.setReadingSettings(false);
        then(readError);
        return {};
    }

    m_store.accessQ().barrierAsync([this, manager = m_store.fileMgr(), groups, settings, statistics, then] {
        try {
            // Groups, settings and statistics are installed first, as the follow-up tasks derive
            // the sort order and properties from them. The new package is written last, because
            // its blobs are made from the model installed here.
            m_store.setSnippetGroups(groups.value_or(GroupList()));
            m_store.setSettings(settings);
            m_store.setStatistics(statistics);
            m_store.setHaveSettingsLoaded(true);
            m_store.setReadingSettings(false);
            tasksAfterReadingSettings();
            writeNewPackageThen(manager, then);
        } catch (const std::exception &exception) {
            logLoadException(exception);
            m_store.setReadingSettings(false);
            setLoadError(exceptionError(exception));
            then(exceptionError(exception));
        }
    });
    return {};
}

// A single settings file inside the library becomes the package: read through its manager, written through the
// package's, which the store keeps.
platform::Error VLQSSnippetsLoader::convertSingleFileThen(
    const std::shared_ptr<VLQSSettingsFileManager> &single, const Completion &then)
{
    platform::Error error;
    const std::shared_ptr<VLQSSettingsFileManager> package
        = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
    if (!error.isNull() || !package)
        return error;
    // From here on the store saves through the package. The single file's manager serves just for
    // the one read below, and this method writes nothing through it.
    m_store.setFileMgr(package);

    readForLoadThen(m_store, single, then, [this, package, then](const QVariantMap &wrappers, const QDateTime &date) {
        platform::Error loaded;
        // The inner completion runs before the call returns, so the local error can be tested on
        // the next line. The load itself is completed later, after the package has been written or
        // has failed to be.
        loadFromWrappers(wrappers, date, [&loaded](const platform::Error &error) { loaded = error; });
        if (!loaded.isNull()) {
            setLoadError(loaded);
            then(loaded);
            return;
        }
        try {
            writeNewPackageThen(package, then);
        } catch (const std::exception &exception) {
            logLoadException(exception);
            setLoadError(exceptionError(exception));
            then(exceptionError(exception));
        }
    });
    return {};
}

// The located settings, read through the store's manager.
void VLQSSnippetsLoader::readSettingsThen(
    const std::shared_ptr<VLQSSettingsFileManager> &manager, const Completion &then)
{
    readForLoadThen(m_store, manager, then, [this, manager, then](const QVariantMap &wrappers, const QDateTime &date) {
        platform::Error error;
        loadFromWrappers(wrappers, date, [&error](const platform::Error &loaded) { error = loaded; });
        // Changes by others are followed only after a load that succeeded. After a failed one
        // there is no model into which a change could be merged, and the load error is kept
        // instead.
        if (!error.isNull())
            setLoadError(error);
        else
            manager->beginPresentingSettings();
        // Read-only settings do not fail the load. The notice is given just when the load itself
        // succeeded, so that a failed load is not reported twice.
        if (const platform::Error readOnly = manager->readOnlyError(); error.isNull() && !readOnly.isNull())
            VLQSApplicationServices::reportFailure(QStringLiteral("settings_read_only"),
                VLQSLocalizedString(QStringLiteral("Settings Are Read-Only")),
                localizedFormat(QStringLiteral("The settings cannot be changed: %@ You can use your snippets, but "
                                               "changes are not saved until the settings can be written."),
                    {readOnly.description()}));
        // The start is moved to the main queue, since this code runs in a barrier on the access
        // queue. It is left out while a Dropbox download is being applied, because starting again
        // would ask for another download.
        if (error.isNull() && VLQSSyncMethod::isDropboxSync(nullptr) && !updatingFromDropboxDownload())
            platform::DispatchQueue::main().async([this] { startDropboxAfterLoad(); });
        then(error);
    });
}

// Writes the whole model as a new package; the load completes when the write has reported, however late a write
// parked behind another process comes.
void VLQSSnippetsLoader::writeNewPackageThen(
    const std::shared_ptr<VLQSSettingsFileManager> &manager, const Completion &then)
{
    platform::Error error;
    QVariantMap blobs;
    // The transaction is opened just to gather the blobs and is closed without a save, as the
    // blobs go straight to the manager below. It has to be closed on the exception path too, or it
    // would stay open after the load has failed.
    m_store.beginSettingsTransaction();
    try {
        blobs = m_store.dataBlobsForSettings(&error, nullptr);
    } catch (...) {
        m_store.completeTransactionNoSave();
        throw;
    }
    m_store.completeTransactionNoSave();
    if (!error.isNull() || blobs.isEmpty()) {
        if (!error.isNull())
            setLoadError(error);
        then(error);
        return;
    }

    manager->writeData(
        blobs, std::nullopt,
        [this, manager, then](const QDateTime &modificationDate) {
            // The date of the files just written becomes the store's transaction time. Following
            // changes begins after the write, when the package exists in full.
            m_store.setLastTransactionTime(modificationDate);
            manager->beginPresentingSettings();
            then({});
        },
        [this, manager, then](const platform::Error &failure) {
            if (!isSettingsError(failure, VLQSSCErrorNotInitialized)) {
                setLoadError(failure);
                then(failure);
                return;
            }
            // A save took the parked write's place and writes only what it found changed: the next save writes it
            // all.
            VLQSLog(QStringLiteral("New settings package write was replaced: saving every part again"));
            // This callback may run on any queue, so the marking waits for a barrier and takes the
            // transaction lock. The load completes without an error: the model is whole in memory,
            // and the armed save brings the rest to disk.
            m_store.accessQ().barrierAsync([this, manager, then] {
                m_transactions.withLock([this] { m_store.markEverythingDirtyAndArmSave(); });
                manager->beginPresentingSettings();
                then({});
            });
        });
}

void VLQSSnippetsLoader::startDropboxAfterLoad()
{
    // There are two modes. When the settings are synced whole, the store is the delegate and keeps
    // the controller. Otherwise the file manager is the delegate, provided that it implements that
    // interface.
    const std::shared_ptr<VLQSDropboxController> controller = VLQSDropboxController::sharedDropboxController();
    setDropboxController(controller);
    if (VLQSSyncMethod::isLegacyDropboxSync()) {
        // The controller gets a weak pointer, so it does not keep the store alive.
        controller->setDelegate(std::weak_ptr<VLQSDropboxControllerDelegate>(m_store.weak_from_this()));
        const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        const QDateTime downloaded = defaults.dateForKey(QStringLiteral("dropboxLastDownloaded"));
        const QDateTime uploaded = defaults.dateForKey(QStringLiteral("dropboxLastUploaded"));
        // A merge is needed when nothing was ever uploaded or when the last upload is older than
        // the last download. Downloaded at 12:00 and uploaded at 11:00 needs a merge; uploaded at
        // 13:00 does not, nor does an upload with no download on record. The flag has to be set
        // before the download starts.
        if (!uploaded.isValid() || (downloaded.isValid() && uploaded < downloaded)) {
            VLQSLog(QStringLiteral("Loaded settings. Dropbox needs merge because %1")
                        .arg(uploaded.isValid() ? QStringLiteral("up/down dates differ")
                                                : QStringLiteral("lastUpload == nil")));
            controller->setNeedsMerge(true);
        }
        controller->downloadSettingsIfNotSuspended();
    } else if (const auto mirror = std::dynamic_pointer_cast<VLQSDropboxControllerDelegate>(m_store.fileMgr())) {
        controller->setDelegate(mirror);
        controller->downloadSettingsIfNotSuspended();
        // In this mode the store gives up the controller it was handed above, as the file manager
        // now answers for it.
        setDropboxController(nullptr);
    }
}

// Replaces the whole model and calls the completion before returning, on which the callers here
// rely. It takes no lock itself: the caller has to run it in a barrier or hold the settings lock.
// A read error leaves the model as it was.
void VLQSSnippetsLoader::loadFromWrappers(
    const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then)
{
    m_store.setReadingSettings(true);
    const qint64 number = indexTransactionNumber(wrappers);
    // A clean mark of 0 means that the index must be written, so an index without a number counts
    // as 1. An index numbered 7 gives the mark 7, a single blob without an index gives 1, and a
    // replaced index is set to 0 below.
    const qint64 indexTransaction = number > 0 ? number : 1;
    platform::Error error;
    VLQSSettingsReader reader;
    try {
        reader.processFileWrappers(
            wrappers, [&](const auto &groups, const auto &settings, const auto &statistics, const auto &readError) {
                error = readError;
                if (!error.isNull())
                    return;
                m_store.setSnippetGroups(groups.value_or(GroupList()));
                m_store.setSettings(settings);
                m_store.setStatistics(statistics);
                m_store.setHaveSettingsLoaded(true);
                m_store.setLastTransactionTime(indexModDate);
                tasksAfterReadingSettings();
                // An index read in place of a damaged one is written anew.
                m_store.setIndexCleanFrom(reader.indexReplaced() ? 0 : indexTransaction);
                m_store.setStatisticsClean(1);
            });
        // This comes after the install, so that the queued save finds the model that was just
        // read. With a read error nothing is set aside and nothing is queued.
        if (error.isNull() && keepDamagedFilesAside(reader))
            m_saveScheduler.queueSaveStep(false);
    } catch (const std::exception &exception) {
        logLoadException(exception);
        if (error.isNull())
            error = exceptionError(exception);
    }
    m_store.setReadingSettings(false);
    if (then)
        then(error);
}

// Merges what changed on disk into the model in memory. Groups whose files are no newer keep their
// objects, and others are built anew. The lock is released here in both cases, so a caller that
// passes lockHeld gives its lock away and must not release it again.
void VLQSSnippetsLoader::partialLoadFromWrappers(
    const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then, bool lockHeld)
{
    if (!lockHeld)
        m_store.lockSettings();
    // The state to go back to when a whole replacement fails. The merge of single files further
    // down does not use it.
    const QDateTime notedTime = m_store.lastTransactionTime();
    const std::optional<GroupList> notedGroups = m_model.groups();
    const std::optional<QVariantMap> notedSettings = m_model.settings();
    const std::optional<QVariantMap> notedStatistics = m_model.statistics();
    m_store.setReadingSettings(true);
    quint32 flags = kSettingsChangeNothing;
    platform::Error error;
    QList<std::pair<QString, QByteArray>> damagedInPlace;

    // A single blob holds the whole library and cannot be merged group by group, so the model is
    // cleared and loaded in full. If that fails, the noted state is put back and the unlock is
    // silent, as nothing changed for those who listen.
    if (wrappers.contains(kVLQSV4BlobName)) {
        m_store.clearSettings();
        loadFromWrappers(wrappers, indexModDate, [&error](const platform::Error &loaded) { error = loaded; });
        if (error.isNull()) {
            m_store.unlockSettingsNotifying(kVLQSLibraryReplacedFlags);
        } else {
            m_store.setSnippetGroups(notedGroups.value_or(GroupList()));
            m_store.setSettings(notedSettings);
            m_store.setStatistics(notedStatistics);
            m_store.setLastTransactionTime(notedTime);
            m_store.setHaveSettingsLoaded(true);
            tasksAfterReadingSettings();
            m_store.unlockSettingsNotifying(kSettingsChangeSilent);
            m_store.setReadingSettings(false);
        }
        if (then)
            then(error);
        return;
    }

    try {
        std::optional<QVariantMap> newIndex;
        // Just a higher number counts as newer: with a clean mark of 7, an index numbered 7 is
        // passed over and 8 is parsed. A mark of 0 lets any numbered index in.
        if (indexTransactionNumber(wrappers) > m_store.indexCleanFrom()) {
            platform::Error parseError;
            newIndex = VLQSDeeplyMutableDictionaryWithData(
                VLQSSettingsReader::fileContents(wrappers.value(kVLQSIndexName)), &parseError);
            if (newIndex) {
                flags = kNewIndexFlags;
            } else {
                // An index that cannot be parsed is logged but does not stop the reload. The
                // groups are then matched against the settings in memory.
                const auto index = wrappers.value(kVLQSIndexName).value<std::shared_ptr<platform::FileWrapper>>();
                platform::SystemLog::write(QStringLiteral("Failed to load apparently newer index file: %1")
                                               .arg(index ? index->preferredFilename() : QString()));
            }
        }
        // An absent map is filled with an empty one, so that the working reference below has
        // something to refer to.
        std::optional<QVariantMap> &stored = m_model.mutableSettings();
        if (!stored)
            stored = QVariantMap();
        // The store's own settings are changed in place.
        QVariantMap &working = newIndex ? *newIndex : *stored;
        const GroupList current = m_model.groups().value_or(GroupList());
        // The stored list may lag behind the groups in memory, so it is rebuilt before the files
        // are matched against it. A newer index brings its own list, which must stand as it was
        // read.
        if (!newIndex)
            working.insert(kVLQSGroupsKey, listingOfGroups(current, working.value(kVLQSGroupsKey).toList()));

        const QStringList keys = VLQSSettingsReader::analyzeGroupWrappersIn(wrappers, working, &error);
        const QStringList changedInPlace = wrappers.value(kVLQSChangedInPlaceKey).toStringList();
        // Collects the snippets of kept and new groups alike. It serves to find repeated UIDs
        // while groups are added, and later to assign the use counts.
        VLQSSettingsReader::SnippetUIDMap snippets;
        if (!keys.isEmpty()) {
            QHash<QString, GroupPtr> byUID;
            for (const auto &group : current)
                byUID.insert(group->UIDString(), group);
            // The n-th listing belongs to the n-th key.
            QVariantList listing = working.value(kVLQSGroupsKey).toList();
            bool listingChanged = false;
            // The new group list is built from nothing in the order of the keys. A group in memory
            // for which no key comes is therefore left out, which is how a deletion elsewhere
            // takes effect.
            GroupList groups;
            QString actions;
            bool groupsChanged = false;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                const QString &key = keys.at(i);
                // The UID and the number come from the file name alone, so a group that is up to
                // date is recognised without parsing its file.
                const QString uid = VLQSSettingsPackageFormat::uidFromGroupFileName(key);
                const qint64 fileTransaction = VLQSSettingsPackageFormat::transnoFromGroupFileName(key);
                const GroupPtr existing = byUID.value(uid);
                const auto keepExisting = [&] {
                    groups.append(existing);
                    for (const auto &snippet : existing->snippets())
                        snippets.insert(snippet->UIDString(), snippet);
                };
                // A dirty group (0) or one being written (the negated number) is measured against the file its
                // edits started from, and against its own write: only another device's newer file replaces it.
                const qint64 marker = existing ? existing->cleanFromTrans() : 0;
                // A mark of 5 gives 5. A dirty group that came from file 5 gives the larger of 0
                // and 5, again 5. A group from file 5 that is being written as 6 has the mark -6
                // and gives the larger of 6 and 5, which is 6.
                const qint64 known
                    = marker > 0 ? marker : std::max(-marker, existing ? existing->fileTransaction() : 0);
                // This process's own save is no news; a file of another name than the one the group came from that
                // it did not write is another process's save, whatever its number.
                const bool ownSave = VLQSSettingsPackageFormat::groupFileWasWritten(key);
                const bool othersSave = !ownSave && existing && fileTransaction != existing->fileTransaction();
                // Take a group from file 5 that is being written as 6. File 5 is kept out as
                // known, and file 6 as this process's own save. File 7 is read as newer, and so is
                // a file 4 written by another process, because its number differs from 5. A name
                // without a number replaces nothing.
                if (existing && (fileTransaction == 0 || ownSave || (fileTransaction <= known && !othersSave))) {
                    // The file this process holds whole was changed under its name: when it no longer reads, the
                    // group is written again from memory before the next start can miss it.
                    if (marker > 0 && fileTransaction == marker && changedInPlace.contains(key)) {
                        platform::Error unusable;
                        const QByteArray data = VLQSSettingsReader::fileContents(wrappers.value(key));
                        // The group is built just to see whether the file still reads. It is
                        // dropped afterwards, and the group in memory stands either way.
                        const GroupPtr reread = data.isNull()
                            ? nullptr
                            : VLQSSettingsReader::buildGroupFromData(data, &unusable, nullptr, nullptr);
                        if (!reread || reread->UIDString() != uid) {
                            platform::SystemLog::write(
                                QStringLiteral("Group file %1 was damaged: writing the group again").arg(key));
                            // The mark 0 makes the group dirty, so the save queued at the end
                            // writes it again. The damaged contents are noted now, before that
                            // save can replace the file.
                            existing->setCleanFromTrans(0);
                            damagedInPlace.append({key + QStringLiteral(".xml"), data});
                        }
                    }
                    keepExisting();
                    continue;
                }
                // "XXX…" log texts are kept word for word on purpose; they mark no unfinished work.
                if (existing && existing->cleanFromTrans() == 0 && VLQSLogEnabled())
                    VLQSLog(QStringLiteral("XXXBB potentially losing changes to group %1 (%2)")
                                .arg(existing->name(), existing->UIDString()));

                const QByteArray data = VLQSSettingsReader::fileContents(wrappers.value(key));
                platform::Error unusable;
                GroupPtr group;
                // Null means that there was no content to be had. An empty array that is not null
                // still goes to the parser, which reports its own error.
                if (data.isNull()) {
                    platform::SystemLog::write(QStringLiteral("No wrapper for %1").arg(key));
                    unusable = snippetsError(
                        VLQSSCErrorReadFailed, {.desc = QStringLiteral("No data for group."), .path = key});
                } else {
                    group = VLQSSettingsReader::buildGroupFromData(data, &unusable, nullptr, nullptr);
                    if (group && group->UIDString() != uid) {
                        // Read as the load reads it: a file holding another group's records is no file of this one.
                        platform::SystemLog::write(
                            QStringLiteral("Group doesn't have UID of wrapper. %1 vs %2").arg(group->UIDString(), uid));
                        unusable = snippetsError(
                            VLQSSCErrorReadException, {.desc = QStringLiteral("Unexpected group UID"), .path = key});
                        group = nullptr;
                    } else if (!group && unusable.isNull()) {
                        unusable = snippetsError(
                            VLQSSCErrorReadException, {.desc = QStringLiteral("Unreadable group file."), .path = key});
                    }
                }
                if (!group) {
                    if (existing) {
                        // Its file may become readable later (a sync still arriving); until then the group in
                        // memory stands, and the file outlives the saves.
                        platform::SystemLog::write(QStringLiteral("Keeping group %1: its newer file cannot be read: %2")
                                                       .arg(uid, unusable.description()));
                        keepExisting();
                    } else {
                        // With no group in memory to fall back on, the error goes into the list
                        // entry. The entry keeps its place, and a later rebuild of the list
                        // carries it along until the file can be read.
                        QVariantMap entry = listing.value(i).toMap();
                        entry.insert(kErrorKey, QVariant::fromValue(unusable));
                        listing[i] = entry;
                        listingChanged = true;
                    }
                    continue;
                }

                // The snippets are checked against those collected so far, so groups earlier in
                // the order keep their UIDs and a later group's repeated ones are replaced.
                SnippetUIDAdopter::adoptSnippetUIDs(*group, snippets);
                // The group is clean as of this file, so the next reload that finds the same file
                // keeps the object instead of building it again.
                group->setCleanFromTrans(fileTransaction);
                groups.append(group);
                groupsChanged = true;
                actions += QStringLiteral("%1 %2 from %3\n")
                               .arg(existing ? QStringLiteral("Updating") : QStringLiteral("Adding"), group->name(),
                                   group->UIDString());
                // The file reads now, so an error left from an earlier attempt must go, or the
                // list would still show the group as unusable.
                if (listing.value(i).toMap().contains(kErrorKey)) {
                    QVariantMap entry = listing.value(i).toMap();
                    entry.remove(kErrorKey);
                    listing[i] = entry;
                    listingChanged = true;
                }
            }
            // Kept groups are the same objects as before, so the lists differ here just when a
            // group is gone or the order changed. With A, B, C in memory and keys for A and C,
            // nothing new was read, yet the result A, C differs and is installed.
            if (!groupsChanged && groups != current) {
                groupsChanged = true;
                actions += QStringLiteral("(deletion or ordering)");
            }
            if (groupsChanged) {
                flags |= kSettingsChangeSnippets;
                m_store.setSnippetGroups(groups);
            } else {
                actions += QStringLiteral("(no changes)");
            }
            // This writes into the newer index if there is one, otherwise directly into the
            // store's settings. It therefore has to come before the newer index is installed
            // below.
            if (listingChanged)
                working.insert(kVLQSGroupsKey, listing);
            if (VLQSLogEnabled() && !actions.isEmpty())
                VLQSLog(QStringLiteral("XXXBB group actions: %1").arg(actions));
        }

        if (error.isNull() && flags != kSettingsChangeNothing) {
            // The newer index was worked on as a local copy and reaches the store just here, with
            // the corrected list in it. An error from matching the files keeps it out.
            if (newIndex)
                m_store.setSettings(newIndex);
            flags |= kSettingsChangeReload;
        }
        if (error.isNull()) {
            // Use counts are counted again from the statistics files.
            for (const auto &snippet : std::as_const(snippets))
                snippet->setUseCount(0);
            // Statistics have an error of their own, so a bad statistics file does not fail the
            // reload. The stored statistics then stay in place and no statistics flag is posted.
            platform::Error statisticsError;
            const std::optional<QVariantMap> statistics
                = VLQSSettingsReader::statisticsFromWrappers(wrappers, snippets, &statisticsError);
            if (statistics && statisticsError.isNull()) {
                m_store.setStatistics(statistics);
                flags |= kSettingsChangeReload | kSettingsChangeStatistics;
            }
        }
    } catch (const std::exception &exception) {
        // What was installed stays; the flags gathered so far are still posted, and the caller learns of it.
        logLoadException(exception);
        error = exceptionError(exception);
    }

    // Runs after an exception as well, since groups may already have been marked dirty by then.
    // Copies that cannot be made are logged, and the save is queued regardless.
    if (!damagedInPlace.isEmpty()) {
        platform::Error asideError;
        VLQSSettingsFileManager::keepDamagedFilesAside(damagedInPlace, &asideError);
        if (!asideError.isNull())
            platform::SystemLog::write(
                QStringLiteral("Damaged group files not copied: %1").arg(asideError.description()));
        m_saveScheduler.queueSaveStep(false);
    }
    // The reading flag is cleared before the unlock, so that whoever is notified finds no read in
    // progress. The completion comes last, when the lock is free and the caller may take it again.
    m_store.setReadingSettings(false);
    m_store.unlockSettingsNotifying(flags);
    if (then)
        then(error);
}

// Has to run after each replacement of the model, once both groups and settings are in place.
// Without it the sort order and the properties would still reflect the earlier settings.
void VLQSSnippetsLoader::tasksAfterReadingSettings()
{
    m_store.updateSortOrder();
    m_store.updatePropertiesWithSettings();
}
