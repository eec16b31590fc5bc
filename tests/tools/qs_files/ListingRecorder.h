#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qsfiles {

// One JSON line on standard output, at once.
inline void print(const QJsonObject &event)
{
    std::fputs(QJsonDocument(event).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

// Prints the failure; the driver's exit code.
inline int fail(const QString &error)
{
    print({{"event", "failed"}, {"error", error}});
    return 1;
}

} // namespace qsfiles

// What a listing of qs_files's cloud services reported, from whichever thread the data source tells it on.
class ListingRecorder : public VFKDataSourceDelegate
{
public:
    void dataSourceDidRefresh(VFKDataSource &) override { refreshed = true; }
    void dataSourceFailedUpdateWithError(VFKDataSource &, const platform::Error &error) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_failure = error.description().isEmpty() ? QStringLiteral("listing failed") : error.description();
        }
        failed = true;
    }
    QString failure() const
    {
        const std::lock_guard lock(m_mutex);
        return m_failure;
    }
    std::atomic<bool> refreshed {false};
    std::atomic<bool> failed {false};

private:
    mutable std::mutex m_mutex;
    QString m_failure;
};
