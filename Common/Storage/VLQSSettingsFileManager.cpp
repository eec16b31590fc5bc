#include "Common/Storage/VLQSSettingsFileManager.h"

#include "Platform/Foundation/Concurrency/OperationQueue.h"

// Placeholder: reading, writing and parking land next.

VLQSSettingsFileManager::VLQSSettingsFileManager()
    : m_fileCoordinationQueue(std::make_unique<platform::OperationQueue>())
    , m_internalCoordinationQueue(std::make_unique<platform::OperationQueue>())
{
    m_fileCoordinationQueue->setMaxConcurrentOperationCount(1);
}

VLQSSettingsFileManager::~VLQSSettingsFileManager() = default;

QUrl VLQSSettingsFileManager::theFileURL() const
{
    QMutexLocker locker(&m_mutex);
    return m_theFileURL;
}

void VLQSSettingsFileManager::setTheFileURL(const QUrl &url)
{
    QMutexLocker locker(&m_mutex);
    m_theFileURL = url;
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsFileManager::lastKnownModDates() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastKnownModDates;
}

void VLQSSettingsFileManager::setLastKnownModDates(const std::optional<ModDates> &dates)
{
    QMutexLocker locker(&m_mutex);
    m_lastKnownModDates = dates;
}

QString VLQSSettingsFileManager::presentedItemPath() const
{
    return theFileURL().toLocalFile();
}

platform::OperationQueue *VLQSSettingsFileManager::presentedItemOperationQueue() const
{
    return m_fileCoordinationQueue.get();
}

void VLQSSettingsFileManager::readDataThen(const ReadCompletion &) { }

void VLQSSettingsFileManager::writeData(
    const QVariantMap &, const std::optional<QVariantMap> &, const WriteSuccess &, const WriteFailure &)
{ }

void VLQSSettingsFileManager::coordinateWritingData(
    const QVariantMap &, const std::optional<QVariantMap> &, const WriteSuccess &, const WriteFailure &)
{ }

void VLQSSettingsFileManager::performDeferredTasks() { }

platform::Error VLQSSettingsFileManager::moveSettingsTo(const QUrl &, bool)
{
    return {};
}

void VLQSSettingsFileManager::coordinatedReadDataThen(const ReadCompletion &) { }

platform::Error VLQSSettingsFileManager::actuallyWriteData(
    const QVariantMap &, const QUrl &, VLQSSettingsFileManager *, const std::optional<QVariantMap> &, ModDates *) const
{
    return {};
}

qint64 VLQSSettingsFileManager::settingsSize()
{
    return 0;
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsFileManager::modDatesFromURL(const QUrl &)
{
    return std::nullopt;
}

QUrl VLQSSettingsFileManager::defaultSettingsURL() const
{
    return classDefaultSettingsURL();
}

void VLQSSettingsFileManager::oneTimeWriteTo(
    const QUrl &, const QVariantMap &, const WriteSuccess &, const WriteFailure &) const
{ }

QUrl VLQSSettingsFileManager::coordinateReading(
    const QUrl &, FilePresenter *, const ReadStep &, const std::function<void(const platform::Error &error)> &)
{
    return {};
}

void VLQSSettingsFileManager::coordinatedReadDataFrom(const QUrl &, FilePresenter *, const ReadCompletion &) { }

std::shared_ptr<platform::FileWrapper> VLQSSettingsFileManager::getWrapperAt(const QUrl &, platform::Error *, bool)
{
    return nullptr;
}

QVariantMap VLQSSettingsFileManager::salientDataFrom(const platform::FileWrapper &, platform::Error *)
{
    return {};
}

QUrl VLQSSettingsFileManager::classDefaultSettingsURL()
{
    return {};
}

QUrl VLQSSettingsFileManager::settingsURLToMatchOldSymlinkedLocation(const QString &)
{
    return {};
}

platform::Error VLQSSettingsFileManager::deleteSettingsAt(const QUrl &)
{
    return {};
}
