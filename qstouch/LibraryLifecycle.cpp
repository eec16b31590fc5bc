#include "qstouch/LibraryLifecycle.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QThread>

LibraryLifecycle::LibraryLifecycle(std::shared_ptr<VLQSSnippetsController> store)
    : m_store(std::move(store))
{ }

void LibraryLifecycle::load(Loaded loaded)
{
    const auto store = m_store;
    *m_loading = true;
    store->exclusiveAsync([store, loaded = std::move(loaded), loading = m_loading] {
        store->loadSettingsThen([store, loaded, loading](const platform::Error &error) {
            platform::DispatchQueue::main().async([store, loaded, error, loading] {
                *loading = false;
                if (!error.isNull()) {
                    platform::SystemLog::write(QStringLiteral("Loading the settings failed: %1").arg(describe(error)));
                    loaded({}, error);
                    return;
                }
                store->beginMonitoringSettingsFile();
                const QStringList names = store->read([&] {
                    QStringList list;
                    for (const auto &group : store->snippetGroups())
                        list.append(group->name());
                    return list;
                });
                loaded(names, {});
            });
        });
    });
}

bool LibraryLifecycle::saveBeforeQuitting(std::chrono::milliseconds timeout)
{
    // Checks queued by the file manager must not outlive the process.
    const auto settle = qScopeGuard([this, timeout] {
        if (const auto manager = m_store->fileMgr())
            manager->waitUntilIdle(int(timeout.count()));
    });
    // A load still reading must end before the process does, or its threads meet the static destructors.
    const QDeadlineTimer loadDeadline(timeout);
    while ((*m_loading || m_store->readingSettings()) && !loadDeadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    if (!m_store->haveSettingsLoaded())
        return true;
    // The store's file queue may still end the task and clear this slot after a wait that ran out, so it outlives
    // the caller.
    static platform::BackgroundTasks::Identifier task = platform::BackgroundTasks::invalidIdentifier;
    const int runningBefore = platform::BackgroundTasks::runningTaskCount();
    const auto saved = std::make_shared<platform::LockedValue<std::optional<platform::Error>>>();
    m_store->saveBeforeExiting(&task, [saved](const platform::Error &error) { saved->set(error); });
    // The slot belongs to the store's queues now; the count tells when its task ended.
    const QDeadlineTimer deadline(timeout);
    while (platform::BackgroundTasks::runningTaskCount() > runningBefore) {
        if (deadline.hasExpired()) {
            platform::SystemLog::write(QStringLiteral("Quitting before the settings were written"));
            if (!saved->get())
                reportUnsaved(VLQSLocalizedString(QStringLiteral("Writing them took too long.")));
            return false;
        }
        // Completions of the save may come through the main queue.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // A full or read-only disk must not drop the change unseen: the process is about to end.
    if (const std::optional<platform::Error> error = saved->get(); error && !error->isNull()) {
        reportUnsaved(describe(*error));
        return false;
    }
    return true;
}

void LibraryLifecycle::reportUnsaved(const QString &why)
{
    const QString message = VLQSFillFormatSlots(
        VLQSLocalizedString(QStringLiteral("Your latest changes could not be saved before quitting: %@")), {why});
    platform::SystemLog::write(message);
    // Not active any more: the report becomes a desktop notification and is shown again at the next start.
    if (const auto services = VLQSApplicationServices::shared())
        services->handleFailReason(QStringLiteral("quit_save_failed"),
            VLQSLocalizedString(QStringLiteral("Changes Not Saved")), message, message, QVariant());
}

QString LibraryLifecycle::describe(const platform::Error &error)
{
    QStringList parts {error.description()};
    for (const QString &key : {QStringLiteral("desc"), QStringLiteral("path")}) {
        const QString detail = error.userInfo().value(key).toString();
        if (!detail.isEmpty() && !parts.contains(detail))
            parts.append(detail);
    }
    return QStringLiteral("%1 (%2 %3)").arg(parts.join(QStringLiteral(": ")), error.domain()).arg(error.code());
}
