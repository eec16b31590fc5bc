/*
 * Appends each session key and each event to its own list and hands the lists back by value,
 * holding one mutex for every read and write. A returned list is a snapshot that later calls do
 * not change.
 */
#include "Platform/Services/Testing/RecordingAnalyticsClient.h"

#include <QMutexLocker>

namespace platform {

void RecordingAnalyticsClient::startSession(const QString &applicationKey)
{
    const QMutexLocker locker(&m_mutex);
    m_sessions.append(applicationKey);
}

void RecordingAnalyticsClient::logEvent(const QString &name, const QVariantMap &parameters)
{
    const QMutexLocker locker(&m_mutex);
    m_events.append(Event {name, parameters});
}

QStringList RecordingAnalyticsClient::sessions() const
{
    const QMutexLocker locker(&m_mutex);
    return m_sessions;
}

QList<RecordingAnalyticsClient::Event> RecordingAnalyticsClient::events() const
{
    const QMutexLocker locker(&m_mutex);
    return m_events;
}

} // namespace platform
