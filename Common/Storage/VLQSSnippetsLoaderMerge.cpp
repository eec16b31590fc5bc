// The single settings file synced whole through Dropbox: the downloaded file in place of the device's, the merge
// of the device's changes into it, and the upload after each save.

#include "Common/Storage/VLQSSnippetsLoader.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <exception>
#include <stdexcept>

namespace {

// The local date on record for the last upload. A transaction later than this means the device has
// changes that Dropbox lacks.
const QString kLastLocalModDate = QStringLiteral("dropboxLastLocalModDate");
// Beside the settings file while the downloaded one is tried in its place.
const QString kAsideSuffix = QStringLiteral(".beforeDropbox");
// Snippets, settings, the two further model parts and aux.
constexpr quint32 kReplacedFlags = 0x40F;
// The flags of a plain replacement with 0x100 added: 0x40F + 0x100 = 0x50F. The save that ends a
// merge passes them.
constexpr quint32 kMergedFlags = 0x50F;

platform::FileSystem &files()
{
    return platform::FileSystem::current();
}

QString dateText(const QDateTime &date)
{
    return date.isValid() ? date.toString(Qt::ISODateWithMs) : QStringLiteral("(null)");
}

// Gives nothing when the file cannot be opened, does not parse or has a root that is no
// dictionary. The download then replaces the device's file without a merge.
std::optional<QVariantMap> readDictionary(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    platform::Error error;
    const QVariant value = platform::PropertyList::read(file.readAll(), &error);
    // The type is checked because toMap would turn any other root into an empty map, which would
    // look like a file that was read but has no content.
    if (!error.isNull() || value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

} // namespace

// What the steps of one replacement hand on to each other. They run in separate callbacks, so it
// is shared and lives until the last of them has finished.
struct VLQSSnippetsLoader::DropboxReplacement
{
    bool merging = false;
    // The device's settings as read from the file before it was moved; clearSettings drops the
    // library in memory, so the merge works from this. Empty when no merge is wanted or the file
    // could not be read.
    std::optional<QVariantMap> device;
    QString settingsFile;
    // Where the device's file waits; empty when there was none to set aside.
    QString aside;
    QDateTime recorded;
    // Called once on each path. Its first argument is true only when the downloaded file was
    // loaded in place of the device's.
    MergeCompletion then;
};

// Puts the downloaded file where the settings file was and reloads the store from it. When the
// copy succeeds, the semaphore and the settings lock stay held after this method returns;
// dropboxReloadAnswered, merge or dropboxRestoreAnswered releases them.
void VLQSSnippetsLoader::dropboxSettingsNeedMerge(bool needsMerge, MergeCompletion then)
{
    // An empty function in place of a missing one, so the later steps can call it without a test.
    if (!then)
        then = [](bool, const QDateTime &, bool) {};
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QDateTime recorded = defaults.dateForKey(kLastLocalModDate);
    // The flag stays set while a replacement waits for its reload. This must return before the
    // semaphore is touched: waiting for it here would block the access queue, on which the running
    // replacement has yet to signal it.
    if (m_updatingFromDropboxDownload) {
        QS_ASSERTION_FAILURE(QStringLiteral("Re-entering settingsDownloaded"));
        then(false, recorded, false);
        return;
    }
    if (!m_store.isOnAccessQ())
        QS_ASSERTION_FAILURE(QStringLiteral("dropboxSettingsDownloaded must be called on accessQ"));
    platform::SystemLog::write(QStringLiteral("last downloaded: %1, last uploaded: %2")
                                   .arg(dateText(defaults.dateForKey(QStringLiteral("dropboxLastDownloaded"))),
                                       dateText(defaults.dateForKey(QStringLiteral("dropboxLastUploaded")))));
    platform::SystemLog::write(QStringLiteral("lastTransTime: %1, last local date uploaded: %2")
                                   .arg(dateText(m_store.lastTransactionTime()), dateText(recorded)));

    auto replacement = std::make_shared<DropboxReplacement>();
    replacement->recorded = recorded;
    replacement->then = std::move(then);
    replacement->merging = needsMerge;
    // With an upload recorded at 10:00 and a last transaction at 10:05 the device has changes of
    // its own and is merged; with one at 9:50 the download simply replaces the file. Without a
    // recorded date there is nothing to compare, and the caller's choice stands.
    if (!needsMerge && recorded.isValid() && m_store.lastTransactionTime() > recorded) {
        VLQSLog(QStringLiteral("Merging due to local transaction time"));
        replacement->merging = true;
    }

    // The semaphore before the lock: a save holds the semaphore while it waits for the lock.
    m_store.fileSem().wait();
    m_store.lockSettings();
    // The code below moves and replaces the settings file itself, so the watching stops first.
    m_store.stopMonitoringSettingsFile();

    const std::shared_ptr<VLQSSettingsFileManager> manager = m_store.fileMgr();
    // Without a file manager the path is empty. That throws below and ends in the same failure
    // branch as a failed copy.
    replacement->settingsFile = manager ? manager->theFileURL().toLocalFile() : QString();
    platform::Error error;
    try {
        const QString &settingsFile = replacement->settingsFile;
        if (settingsFile.isEmpty())
            throw std::runtime_error("no settings file");
        if (replacement->merging) {
            // Has to happen before the move: afterwards this path holds the downloaded settings.
            replacement->device = readDictionary(settingsFile);
            platform::SystemLog::write(QStringLiteral("Needs merge!"));
        }
        // Set aside, not removed: it comes back when the download does not load.
        const QString aside = settingsFile + kAsideSuffix;
        // A file left from an earlier attempt makes way for the current one. Usually there is
        // none, so the result is not looked at.
        files().removeItem(aside, nullptr);
        platform::Error moveError;
        // A failed move does not stop the replacement, as there may be no settings file yet. The
        // aside path then stays empty, and later steps take that to mean there is nothing to put
        // back or delete.
        if (files().moveItem(settingsFile, aside, &moveError))
            replacement->aside = aside;
        else
            platform::SystemLog::write(QStringLiteral("No old settings to remove: %1").arg(moveError.description()));
        files().copyItem(m_store.dropboxURL().toLocalFile(), settingsFile, &error);
    } catch (const std::exception &exception) {
        platform::SystemLog::write(
            QStringLiteral("Quillspinner encountered exception copying downloaded Dropbox settings: %1")
                .arg(QString::fromUtf8(exception.what())));
        // An exception may come without an error set. This one makes sure that the check below
        // sees the failure, while an error already reported by the copy is kept.
        if (error.isNull())
            error = snippetsError(VLQSSCErrorWriteException, {.desc = QStringLiteral("Copying Dropbox settings.")});
    }

    if (!error.isNull()) {
        platform::SystemLog::write(
            QStringLiteral("Problem moving Dropbox settings into place: %1").arg(error.description()));
        if (!replacement->aside.isEmpty())
            files().moveItem(replacement->aside, replacement->settingsFile, nullptr);
        // The library in memory is written back, and being a save, uploaded.
        m_store.implicitTransactionSave();
        // No reload follows on this path, so what was taken above is given back here, after the
        // save.
        m_store.fileSem().signal();
        m_store.unlockSettingsNotifying(kReplacedFlags);
        m_store.beginMonitoringSettingsFile();
        VLQSSnippetsController::displayDropboxSyncError(error.description());
        replacement->then(false, recorded, true);
        return;
    }

    platform::SystemLog::write(QStringLiteral("Copied Dropbox data"));
    // Set before the reload starts and cleared by whichever step finishes the replacement, through
    // a second load if one is needed.
    m_updatingFromDropboxDownload = true;
    // The old library has to go, so that the load builds the new one from the downloaded file
    // alone.
    m_store.clearSettings();
    reloadOnAccessQ(replacement, &VLQSSnippetsLoader::dropboxReloadAnswered);
}

// Serves both the reload of the download and the reload of the restored file; the member pointer
// names the step that continues.
void VLQSSnippetsLoader::reloadOnAccessQ(
    const std::shared_ptr<DropboxReplacement> &replacement, ReplacementAnswer answered)
{
    // Captured by the callbacks, so the store lives until the answer has been handled.
    const std::shared_ptr<VLQSSnippetsController> self = m_store.shared_from_this();
    loadSettingsThen([this, self, replacement, answered](const platform::Error &loaded) {
        // A failed read answers on the reading queue; the lock and the model belong to the access queue.
        if (self->isOnAccessQ())
            (this->*answered)(replacement, loaded);
        else
            self->accessQ().barrierAsync(
                [this, self, replacement, answered, loaded] { (this->*answered)(replacement, loaded); });
    });
}

// First answer, for the downloaded file. If it loaded, the merge follows where one is wanted;
// otherwise the file set aside goes back and a second load is started, with semaphore and lock
// still held.
void VLQSSnippetsLoader::dropboxReloadAnswered(
    const std::shared_ptr<DropboxReplacement> &replacement, const platform::Error &loaded)
{
    if (loaded.isNull()) {
        // When merge returns true it has already signalled the semaphore and left the unlocking to
        // its save. Only when it was skipped or returned false are both still held and released
        // below.
        const bool merged = replacement->merging && replacement->device && merge(*replacement->device);
        // Stays invalid after a merge, whose save comes later; notifyDropboxNewSettings passes on
        // the date of that save.
        QDateTime date;
        if (!merged) {
            date = m_store.updateLastTransDateFromSettingsFile();
            m_store.fileSem().signal();
            m_store.unlockSettingsNotifying(kReplacedFlags);
        }
        // Only now is the old file dispensable, since the download has proved readable.
        if (!replacement->aside.isEmpty())
            files().removeItem(replacement->aside, nullptr);
        m_updatingFromDropboxDownload = false;
        replacement->then(true, date, merged);
        return;
    }

    // The download does not read: the device's own file goes back and is loaded again.
    platform::Error failure;
    platform::Error removeError;
    // A failed removal matters only if the file is still there; one that is already missing leaves
    // the place free just as well.
    if (!files().removeItem(replacement->settingsFile, &removeError) && QFileInfo::exists(replacement->settingsFile))
        failure = snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Removing bad Dropbox settings.")});
    // With nothing set aside there is nothing to move back, and that is no failure.
    if (failure.isNull() && !replacement->aside.isEmpty()
        && !files().moveItem(replacement->aside, replacement->settingsFile, nullptr))
        failure = snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Overwriting bad Dropbox settings.")});
    if (!failure.isNull()) {
        m_updatingFromDropboxDownload = false;
        m_store.fileSem().signal();
        m_store.unlockSettingsNotifying(kSettingsChangeNothing);
        VLQSSnippetsController::displayDropboxSyncError(failure.description());
        replacement->then(false, {}, false);
        return;
    }
    m_store.setIsDefaultSettings(false);
    // Whatever the failed load left behind must not mix with the device's own settings.
    m_store.clearSettings();
    reloadOnAccessQ(replacement, &VLQSSnippetsLoader::dropboxRestoreAnswered);
}

void VLQSSnippetsLoader::dropboxRestoreAnswered(
    const std::shared_ptr<DropboxReplacement> &replacement, const platform::Error &loaded)
{
    // Held through the reload of the device's own file, so that its end starts no Dropbox check: that check would
    // fetch the same unreadable file again at once.
    m_updatingFromDropboxDownload = false;
    m_store.fileSem().signal();
    // The screens hold the groups of the library that was cleared.
    m_store.unlockSettingsNotifying(loaded.isNull() ? kSettingsChangeReload | kReplacedFlags : kSettingsChangeNothing);
    m_store.beginMonitoringSettingsFile();
    if (!loaded.isNull())
        VLQSSnippetsController::displayDropboxSyncError(VLQSFillFormatSlots(
            VLQSLocalizedString(QStringLiteral(
                "Failed to read Dropbox settings, now encountering error trying to load previous settings: %@")),
            {loaded.description()}));
    // The download was not taken, whatever the device's own file did: the controller keeps it due.
    replacement->then(false, {}, false);
}

// Expects the downloaded library in the store, called the cloud here, and adds to it from the
// device's dictionary. Nothing is removed: a snippet found only in the cloud stays, and one found
// only on the device is added if a group for it is found. True means that a save was started and
// the semaphore signalled; false leaves semaphore and lock to the caller.
bool VLQSSnippetsLoader::merge(const QVariantMap &device)
{
    VLQSLog(QStringLiteral("Merging…"));
    if (!device.contains(kVLQSV4GroupsKey) || !device.contains(kVLQSV4SnippetsKey)) {
        platform::SystemLog::write(QStringLiteral("No device snippets or groups found when merging settings."));
        return false;
    }
    const QVariantList deviceGroups = device.value(kVLQSV4GroupsKey).toList();
    const QVariantList deviceSnippets = device.value(kVLQSV4SnippetsKey).toList();
    // One empty list is acceptable, for example groups without snippets; only when both are empty
    // is there nothing to merge.
    if (deviceGroups.isEmpty() && deviceSnippets.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Empty device groups and snippets found when merging settings."));
        return false;
    }

    bool changed = false;
    bool ignoreCaseCopied = false;
    try {
        QHash<QString, SnippetPtr> cache;
        // Device snippets whose group the cloud lacks, by UID. They wait for the second loop,
        // which adds the missing groups.
        QHash<QString, SnippetPtr> withoutGroup;
        for (const QVariant &entry : deviceSnippets) {
            const QVariantMap plist = entry.toMap();
            const QString uid = plist.value(QStringLiteral("uuidString")).toString();
            if (uid.isEmpty())
                continue;
            const SnippetPtr cloud = m_store.snippetByUUID(uid, &cache);
            // Invalid when the record has no date. A device date of 12:00 beats a cloud date of
            // 11:00, and any valid device date beats an undated cloud copy. A snippet the cloud
            // lacks is taken whatever its date.
            const QDateTime deviceDate = plist.value(QStringLiteral("modificationDate")).toDateTime();
            // On equal dates the cloud's copy stays; an undated device copy never wins.
            const bool take = !cloud
                || (deviceDate.isValid()
                    && (!cloud->modificationDate().isValid() || deviceDate > cloud->modificationDate()));
            if (!take)
                continue;
            const SnippetPtr built = VLQSSettingsReader::buildSnippetFromPlist(plist, nullptr);
            if (!built)
                continue;
            if (cloud) {
                platform::SystemLog::write(
                    QStringLiteral("merge: %1, replace cloud snippet with device snippet because "
                                   "device snippet is more recently modified")
                        .arg(built->abbreviation()));
                // The snippet in the library is overwritten rather than exchanged for the new
                // object, so no group's list needs changing.
                cloud->replaceWith(*built);
                changed = true;
                continue;
            }
            // The group is looked up in the device's list by the snippet's UID, and then sought in
            // the cloud by its own UID.
            const QString groupID = VLQSSnippetsController::groupIDFrom(deviceGroups, uid);
            if (groupID.isEmpty())
                platform::SystemLog::write(QStringLiteral("merge: couldn't locate device group for device snippet %1")
                                               .arg(built->abbreviation()));
            const GroupPtr group = groupID.isEmpty() ? nullptr : m_store.groupByUUID(groupID);
            if (group) {
                platform::SystemLog::write(
                    QStringLiteral("merge: adding %1, found on device but not cloud").arg(built->abbreviation()));
                built->setGroup(group);
                group->addSnippet(built);
                changed = true;
            } else {
                platform::SystemLog::write(QStringLiteral("merge: found %1 snippet on device w/o group on cloud. For "
                                                          "now, do nothing. May pick up later with groups.")
                                               .arg(built->abbreviation()));
                withoutGroup.insert(uid, built);
            }
        }

        // Only groups missing from the cloud are added, at the end of the list. For a group that
        // both sides have, the cloud's version stays, including its name, even if the device
        // changed it.
        for (const QVariant &entry : deviceGroups) {
            const QVariantMap plist = entry.toMap();
            const QString uid = plist.value(QStringLiteral("uuidString")).toString();
            if (uid.isEmpty() || m_store.groupByUUID(uid))
                continue;
            const GroupPtr group = VLQSSnippetGroup::fromPlist(plist);
            if (!group)
                continue;
            // Stored group by group, so that the lookup above already finds this one if the
            // device's list names it again.
            m_store.setSnippetGroups(m_store.snippetGroups() << group);
            changed = true;
            const QVariantList members = plist.value(QStringLiteral("snippetUUIDs")).toList();
            platform::SystemLog::write(
                QStringLiteral("merge: adding %1, group found on device with %2 snippets but not cloud")
                    .arg(plist.value(QStringLiteral("name")).toString())
                    .arg(members.size()));
            // If snippet S and its group G are both missing from the cloud, the first loop parks S
            // and this one finds it through the UID list of G. Members already in the cloud are
            // not parked, so they stay in the group they have there.
            for (const QVariant &member : members) {
                const SnippetPtr snippet = withoutGroup.value(member.toString());
                // A snippet listed by two new groups goes to the first one only.
                if (snippet && !snippet->group()) {
                    snippet->setGroup(group);
                    group->addSnippet(snippet);
                }
            }
        }

        for (const QString &key : {kVLQSIgnoreCaseKey, QStringLiteral("AutoCaps"), QStringLiteral("AutoCorrection"),
                 kVLQSExpandImmediatelyKey}) {
            // The device's value only fills a gap: a setting present in the download is kept.
            if (!device.contains(key) || m_store.valueForSetting(key).isValid())
                continue;
            m_store.setValueForSetting(device.value(key), key);
            changed = true;
            ignoreCaseCopied = ignoreCaseCopied || key == kVLQSIgnoreCaseKey;
        }
    } catch (const std::exception &exception) {
        // What was merged before stays and is saved.
        platform::SystemLog::write(
            QStringLiteral("Encountered exception in merge: %1").arg(QString::fromUtf8(exception.what())));
    }

    // Nothing to save, so the lock and the semaphore stay with the caller.
    if (!changed)
        return false;
    // Snippets were added directly to their groups above, which a list of all snippets built
    // earlier would not show.
    m_store.invalAllSnippetsCache();
    if (ignoreCaseCopied) {
        const std::shared_ptr<VLQSSnippetsController> self = m_store.shared_from_this();
        // Queued as a barrier on the queue this code runs on, so it starts only after the current
        // block has ended.
        m_store.accessQ().barrierAsync([self] { self->handleIgnoreCaseChange(); });
    }
    // This queue holds the lock: the transaction nests at its first level, and its completion releases the lock.
    m_store.beginSettingsTransaction();
    m_store.completeTransactionSaveAndNotify(kMergedFlags);
    // Released here because a save takes the semaphore itself. The caller must not signal again,
    // or two holders could get in at once.
    m_store.fileSem().signal();
    return true;
}

// Uploads the settings after a save, but only with the legacy Dropbox sync. The work moves to the
// main queue, and the weak pointer makes it lapse if the store is gone by then.
void VLQSSnippetsLoader::notifyDropboxNewSettings(const QDateTime &modificationDate, bool wasMergeSave)
{
    if (!VLQSSyncMethod::isLegacyDropboxSync())
        return;
    const std::weak_ptr<VLQSSnippetsController> weak = m_store.weak_from_this();
    platform::DispatchQueue::main().async([weak, modificationDate, wasMergeSave] {
        const std::shared_ptr<VLQSSnippetsController> self = weak.lock();
        if (!self)
            return;
        const std::shared_ptr<VLQSDropboxController> controller = VLQSDropboxController::sharedDropboxController();
        self->setDropboxController(controller);
        // The delegate is in place before the upload starts, so the store can receive what the
        // controller reports about it.
        controller->setDelegate(std::weak_ptr<VLQSDropboxControllerDelegate>(self));
        // After the save of a merge, the controller learns the file's new local date before it
        // uploads.
        if (wasMergeSave && modificationDate.isValid())
            controller->mergedSettingsSavedWithLocalModDate(modificationDate);
        controller->uploadSettings();
    });
}
