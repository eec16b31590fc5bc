#pragma once

#include "Platform/Foundation/Files/FilePresenter.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// The presenters of this process. A thread of its own watches, with inotify, each presented item (through its
// folder), the item itself when it is a folder, and the intents folder where other processes' coordinators
// announce themselves (see FileCoordinatorPlace); it turns what it sees into presenter callbacks on the presenters'
// queues. Presenters are held weakly and dropped once gone.
class FilePresenterRegistry
{
public:
    // One presenter asked to step aside for one coordinator: save (when asked), relinquish, and later reacquire.
    class Handover
    {
    public:
        // Until the presenter has handed over; false when the deadline passed first. *error: a failed save.
        bool wait(std::chrono::steady_clock::time_point deadline, Error *error);
        // The coordinator is done: the presenter gets its item back (now, or as soon as it has handed over).
        void withdraw();

    private:
        friend class FilePresenterRegistry;
        void answer(const Error &error, FilePresenter::Reacquirer reacquirer);

        std::mutex m_mutex;
        std::condition_variable m_answered;
        std::weak_ptr<FilePresenter> m_presenter;
        bool m_hasAnswer = false;
        bool m_withdrawn = false;
        Error m_error;
        FilePresenter::Reacquirer m_reacquirer;
        std::function<void(const Error &error)> m_onAnswer;
    };

    static FilePresenterRegistry &instance();

    void add(const std::shared_ptr<FilePresenter> &presenter);
    void remove(FilePresenter *presenter);

    // Asks this process's presenters of the item (all but `except`) to hand it over.
    std::vector<std::shared_ptr<Handover>> relinquish(
        const QString &canonicalPath, const FilePresenter *except, bool toWriter, bool save);

    // Around a write with `presenter` as the coordinator's own: its watch is paused, and afterwards it takes the
    // item as it now is, so that it hears nothing of its own write. False when `presenter` does not present the item.
    bool beginOwnWrite(const FilePresenter *presenter, const QString &canonicalPath);
    void endOwnWrite(const FilePresenter *presenter, bool refresh);

    // Presenters of `canonicalPath` follow it to `newPath`; all but `except` hear of it.
    void itemDidMove(const QString &canonicalPath, const QString &newPath, const FilePresenter *except);

    void setSettlingTime(std::chrono::milliseconds settling);

private:
    FilePresenterRegistry();
    struct Private;
    Private *d; // lives as long as the process: its watch thread does
};

} // namespace platform
