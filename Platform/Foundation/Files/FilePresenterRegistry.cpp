/*
 * Keeps the presenters registered in this process and links them to changes on disk and to
 * coordinators here and elsewhere. A detached thread waits on inotify and an eventfd, has each
 * entry's tracker look for changes, and turns other processes' intent files into handovers whose
 * answers become ack files. Callers in this process get handovers straight from relinquish() and
 * wait on them. One mutex guards the entries; whatever may run presenter code goes into an outbox
 * that is flushed after the mutex is let go, and from there callbacks are posted to the
 * presenter's queue.
 */
#include "Platform/Foundation/Files/FilePresenterRegistry.h"

#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/FileCoordinatorPlace.h"
#include "Platform/Foundation/Files/FilePresenterTracker.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Events come in bursts (a save is a create, writes and a rename): look once they have calmed down.
constexpr milliseconds Debounce(30);
// Even without events, look at the intents now and then: a coordinator may have died holding an item.
constexpr int IdleTimeoutMs = 1000;
// IN_ONLYDIR makes adding the watch fail when the path is not a folder, so a file is watched
// through the folder that holds it.
constexpr uint32_t ContentMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Intent files are empty and speak through their names, so writes to them are of no interest.
constexpr uint32_t IntentsMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// Serves presenters that name no queue. One operation at a time keeps their callbacks in order,
// and the queue is never deleted, so blocks may still be posted late in the process's life.
OperationQueue *fallbackQueue()
{
    static OperationQueue *const queue = [] {
        auto *made = new OperationQueue;
        made->setMaxConcurrentOperationCount(1);
        return made;
    }();
    return queue;
}

// Runs `call` on the presenter's own queue while the presenter lives, `ifGone` otherwise.
void post(const std::weak_ptr<FilePresenter> &weak, std::function<void(FilePresenter &presenter)> call,
    std::function<void()> ifGone = {})
{
    const std::shared_ptr<FilePresenter> presenter = weak.lock();
    if (!presenter) {
        if (ifGone)
            ifGone();
        return;
    }
    // The queued block holds the presenter weakly, so waiting in the queue does not keep it alive;
    // it is therefore checked again when the block runs. Exactly one of `call` and `ifGone` runs
    // for a block that is executed.
    OperationQueue *queue = presenter->presentedItemOperationQueue();
    (queue ? queue : fallbackQueue())
        ->addOperationWithBlock([weak, call = std::move(call), ifGone = std::move(ifGone)] {
            if (const std::shared_ptr<FilePresenter> alive = weak.lock())
                call(*alive);
            else if (ifGone)
                ifGone();
        });
}

bool isWithin(const QString &path, const QString &folder)
{
    // The slash test keeps "/a/bc" from counting as inside "/a/b", and a folder is not within
    // itself.
    return path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/');
}

} // namespace

bool FilePresenterRegistry::Handover::wait(Clock::time_point deadline, Error *error)
{
    // An answer that came before the wait is seen at once through the predicate. False means that
    // the deadline passed without an answer; a failed save is an answer too, so it returns true
    // with the error set.
    std::unique_lock lock(m_mutex);
    if (!m_answered.wait_until(lock, deadline, [this] { return m_hasAnswer; }))
        return false;
    Error::set(error, m_error);
    return true;
}

void FilePresenterRegistry::Handover::withdraw()
{
    // The reacquirer is taken under the lock but posted after it, on the presenter's queue. If no
    // answer has come yet, answer() finds m_withdrawn set and gives the item back itself, so in
    // either order the reacquirer is posted once. A second withdraw does nothing.
    FilePresenter::Reacquirer giveBack;
    {
        std::lock_guard lock(m_mutex);
        if (m_withdrawn)
            return;
        m_withdrawn = true;
        if (m_hasAnswer)
            giveBack = std::move(m_reacquirer);
    }
    if (giveBack)
        post(m_presenter, [giveBack](FilePresenter &) { giveBack(); });
}

void FilePresenterRegistry::Handover::answer(const Error &error, FilePresenter::Reacquirer reacquirer)
{
    FilePresenter::Reacquirer giveBack;
    std::function<void(const Error &)> notify;
    {
        // The first answer counts and later ones are ignored, so a presenter that calls its
        // handler twice does no harm.
        std::lock_guard lock(m_mutex);
        if (m_hasAnswer)
            return;
        m_hasAnswer = true;
        m_error = error;
        if (m_withdrawn)
            giveBack = std::move(reacquirer);
        else
            m_reacquirer = std::move(reacquirer);
        // After a withdrawal nobody is waiting for this answer, so no notice goes out and no ack
        // gets written.
        if (!m_withdrawn)
            notify = m_onAnswer;
    }
    m_answered.notify_all();
    if (giveBack)
        post(m_presenter, [giveBack](FilePresenter &) { giveBack(); });
    if (notify)
        notify(error);
}

namespace {

using Handover = FilePresenterRegistry::Handover;

// One registered presenter and what is known of its item. Entries are read and changed under the
// registry's mutex.
struct Entry
{
    quint64 id = 0;
    std::weak_ptr<FilePresenter> presenter;
    // Serves for comparison only and is not dereferenced, so it still finds the entry when the
    // weak pointer has expired, as it has while the presenter's destructor runs.
    const FilePresenter *raw = nullptr;
    FilePresenterTracker tracker;
    QString canonical;
    QString registration; // our file in the place's presenters folder
    std::map<QString, std::shared_ptr<Handover>> remote; // by the other process's intent
    // Counts the presenter's own writes in progress. While it is above zero, events do not mark
    // names as touched and the watch thread does not update the tracker.
    int ownWrites = 0;
    std::set<QString> touched; // (re)created or written since the last look

    // The process id comes first because processOf reads it back; entry 3 of process 4711 is
    // "4711-3".
    QString registrationName() const { return QStringLiteral("%1-%2").arg(::getpid()).arg(id); }
};

} // namespace

// The state shared by the public methods and the watch thread. Where both mutexes are needed,
// flushMutex is taken before `mutex`, so flush() must not be called with `mutex` held.
struct FilePresenterRegistry::Private
{
    // Under the lock: the handover starts once the lock is let go.
    std::shared_ptr<Handover> startHandover(const std::weak_ptr<FilePresenter> &presenter, bool toWriter, bool save,
        std::function<void(const Error &error)> onAnswer);
    // Runs from the outbox, without the lock.
    static void relinquish(const std::shared_ptr<Handover> &handover, bool toWriter, bool save);
    // Whatever may run a presenter's code, even its destructor (which may well remove it), waits until the lock is
    // let go: `later` keeps it, under the lock; `flush` runs it, in order, once unlocked.
    void later(std::function<void()> work) { outbox.push_back(std::move(work)); }
    void postLater(const std::weak_ptr<FilePresenter> &presenter, std::function<void(FilePresenter &presenter)> call)
    {
        later([presenter, call = std::move(call)] { post(presenter, call); });
    }
    void flush();
    // Flushes when it leaves, after the lock declared below it.
    struct Flush
    {
        // A method declares its Flush before its lock_guard: locals are destroyed in reverse
        // order, so the mutex is free by the time flush() takes it.
        Private *d;
        ~Flush() { d->flush(); }
    };

    void run();
    void wake();
    void place(Entry &entry); // under the lock, as are the functions below
    void unplace(Entry &entry);
    void scanIntents(Entry &entry);
    void deliver(Entry &entry, const std::vector<FilePresenterTracker::Change> &changes);
    void rewatch();
    void readEvents();
    Entry *find(const FilePresenter *presenter);

    std::mutex mutex;
    std::vector<std::unique_ptr<Entry>> entries;
    quint64 nextId = 1;
    // Atomic because setSettlingTime writes it without taking the mutex.
    std::atomic<int> settlingMs {1000};
    int inotifyFd = -1;
    int wakeFd = -1;
    struct Watch
    {
        QString folder;
        bool intents = false;
    };
    // By inotify descriptor; rewatch() replaces the whole map.
    std::map<int, Watch> watches;
    // When the trackers are next to look at the disk because of events; empty while nothing has
    // happened.
    std::optional<Clock::time_point> lookDue;
    bool intentsChanged = false;
    std::vector<std::function<void()>> outbox;
    // Recursive because running an item may destroy a presenter, whose destructor may call
    // remove() and so flush again on the same thread.
    std::recursive_mutex flushMutex;
};

void FilePresenterRegistry::Private::flush()
{
    // Held from before the swap until the batch is done, so that a batch taken later by another
    // thread cannot overtake this one. `mutex` is held just for the swap, which lets the items
    // call back into the registry.
    std::lock_guard order(flushMutex);
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex);
        work.swap(outbox);
    }
    for (const auto &item : work)
        item();
}

FilePresenterRegistry &FilePresenterRegistry::instance()
{
    // Never destroyed, since the detached thread uses it until the process ends.
    static FilePresenterRegistry *const registry = new FilePresenterRegistry;
    return *registry;
}

FilePresenterRegistry::FilePresenterRegistry()
    : d(new Private)
{
    // Non-blocking, so that readEvents can read until nothing is left; the waiting is done in
    // poll().
    d->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::thread([d = d] { d->run(); }).detach();
}

std::shared_ptr<Handover> FilePresenterRegistry::Private::startHandover(const std::weak_ptr<FilePresenter> &presenter,
    bool toWriter, bool save, std::function<void(const Error &error)> onAnswer)
{
    auto handover = std::make_shared<Handover>();
    handover->m_presenter = presenter;
    handover->m_onAnswer = std::move(onAnswer);
    // Work starts at the flush, so the caller can store the handover before any answer arrives.
    later([handover, toWriter, save] { relinquish(handover, toWriter, save); });
    return handover;
}

void FilePresenterRegistry::Private::relinquish(const std::shared_ptr<Handover> &handover, bool toWriter, bool save)
{
    const std::weak_ptr<FilePresenter> presenter = handover->m_presenter;
    const auto answer = [handover](const Error &error, FilePresenter::Reacquirer reacquirer) {
        handover->answer(error, std::move(reacquirer));
    };
    // A presenter that has gone away has nothing to save or give back, so it answers without error
    // instead of letting the coordinator wait out its limit.
    const auto gone = [answer] { answer(Error(), {}); };
    // Save first, then relinquish, each on the presenter's queue; a failed save relinquishes nothing.
    post(
        presenter,
        [presenter, toWriter, save, answer, gone](FilePresenter &self) {
            // Doubles as the completion of the save. It may be called on another thread or much
            // later, so the relinquishing is posted to the presenter's queue again rather than
            // called from here.
            const auto relinquish = [presenter, toWriter, answer, gone](const Error &error) {
                if (!error.isNull()) {
                    // The waiting side gets the save error, and the presenter keeps the item.
                    answer(error, {});
                    return;
                }
                post(
                    presenter,
                    [toWriter, answer](FilePresenter &self) {
                        const auto handOver = [answer](FilePresenter::Reacquirer reacquirer) {
                            answer(Error(), std::move(reacquirer));
                        };
                        if (toWriter)
                            self.relinquishPresentedItemToWriter(handOver);
                        else
                            self.relinquishPresentedItemToReader(handOver);
                    },
                    gone);
            };
            if (save)
                self.savePresentedItemChanges(relinquish);
            else
                relinquish(Error());
        },
        gone);
}

void FilePresenterRegistry::add(const std::shared_ptr<FilePresenter> &presenter)
{
    if (!presenter)
        return;
    // This is the presenter's own code, so it is called before the lock is taken.
    const QString path = presenter->presentedItemPath();
    const Private::Flush flush {d};
    std::lock_guard lock(d->mutex);
    // Adding a presenter twice leaves the first entry in place.
    if (d->find(presenter.get()))
        return;
    auto entry = std::unique_ptr<Entry>(new Entry {d->nextId++, presenter, presenter.get(), FilePresenterTracker(path),
        FileCoordinatorPlace::canonicalPath(path), {}, {}, 0, {}});
    d->place(*entry);
    d->entries.push_back(std::move(entry));
    d->wake();
}

void FilePresenterRegistry::remove(FilePresenter *presenter)
{
    const Private::Flush flush {d};
    std::lock_guard lock(d->mutex);
    const auto found = std::find_if(d->entries.begin(), d->entries.end(),
        [presenter](const std::unique_ptr<Entry> &entry) { return entry->raw == presenter; });
    if (found == d->entries.end())
        return;
    // Also withdraws the handovers for other processes; the flush on leaving carries that out.
    d->unplace(**found);
    d->entries.erase(found);
    d->wake();
}

// Asks this process's presenters of exactly this path, leaving out `except`. The handovers are
// started by the flush on leaving, so they are under way when the caller gets them. No answer
// callback is set, because the caller waits on the handovers themselves.
std::vector<std::shared_ptr<Handover>> FilePresenterRegistry::relinquish(
    const QString &canonicalPath, const FilePresenter *except, bool toWriter, bool save)
{
    std::vector<std::shared_ptr<Handover>> handovers;
    const Private::Flush flush {d};
    std::lock_guard lock(d->mutex);
    for (const auto &entry : d->entries) {
        if (entry->raw != except && entry->canonical == canonicalPath && !entry->presenter.expired())
            handovers.push_back(d->startHandover(entry->presenter, toWriter, save, {}));
    }
    return handovers;
}

bool FilePresenterRegistry::beginOwnWrite(const FilePresenter *presenter, const QString &canonicalPath)
{
    const Private::Flush flush {d};
    std::lock_guard lock(d->mutex);
    Entry *entry = d->find(presenter);
    // A write counts as the presenter's own when it hits the item, something inside it or a folder
    // around it. For a presenter of /data/book that is /data/book, /data/book/one.txt and /data,
    // but not /data/bookmarks.
    if (!entry
        || !(entry->canonical == canonicalPath || isWithin(canonicalPath, entry->canonical)
            || isWithin(entry->canonical, canonicalPath)))
        return false;
    // A count, since own writes may overlap. Each true result needs its endOwnWrite, or the
    // presenter's view would go on waiting.
    ++entry->ownWrites;
    return true;
}

void FilePresenterRegistry::endOwnWrite(const FilePresenter *presenter, bool refresh)
{
    const Private::Flush flush {d};
    std::lock_guard lock(d->mutex);
    // The write's events are queued by now: take them while the presenter's view still waits, so that none of
    // them reaches it afterwards. Others' events taken with them are for the watch thread to act on: wake it.
    d->readEvents();
    d->wake();
    // The presenter may have been removed during the write.
    Entry *entry = d->find(presenter);
    if (!entry)
        return;
    if (entry->ownWrites > 0)
        --entry->ownWrites;
    // Names touched before the write began are dropped along with the refresh, since the refreshed
    // view already covers them.
    if (refresh) {
        entry->tracker.refresh();
        entry->touched.clear();
    }
}

void FilePresenterRegistry::itemDidMove(
    const QString &canonicalPath, const QString &newPath, const FilePresenter *except)
{
    const Private::Flush flush {d};
    std::lock_guard lock(d->mutex);
    for (const auto &entry : d->entries) {
        if (entry->canonical != canonicalPath)
            continue;
        // Before place(), which overwrites the path of the old registration file that has to be
        // removed here. The excepted presenter is registered anew as well; it is only spared the
        // notice.
        d->unplace(*entry);
        entry->tracker.moveTo(newPath);
        entry->canonical = FileCoordinatorPlace::canonicalPath(newPath);
        d->place(*entry);
        if (entry->raw != except)
            d->postLater(
                entry->presenter, [newPath](FilePresenter &presenter) { presenter.presentedItemDidMoveTo(newPath); });
    }
    d->wake();
}

void FilePresenterRegistry::setSettlingTime(milliseconds settling)
{
    d->settlingMs = int(settling.count());
    // The thread may be asleep on a deadline worked out from the old settling time.
    d->wake();
}

Entry *FilePresenterRegistry::Private::find(const FilePresenter *presenter)
{
    for (const auto &entry : entries) {
        if (entry->raw == presenter)
            return entry.get();
    }
    return nullptr;
}

void FilePresenterRegistry::Private::wake()
{
    // An eventfd adds up what is written to it, so several wakes before the thread gets to run end
    // in one round.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void FilePresenterRegistry::Private::place(Entry &entry)
{
    const FileCoordinatorPlace place(entry.canonical);
    // Without the folder the entry has no registration, yet it stays in the list: its item is
    // still watched and coordinators in this process still reach it.
    if (!place.make(nullptr))
        return;
    entry.registration = place.presentersFolder() + QLatin1Char('/') + entry.registrationName();
    // Opened only to create it; the name says everything and the file stays empty.
    QFile(entry.registration).open(QIODevice::WriteOnly);
}

void FilePresenterRegistry::Private::unplace(Entry &entry)
{
    if (!entry.registration.isEmpty())
        QFile::remove(entry.registration);
    entry.registration.clear();
    // Other processes' coordinators are no longer served under this registration, so what was
    // handed to them goes back to the presenter. This waits for the flush because it may run
    // presenter code.
    for (auto &[intent, handover] : entry.remote)
        later([handover = handover] { handover->withdraw(); });
    entry.remote.clear();
}

// Brings entry.remote in line with the intents folder: a new intent starts a handover, and one
// that has vanished has its handover withdrawn. A repeated scan with nothing new changes nothing.
void FilePresenterRegistry::Private::scanIntents(Entry &entry)
{
    const FileCoordinatorPlace place(entry.canonical);
    std::set<QString> current;
    for (const QString &intent : FileCoordinatorPlace::names(place.intentsFolder())) {
        const pid_t pid = FileCoordinatorPlace::processOf(intent);
        // Intents of this process are skipped, as its presenters are asked through relinquish();
        // names without a process id are skipped too.
        if (!pid || pid == ::getpid())
            continue;
        const QString intentFile = place.intentsFolder() + QLatin1Char('/') + intent;
        // A dead process cannot remove its intent. As it is not added to `current`, the loop at
        // the end gives the item back to the presenter.
        if (!FileCoordinatorPlace::processIsAlive(pid)) {
            QFile::remove(intentFile);
            continue;
        }
        current.insert(intent);
        if (entry.remote.count(intent))
            continue;
        // The third part of the name onwards: "4711-3-w" gives "w", a writer, with a save first.
        // "r" is a reader with a save, and "rn" a reader without one.
        const QString kind = intent.section(QLatin1Char('-'), 2);
        const QString ack = place.ackFile(intent, entry.registrationName());
        entry.remote[intent] = startHandover(entry.presenter, kind == QLatin1String("w"), kind != QLatin1String("rn"),
            [ack, intentFile](const Error &error) {
                // The save may have taken so long that the coordinator gave up and removed its
                // intent; an ack would then be left lying with no reader.
                if (QFile::exists(intentFile))
                    FileCoordinatorPlace::writeAck(ack, error);
            });
    }
    for (auto handover = entry.remote.begin(); handover != entry.remote.end();) {
        if (current.count(handover->first)) {
            ++handover;
            continue;
        }
        later([handover = handover->second] { handover->withdraw(); });
        handover = entry.remote.erase(handover);
    }
}

void FilePresenterRegistry::Private::deliver(Entry &entry, const std::vector<FilePresenterTracker::Change> &changes)
{
    using Change = FilePresenterTracker::Change;
    // Deletions found by watching have already happened, so nobody waits for the presenter to
    // finish with them.
    const auto ignore = [](const Error &) {};
    for (const Change &change : changes) {
        const QString path = change.path;
        const QString newPath = change.newPath;
        switch (change.kind) {
        case Change::ItemChanged:
            postLater(entry.presenter, [](FilePresenter &presenter) { presenter.presentedItemDidChange(); });
            break;
        case Change::ItemMoved:
            // The meeting folder depends on the path, so the registration moves along before the
            // presenter hears of it. Handovers for the old path are withdrawn.
            unplace(entry);
            entry.canonical = FileCoordinatorPlace::canonicalPath(newPath);
            place(entry);
            postLater(
                entry.presenter, [newPath](FilePresenter &presenter) { presenter.presentedItemDidMoveTo(newPath); });
            break;
        case Change::ItemDeleted:
            postLater(entry.presenter,
                [ignore](FilePresenter &presenter) { presenter.accommodatePresentedItemDeletion(ignore); });
            break;
        case Change::SubitemAppeared:
            postLater(entry.presenter, [path](FilePresenter &presenter) { presenter.presentedSubitemDidAppear(path); });
            break;
        case Change::SubitemChanged:
            postLater(entry.presenter, [path](FilePresenter &presenter) { presenter.presentedSubitemDidChange(path); });
            break;
        case Change::SubitemMoved:
            postLater(entry.presenter,
                [path, newPath](FilePresenter &presenter) { presenter.presentedSubitemDidMove(path, newPath); });
            break;
        case Change::SubitemDeleted:
            postLater(entry.presenter, [path, ignore](FilePresenter &presenter) {
                presenter.accommodatePresentedSubitemDeletion(path, ignore);
            });
            break;
        }
    }
}

// Works out the watches from scratch and then drops those no longer wanted. Adding a watch for a
// folder already watched returns the same descriptor, so existing watches carry on and several
// entries can share one. A folder that cannot be watched yet is tried again on the next call.
void FilePresenterRegistry::Private::rewatch()
{
    std::map<int, Watch> wanted;
    const auto watch = [&](const QString &folder, bool intents) {
        const int descriptor = ::inotify_add_watch(
            inotifyFd, QFile::encodeName(folder).constData(), intents ? IntentsMask : ContentMask);
        if (descriptor >= 0)
            wanted.emplace(descriptor, Watch {folder, intents});
    };
    for (const auto &entry : entries) {
        // The holding folder is watched even for a folder item, since the item's own creation,
        // renaming and replacement show up there.
        watch(QFileInfo(entry->tracker.path()).absolutePath(), false);
        if (entry->tracker.isFolder())
            watch(entry->tracker.path(), false);
        watch(FileCoordinatorPlace(entry->canonical).intentsFolder(), true);
    }
    for (const auto &[descriptor, watch] : watches) {
        if (!wanted.count(descriptor))
            ::inotify_rm_watch(inotifyFd, descriptor);
    }
    watches = std::move(wanted);
}

void FilePresenterRegistry::Private::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    ssize_t length;
    // Reads until the queue is empty, when the non-blocking read returns -1. Called under the lock
    // both by the watch thread and by endOwnWrite.
    while ((length = ::read(inotifyFd, buffer, sizeof buffer)) > 0) {
        for (char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            // Events vary in length: `len` bytes of name, padding included, follow the fixed part.
            at += sizeof(inotify_event) + event->len;
            const auto watch = watches.find(event->wd);
            if (watch != watches.end() && watch->second.intents) {
                // Intents skip the debounce, because a coordinator is waiting for the answer.
                intentsChanged = true;
                continue;
            }
            // The first event sets the time and later ones do not push it back, so steady writing
            // cannot put off the look for ever. Events at 0, 10 and 25 ms lead to one look at
            // about 30 ms.
            if (!lookDue)
                lookDue = Clock::now() + Debounce;
            // A name made anew or written counts as changed even when its inode, time and size look the same
            // (a reused inode, a coarse clock).
            if (watch == watches.end() || !event->len || !(event->mask & (IN_CREATE | IN_MOVED_TO | IN_MODIFY)))
                continue;
            const QString path = watch->second.folder + QLatin1Char('/') + QFile::decodeName(event->name);
            for (const auto &entry : entries) {
                // Marks the item itself and direct entries of a presented folder: for /data/book
                // that is /data/book and /data/book/one.txt, not /data/book/notes/two.txt.
                if (entry->ownWrites == 0
                    && (path == entry->tracker.path() || QFileInfo(path).absolutePath() == entry->tracker.path()))
                    entry->touched.insert(path);
            }
        }
    }
}

void FilePresenterRegistry::Private::run()
{
    for (;;) {
        int timeoutMs = IdleTimeoutMs;
        {
            std::lock_guard lock(mutex);
            std::optional<Clock::time_point> next = lookDue;
            for (const auto &entry : entries) {
                // The update below skips this entry as well, so an overdue deadline of its own
                // would make poll() return at once, over and over, until the write ends.
                if (entry->ownWrites > 0)
                    continue;
                const auto deadline = entry->tracker.nextDeadline(milliseconds(settlingMs.load()));
                if (deadline && (!next || *deadline < *next))
                    next = deadline;
            }
            if (next) {
                // Rounded up so as not to wake just short of the deadline: 0.4 ms left becomes 1,
                // not 0, which would spin. An overdue deadline gives 0, and a distant one is cut
                // to the idle timeout.
                const auto wait = std::chrono::ceil<milliseconds>(*next - Clock::now()).count();
                timeoutMs = int(std::clamp<qint64>(wait, 0, IdleTimeoutMs));
            }
        }
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Waits without the lock, so that presenters can be added and removed meanwhile.
        const int ready = ::poll(fds, 2, timeoutMs);

        const Flush flush {this};
        std::lock_guard lock(mutex);
        // Now and then even without events: a coordinator may have died holding an item.
        if (ready == 0)
            intentsChanged = true;
        if (fds[1].revents & POLLIN) {
            quint64 count;
            // Reading sets the counter back to zero; otherwise the next poll() would return at
            // once.
            [[maybe_unused]] const ssize_t drained = ::read(wakeFd, &count, sizeof count);
            // Presenters came or went: look at once, after watching, so that nothing since they came is missed.
            intentsChanged = true;
            lookDue = Clock::now();
        }
        readEvents();
        // Presenters that went away are dropped.
        for (auto entry = entries.begin(); entry != entries.end();) {
            // Before the updates, so that no time goes into items nobody presents. unplace() also
            // removes the registration, so other processes stop seeing this presenter.
            if ((*entry)->presenter.expired()) {
                unplace(**entry);
                entry = entries.erase(entry);
            } else {
                ++entry;
            }
        }
        // Watches come before the look, so a later change raises an event and an earlier one is
        // there to be found.
        rewatch();
        const auto now = Clock::now();
        const milliseconds settling(settlingMs.load());
        // A look covers all entries, while a deadline concerns its own entry alone. An entry
        // skipped because of its own write is not forgotten: endOwnWrite wakes this thread, which
        // makes a new look due at once.
        const bool look = lookDue && now >= *lookDue;
        if (look)
            lookDue.reset();
        for (const auto &entry : entries) {
            const auto deadline = entry->tracker.nextDeadline(settling);
            // While its own coordinator writes, a presenter's view waits; that coordinator refreshes it.
            if (entry->ownWrites == 0 && (look || (deadline && now >= *deadline))) {
                deliver(*entry, entry->tracker.update(now, settling, entry->touched));
                entry->touched.clear();
            }
        }
        // After the updates, since a move found there changes the entry's canonical path and so
        // the folder whose intents count.
        if (intentsChanged) {
            intentsChanged = false;
            for (const auto &entry : entries)
                scanIntents(*entry);
        }
        // Once more, because the updates may have given entries other paths; without it the next
        // poll() would wait on the old folders.
        rewatch();
    }
}

} // namespace platform
