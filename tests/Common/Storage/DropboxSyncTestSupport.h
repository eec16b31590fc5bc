#pragma once

// What the package sync tests share: the application as the failure policy reaches it, and the package manager as
// the sync controller's delegate, both recording.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"

#include <QStringList>

#include <mutex>
#include <ostream>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QList<QStringList> &lists, std::ostream *out)
{
    for (const QStringList &list : lists)
        PrintTo(list, out);
}

namespace qstest {

// The application as the policy reaches it: stops and failure reports.
class Services : public VLQSApplicationServices
{
public:
    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(
        const QString &reason, const QString &title, const QString &message, const QString &, const QVariant &) override
    {
        std::lock_guard lock(mutex);
        reports << reason + QLatin1Char('|') + title + QLatin1Char('|') + message;
    }
    void stopSyncing(const QVariantMap &options, std::function<void(const platform::Error &)> then) override
    {
        {
            std::lock_guard lock(mutex);
            stops << options;
        }
        then({});
    }
    std::mutex mutex;
    QStringList reports;
    QList<QVariantMap> stops;
};

// The package manager as the controller's delegate, recording what it is handed.
class Mirror : public VLQSSettingsDropboxPackageManager
{
public:
    void downloaded(const QStringList &added, const QStringList &removed) override
    {
        std::lock_guard lock(mutex);
        calls << QStringList(added + removed);
    }
    QList<QStringList> takeCalls()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::mutex mutex;
    QList<QStringList> calls;
};

} // namespace qstest
