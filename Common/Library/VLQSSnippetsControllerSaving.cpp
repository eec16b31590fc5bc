// Saving, leaving and the shared copy: forwarded to the store's saver.

#include "Common/Library/VLQSSnippetsController.h"

#include "Common/Library/VLQSSnippetsSaving.h"

namespace {

// The saver that needs no store, for the store's static operations.
const VLQSSnippetsSaving &storeless()
{
    // Built at the first call and kept until the program ends. C++ makes this initialization
    // happen once even when several threads arrive together, so no lock is needed. The factory
    // gets no store, so operations that read a store's state must go through m_saver instead.
    static const std::unique_ptr<VLQSSnippetsSaving> saver = VLQSMakeSnippetsSaver();
    return *saver;
}

} // namespace

// Path, manager and both callbacks go to the saver as they are; one of the callbacks takes a date,
// the other an error.
void VLQSSnippetsController::saveToOptionalFilePath(const QString &path,
    const std::shared_ptr<VLQSSettingsFileManager> &manager, const SaveSuccess &success, const SaveFailure &failure)
{
    m_saver->saveToOptionalFilePath(path, manager, success, failure);
}

void VLQSSnippetsController::saveNowIfTimedSaveOutstandingThen(const Completion &then)
{
    m_saver->saveNowIfTimedSaveOutstandingThen(then);
}

// The task identifier goes on as a pointer, so the saver works on the caller's own variable and
// not on a copy. That variable has to outlive whatever use the saver makes of it.
void VLQSSnippetsController::saveBeforeExiting(platform::BackgroundTasks::Identifier *task, const Completion &saved)
{
    m_saver->saveBeforeExiting(task, saved);
}

void VLQSSnippetsController::writeSettingsForKeyboard(platform::BackgroundTasks::Identifier *task)
{
    m_saver->writeSettingsForKeyboard(task);
}

bool VLQSSnippetsController::saveGroupsProxy()
{
    return m_saver->saveGroupsProxy();
}

void VLQSSnippetsController::buildGroupNamesAndUIDs(QStringList *names, QStringList *uids) const
{
    m_saver->buildGroupNamesAndUIDs(names, uids);
}

// An empty optional means there is no answer, which differs from a list with no groups in it.
std::optional<QStringList> VLQSSnippetsController::groupsProxyAndUIDs(QStringList *uids) const
{
    return m_saver->groupsProxyAndUIDs(uids);
}

void VLQSSnippetsController::beginMonitoringSettingsFile()
{
    m_saver->beginMonitoringSettingsFile();
}

// The test reset calls this on the file queue, in the same block that cancels the armed save, so
// that neither can touch the files of the next case.
void VLQSSnippetsController::stopMonitoringSettingsFile()
{
    m_saver->stopMonitoringSettingsFile();
}

QDateTime VLQSSnippetsController::copySettingsLastModified() const
{
    return m_saver->copySettingsLastModified();
}

QDateTime VLQSSnippetsController::lastTransDateFromSettingsFile() const
{
    return m_saver->lastTransDateFromSettingsFile();
}

// Not const, unlike lastTransDateFromSettingsFile above: use that one where the store may only be
// read.
QDateTime VLQSSnippetsController::updateLastTransDateFromSettingsFile()
{
    return m_saver->updateLastTransDateFromSettingsFile();
}

// Asks the saver of the store that snippetsController() returns, not the storeless one, because
// the answer depends on a store's state.
bool VLQSSnippetsController::snippetsAreSharedOptionalModDate(QDateTime *date)
{
    return snippetsController()->m_saver->snippetsAreSharedOptionalModDate(date);
}

// The second output is a pointer to an optional, so there are two kinds of absence: a null pointer
// when the caller passes none, and an empty optional as a value written back.
QVariantMap VLQSSnippetsController::dataBlobsForSettings(
    platform::Error *error, std::optional<QVariantMap> *partialWriteInfo)
{
    return m_saver->dataBlobsForSettings(error, partialWriteInfo);
}

// Compares just the two lists it is given, so the storeless saver will do and no store has to
// exist.
bool VLQSSnippetsController::groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second)
{
    return storeless().groupInfoIsEqualToGroupInfo(first, second);
}

QVariantMap VLQSSnippetsController::v4BlobForSettings(platform::Error *error, bool shared)
{
    return m_saver->v4BlobForSettings(error, shared);
}

// The argument is a non-const reference, so the saver can change the caller's statistics as well
// as return a result. Pass a copy if the original must stay as it was.
std::optional<QVariantMap> VLQSSnippetsController::v4StatisticsFrom(std::optional<QVariantMap> &statistics)
{
    return storeless().v4StatisticsFrom(statistics);
}

QVariantMap VLQSSnippetsController::sharedBasicSettings() const
{
    return m_saver->sharedBasicSettings();
}

// Answered without a store, so it can be asked before one is made.
bool VLQSSnippetsController::sharingEnabled()
{
    return storeless().sharingEnabled();
}

// An empty optional tells the saver that the date is not known; it is passed on without putting
// the current time in its place.
void VLQSSnippetsController::writeSettingsToPasteboard(
    const QString &text, const std::optional<QDateTime> &modDateIfKnown)
{
    m_saver->writeSettingsToPasteboard(text, modDateIfKnown);
}

bool VLQSSnippetsController::writeSettingsToFile(const QString &text, const std::optional<QDateTime> &modDateIfKnown)
{
    return m_saver->writeSettingsToFile(text, modDateIfKnown);
}

bool VLQSSnippetsController::markSettingsAsUpdated(const std::optional<QDateTime> &date)
{
    return m_saver->markSettingsAsUpdated(date);
}

std::optional<QByteArray> VLQSSnippetsController::sharedSettingsData(platform::Error *error)
{
    return m_saver->sharedSettingsData(error);
}

QUrl VLQSSnippetsController::settingsURL() const
{
    return m_saver->settingsURL();
}

QUrl VLQSSnippetsController::groupsProxyURL() const
{
    return m_saver->groupsProxyURL();
}

QUrl VLQSSnippetsController::dropboxURL() const
{
    return m_saver->dropboxURL();
}
