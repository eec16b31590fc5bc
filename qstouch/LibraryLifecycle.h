#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class VLQSSnippetsController;

// The library over the application's run: loaded at start, watched for other processes' changes while it runs,
// and left complete on disk at quit.
class LibraryLifecycle
{
public:
    // On the main queue: the group names in order, or the error of a load that failed (names empty).
    using Loaded = std::function<void(const QStringList &groupNames, const platform::Error &error)>;

    explicit LibraryLifecycle(std::shared_ptr<VLQSSnippetsController> store);

    // Loads on the store's access queue, then begins monitoring the settings file.
    void load(Loaded loaded);
    // The exit sequence, then a wait of at most `timeout` for its background task; false when the wait ran out or
    // the pending change could not be written, which the failure report then says. Nothing is written when the
    // library never loaded: an empty store must not replace the files.
    bool saveBeforeQuitting(std::chrono::milliseconds timeout);

    // A load's error as the user reads it.
    static QString describe(const platform::Error &error);

private:
    static void reportUnsaved(const QString &why);

    std::shared_ptr<VLQSSnippetsController> m_store;
    // Set on the main thread while a load runs.
    std::shared_ptr<bool> m_loading = std::make_shared<bool>(false);
};
