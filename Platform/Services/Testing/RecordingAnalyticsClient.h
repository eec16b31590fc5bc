#pragma once

#include "Platform/Services/Analytics/AnalyticsClient.h"

#include <QList>
#include <QMutex>
#include <QStringList>

namespace platform {

// A client for tests: keeps the sessions started and the events handed over, in order. Safe from any thread.
class RecordingAnalyticsClient : public AnalyticsClient
{
public:
    struct Event
    {
        QString name;
        QVariantMap parameters;
        bool operator==(const Event &) const = default;
    };

    void startSession(const QString &applicationKey) override;
    void logEvent(const QString &name, const QVariantMap &parameters) override;

    // The application keys of the sessions started.
    QStringList sessions() const;
    QList<Event> events() const;

private:
    mutable QMutex m_mutex;
    QStringList m_sessions;
    QList<Event> m_events;
};

} // namespace platform
