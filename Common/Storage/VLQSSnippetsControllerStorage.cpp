// The store's operations that hand the library to the settings-file formats; members of VLQSSnippetsController,
// defined here so that Common/Library needs nothing from Common/Storage.

#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/System/Pasteboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

// Connects the snippet store to the settings formats and to the places where settings are shared:
// a text pasteboard, a file in the settings folder, and a second pasteboard holding an archived
// date. Building blobs, comparing group info and taking statistics pass straight through to the
// format classes. Both write methods check sharingEnabled() first: when it is off they clear the
// shared copy and the date, otherwise they store the text and then, if a date was given, call
// markSettingsAsUpdated(). That order keeps the date from announcing text that was not stored. The
// settings and proxy URLs depend on the folder that settingsFolder() sets up.
QVariantMap VLQSSnippetsController::dataBlobsForSettings(
    platform::Error *error, std::optional<QVariantMap> *partialWriteInfo)
{
    return VLQSSettingsPackageFormat::dataBlobsForSettings(*this, error, partialWriteInfo);
}

bool VLQSSnippetsController::groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second)
{
    return VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(first, second);
}

QVariantMap VLQSSnippetsController::v4BlobForSettings(platform::Error *error, bool shared)
{
    return VLQSV4SettingsWriter::v4BlobForSettings(*this, error, shared);
}

std::optional<QVariantMap> VLQSSnippetsController::v4StatisticsFrom(std::optional<QVariantMap> &statistics)
{
    return VLQSV4SettingsWriter::v4StatisticsFrom(statistics);
}

QVariantMap VLQSSnippetsController::sharedBasicSettings() const
{
    return VLQSV4SettingsWriter::sharedBasicSettings(settings());
}

bool VLQSSnippetsController::sharingEnabled()
{
    return VLQSUserDefaults::boolValue(VLQSUserDefault::ShareSnippetsEnabled);
}

namespace {

// Empty data under the date's type tells readers that nothing is shared.
void emptyDatePasteboard(bool create)
{
    const auto pasteboard
        = platform::Pasteboard::withName(VLQSSnippetsController::kSettingsUpdatedPasteboardName, create);
    if (!pasteboard)
        return;
    pasteboard->setPersistent(true);
    pasteboard->setData(QByteArray(), VLQSSnippetsController::kArchivedDateType);
}

} // namespace

void VLQSSnippetsController::writeSettingsToPasteboard(
    const QString &text, const std::optional<QDateTime> &modDateIfKnown)
{
    const auto pasteboard = platform::Pasteboard::withName(kSettingsPasteboardName, true);
    if (!sharingEnabled()) {
        // The old text must not stay readable once sharing is off. The date is emptied even when
        // this pasteboard could not be had.
        if (pasteboard)
            pasteboard->setString(QString());
        emptyDatePasteboard(true);
        return;
    }
    if (!pasteboard)
        return;
    pasteboard->setPersistent(true);
    platform::Error error;
    if (!pasteboard->setItems({{{platform::Pasteboard::PlainTextType, text}}}, &error)) {
        platform::SystemLog::write(QStringLiteral("Failed to share settings: %1").arg(error.description()));
        return;
    }
    // Without a date the new text is stored but the date pasteboard keeps what it had; a caller
    // can still mark it through markSettingsAsUpdated().
    if (modDateIfKnown)
        markSettingsAsUpdated(modDateIfKnown);
}

// True means that the text was committed or that sharing is off; false means that the text could
// not be written.
bool VLQSSnippetsController::writeSettingsToFile(const QString &text, const std::optional<QDateTime> &modDateIfKnown)
{
    const QString path = settingsURL().toLocalFile();
    if (!sharingEnabled()) {
        QFile::remove(path);
        emptyDatePasteboard(false);
        return true;
    }
    // Readers of the shared copy never see half of it, and a copy that could not be written gets no new date.
    QSaveFile file(path);
    // The folder comes first because QSaveFile puts its temporary file there. The chain stops at
    // the first step that fails, and only commit() replaces the old file, so until then the
    // previous copy stays in place.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(text.toUtf8()) < 0 || !file.commit()) {
        platform::SystemLog::write(
            QStringLiteral("Failed to write shared settings to %1: %2").arg(path, file.errorString()));
        return false;
    }
    // The result speaks for the text alone; markSettingsAsUpdated() logs its own failures.
    if (modDateIfKnown)
        markSettingsAsUpdated(modDateIfKnown);
    return true;
}

bool VLQSSnippetsController::markSettingsAsUpdated(const std::optional<QDateTime> &date)
{
    // A caller without a date gets the time of the store's last transaction.
    const QDateTime when = date ? *date : lastTransactionTime();
    platform::Error error;
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(when, &error);
    const auto pasteboard = platform::Pasteboard::withName(kSettingsUpdatedPasteboardName, true);
    // The error is used only when archiving gave nothing; a null pasteboard brings no error of its
    // own, hence the fixed text.
    if (archive.isEmpty() || !pasteboard) {
        platform::SystemLog::write(QStringLiteral("Failed to mark shared settings as updated: %1")
                                       .arg(archive.isEmpty() ? error.description() : QStringLiteral("no pasteboard")));
        return false;
    }
    pasteboard->setPersistent(true);
    if (!pasteboard->setItems({{{kArchivedDateType, archive}}}, &error)) {
        platform::SystemLog::write(
            QStringLiteral("Failed to mark shared settings as updated: %1").arg(error.description()));
        return false;
    }
    return true;
}

std::optional<QByteArray> VLQSSnippetsController::sharedSettingsData(platform::Error *error)
{
    // The lock is held just while the blob is built and is released before the first return, so no
    // path leaves it held.
    lockSettings();
    platform::Error built;
    const QVariantMap blob = v4BlobForSettings(&built, true);
    unlockSettingsNotifying(kSettingsChangeNothing);
    platform::Error::set(error, built);
    // Absence of the entry is the sign of failure for the caller; the reason, if there is one, is
    // in `error`.
    const auto found = blob.constFind(kVLQSV4BlobName);
    if (found == blob.constEnd())
        return std::nullopt;
    return found->toByteArray();
}

namespace {

// The settings folder, set up for the store's group first when no group was chosen yet.
QString settingsFolder(const QString &appGroupID)
{
    // The group is set once: when one is already chosen, `appGroupID` has no effect on the folder
    // returned.
    if (!VLQSSettingsFileManager::appGroupInited())
        VLQSSettingsFileManager::initContainerURLWithAppGroupID(appGroupID);
    return VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
}

} // namespace

QUrl VLQSSnippetsController::settingsURL() const
{
    // The two groups compared here share through Keyboard.quillspinner; a store with another group
    // uses kVLQSLegacyFileName in the same kind of folder.
    const QString group = appGroupID();
    const bool keyboard
        = group == kVLQSDefaultAppGroupID || group == QLatin1String("group.com.veltoworks.beta.qstouch");
    const QUrl url = QUrl::fromLocalFile(settingsFolder(group) + QLatin1Char('/')
        + (keyboard ? QStringLiteral("Keyboard.quillspinner") : kVLQSLegacyFileName));
    platform::SystemLog::write(QStringLiteral("settings URL: %1").arg(url.toString()));
    return url;
}

QUrl VLQSSnippetsController::groupsProxyURL() const
{
    return QUrl::fromLocalFile(settingsFolder(appGroupID()) + QStringLiteral("/Groups.proxy"));
}

QUrl VLQSSnippetsController::dropboxURL() const
{
    return QUrl::fromLocalFile(
        platform::HomeDirectory::filePath(QStringLiteral("Documents/Settings from Dropbox.quillspinner")));
}
