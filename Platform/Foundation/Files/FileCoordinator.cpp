/*
 * Runs a caller's accessor on the calling thread while an item is held against other threads,
 * other processes and file presenters. The public methods describe each path as an Intent and pass
 * them to Private::coordinate(), which announces them as files, waits for presenters to hand over,
 * takes the locks and calls the accessor. Presenters come before locks because they may save
 * through coordinators of their own. One deadline covers all the waiting, and a Session gives back
 * whatever was taken on every way out.
 */
#include "Platform/Foundation/Files/FileCoordinator.h"

#include "Platform/Foundation/Files/FileCoordinatorPlace.h"
#include "Platform/Foundation/Files/FilePresenterRegistry.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Handover = FilePresenterRegistry::Handover;

// In milliseconds. Each coordination reads it once at its start, so a change leaves those already
// under way alone.
std::atomic<int> waitLimitMs {10000};
// Tells apart the intents of this process; the process id in the name does so between processes.
std::atomic<quint64> nextIntent {1};

Error coordinationError(FileCoordinator::ErrorCode code, const QString &description, const QString &path)
{
    return Error(FileCoordinator::ErrorDomain, code, description, {{Error::FilePathKey, path}});
}

// Threads of this process exclude each other explicitly: whether two flock()s of one process conflict depends on
// whether they share an open file description, which is too easy to get wrong.
class ItemLock
{
public:
    // An entry is made at the first request for a path and then kept, so all threads that ask for
    // one canonical path share one lock.
    static std::shared_ptr<ItemLock> of(const QString &canonicalPath)
    {
        // Never destroyed: work on other threads may still coordinate while the process exits.
        static std::mutex &mutex = *new std::mutex;
        static std::map<QString, std::shared_ptr<ItemLock>> &locks = *new std::map<QString, std::shared_ptr<ItemLock>>;
        std::lock_guard lock(mutex);
        std::shared_ptr<ItemLock> &itemLock = locks[canonicalPath];
        if (!itemLock)
            itemLock = std::make_shared<ItemLock>();
        return itemLock;
    }

    // Many readers or one writer. Only holders count, so a waiting writer does not keep new
    // readers out. After a false return nothing is held and unlock() must not be called.
    bool lock(bool exclusive, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        const bool free
            = m_changed.wait_until(lock, deadline, [&] { return !m_writer && (!exclusive || m_readers == 0); });
        if (!free)
            return false;
        if (exclusive)
            m_writer = true;
        else
            ++m_readers;
        return true;
    }

    // `exclusive` must be the value given to lock(), since it picks which of the two records is
    // undone.
    void unlock(bool exclusive)
    {
        {
            std::lock_guard lock(m_mutex);
            if (exclusive)
                m_writer = false;
            else
                --m_readers;
        }
        // Wakes everyone, because several readers may enter once a writer leaves, and a single
        // wake-up could go to a writer that still has to wait.
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;
    bool m_writer = false;
};

// One item of a coordinated access, from announcing the intent to letting go.
struct Intent
{
    // The path for the accessor and for error texts; sorting, merging and locking go by
    // `canonical`.
    QString path;
    QString canonical;
    bool write = false;
    // Whether presenters are asked to save first. Writes keep the default.
    bool save = true;
    std::optional<FileCoordinatorPlace> place;
    QString intentName;
    // The name without its folder. `intentFile` stays empty until the file exists, which tells
    // Session whether there is one to remove.
    QString intentFile;
    std::shared_ptr<ItemLock> itemLock;
    // Set as soon as the lock is held, as is `lockFd` when the file is open, so that Session
    // releases exactly what was taken.
    bool itemLocked = false;
    int lockFd = -1;
    bool ownWrite = false;
    std::vector<std::shared_ptr<Handover>> handovers;
};

// The pause between tries where nothing can wake us: acks that appear as files, and a flock() held
// elsewhere. Once the deadline has passed it returns false without sleeping.
bool sleepUntilNextTry(Clock::time_point deadline)
{
    if (Clock::now() >= deadline)
        return false;
    std::this_thread::sleep_for(milliseconds(2));
    return true;
}

// Waits for every other process's presenter of the item to relinquish for our intent.
bool waitForOtherProcesses(const Intent &intent, Clock::time_point deadline, Error *error)
{
    for (;;) {
        bool all = true;
        // Listed anew in each round, so presenters that come or go during the wait are noticed.
        for (const QString &presenter : FileCoordinatorPlace::names(intent.place->presentersFolder())) {
            const pid_t pid = FileCoordinatorPlace::processOf(presenter);
            // Presenters of this process were asked through the registry and answer through their
            // handovers.
            if (pid == ::getpid())
                continue;
            // A process that has ended can never answer. Its entry is removed so that later
            // coordinations do not meet it again.
            if (!FileCoordinatorPlace::processIsAlive(pid)) {
                QFile::remove(intent.place->presentersFolder() + QLatin1Char('/') + presenter);
                continue;
            }
            Error saveError;
            if (!FileCoordinatorPlace::readAck(intent.place->ackFile(intent.intentName, presenter), &saveError)) {
                all = false;
                break;
            }
            // An answer can carry the error of a failed save. Access is then refused at once,
            // since the item on disk may lack those changes.
            if (!saveError.isNull()) {
                Error::set(error, saveError);
                return false;
            }
        }
        if (all)
            return true;
        if (!sleepUntilNextTry(deadline)) {
            Error::set(error,
                coordinationError(FileCoordinator::TimedOutError,
                    QStringLiteral("Timed out waiting for other processes to hand over %1").arg(intent.path),
                    intent.path));
            return false;
        }
    }
}

// Takes the lock between threads first and the one between processes second. On failure it
// releases nothing itself: what it got is recorded in `intent` for Session.
bool lockItem(Intent &intent, Clock::time_point deadline, Error *error)
{
    const auto timedOut = [&] {
        Error::set(error,
            coordinationError(FileCoordinator::TimedOutError,
                QStringLiteral("Timed out waiting for access to %1").arg(intent.path), intent.path));
        return false;
    };
    intent.itemLock = ItemLock::of(intent.canonical);
    if (!intent.itemLock->lock(intent.write, deadline))
        return timedOut();
    intent.itemLocked = true;
    const QByteArray beside = QFile::encodeName(FileCoordinatorPlace::lockFileBeside(intent.canonical));
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and keep the
    // flock() alive after it is closed here.
    intent.lockFd = ::open(beside.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A lock file that exists but cannot be written still serves, as flock() works on a read-only
    // descriptor too.
    if (intent.lockFd < 0)
        intent.lockFd = ::open(beside.constData(), O_RDONLY | O_CLOEXEC);
    // A folder nothing can be written to (nor a writer then excluded from): the runtime folder's lock serves.
    if (intent.lockFd < 0)
        intent.lockFd
            = ::open(QFile::encodeName(intent.place->lockFile()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (intent.lockFd < 0) {
        Error::set(error,
            coordinationError(FileCoordinator::LockFailedError,
                QStringLiteral("Cannot open the lock of %1: %2")
                    .arg(intent.path, QString::fromLocal8Bit(strerror(errno))),
                intent.path));
        return false;
    }
    // A blocking flock() takes no time limit, so it is tried without blocking until the deadline.
    // A lock held elsewhere or an interrupting signal leads to another try; other errors are
    // final.
    while (::flock(intent.lockFd, (intent.write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Error::set(error,
                coordinationError(FileCoordinator::LockFailedError,
                    QStringLiteral("Cannot lock %1: %2").arg(intent.path, QString::fromLocal8Bit(strerror(errno))),
                    intent.path));
            return false;
        }
        if (!sleepUntilNextTry(deadline))
            return timedOut();
    }
    return true;
}

} // namespace

struct FileCoordinator::Private
{
    // Announces, waits for presenters, locks (in the order of the canonical paths, so that two coordinators of
    // the same two items cannot deadlock), runs `access` and lets go, also when `access` throws.
    bool coordinate(std::vector<Intent> intents, Error *error, const std::function<void()> &access);

    // Not owned, and may be null. When set, it is told of its own writes through the registry.
    FilePresenter *presenter = nullptr;
};

namespace {

// Lets go of whatever a coordination took, in reverse order, when it leaves: the own presenter's view is
// refreshed while the item is still locked, then the locks go, then the intents, and presenters get the item back.
struct Session
{
    // A reference, so that files and locks recorded after the session was made are seen by its
    // destructor.
    std::vector<Intent> &intents;
    const FilePresenter *presenter;
    // Tells the presenter's own write whether the accessor was reached or the coordination gave up
    // earlier.
    bool accessed = false;

    ~Session()
    {
        for (Intent &intent : intents) {
            if (intent.ownWrite)
                FilePresenterRegistry::instance().endOwnWrite(presenter, accessed);
        }
        for (auto intent = intents.rbegin(); intent != intents.rend(); ++intent) {
            // Closing the descriptor drops the flock(); the lock between threads follows, the
            // reverse of the order in lockItem().
            if (intent->lockFd >= 0)
                ::close(intent->lockFd);
            if (intent->itemLocked)
                intent->itemLock->unlock(intent->write);
        }
        for (Intent &intent : intents) {
            if (intent.intentFile.isEmpty())
                continue;
            QFile::remove(intent.intentFile);
            // Acks for this intent begin with its name and '@', so those meant for other intents
            // on the same item are left in place.
            const QString prefix = intent.intentName + QLatin1Char('@');
            for (const QString &ack : FileCoordinatorPlace::names(intent.place->acksFolder())) {
                if (ack.startsWith(prefix))
                    QFile::remove(intent.place->acksFolder() + QLatin1Char('/') + ack);
            }
        }
        for (Intent &intent : intents) {
            for (const auto &handover : intent.handovers)
                handover->withdraw();
        }
    }
};

} // namespace

bool FileCoordinator::Private::coordinate(
    std::vector<Intent> intents, Error *error, const std::function<void()> &access)
{
    // A point in time, not a limit for each wait: with 10 s in all, 7 s spent on presenters leave
    // 3 s for the locks.
    const auto deadline = Clock::now() + milliseconds(waitLimitMs.load());
    // Sorting also puts equal paths side by side, which the merge below relies on.
    std::sort(
        intents.begin(), intents.end(), [](const Intent &a, const Intent &b) { return a.canonical < b.canonical; });
    // Reading and writing one item is writing it.
    for (size_t i = 1; i < intents.size(); ++i) {
        if (intents[i].canonical == intents[i - 1].canonical) {
            intents[i - 1].write = intents[i - 1].write || intents[i].write;
            intents[i - 1].save = intents[i - 1].save || intents[i].save;
            // Erasing moves the next intent into this place, so the index steps back for the loop
            // to visit it: at i = 1 it drops to 0 and ++i returns to 1.
            intents.erase(intents.begin() + qsizetype(i--));
        }
    }
    // Declared before anything is taken, so each return below, and an exception from the accessor,
    // passes through its destructor.
    Session session {intents, presenter};
    FilePresenterRegistry &registry = FilePresenterRegistry::instance();
    for (Intent &intent : intents) {
        intent.place.emplace(intent.canonical);
        if (!intent.place->make(error))
            return false;
        if (intent.write && presenter)
            intent.ownWrite = registry.beginOwnWrite(presenter, intent.canonical);
        // The third intent of process 812 is 812-3-w when it writes, 812-3-r when it reads after a
        // save and 812-3-rn when it reads without one. The file itself stays empty, so its name
        // has to carry the kind of access.
        intent.intentName
            = QStringLiteral("%1-%2-%3")
                  .arg(::getpid())
                  .arg(nextIntent++)
                  .arg(intent.write ? QStringLiteral("w") : (intent.save ? QStringLiteral("r") : QStringLiteral("rn")));
        const QString file = intent.place->intentsFolder() + QLatin1Char('/') + intent.intentName;
        // O_EXCL turns a name that already exists into a failure instead of sharing another
        // intent's file.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            Error::set(error,
                coordinationError(
                    LockFailedError, QStringLiteral("Cannot announce access to %1").arg(intent.path), intent.path));
            return false;
        }
        ::close(fd);
        intent.intentFile = file;
        // Both items are announced before the first wait, so their presenters can prepare at the
        // same time.
        intent.handovers = registry.relinquish(intent.canonical, presenter, intent.write, intent.save);
    }
    // Presenters save before they hand over, with coordinators of their own: nothing may be locked yet.
    for (Intent &intent : intents) {
        for (const auto &handover : intent.handovers) {
            Error saveError;
            // There are two ways to fail: false means the time ran out, while a set saveError
            // means the presenter answered but could not save. The accessor runs in neither case.
            if (!handover->wait(deadline, &saveError)) {
                Error::set(error,
                    coordinationError(TimedOutError,
                        QStringLiteral("Timed out waiting for presenters to hand over %1").arg(intent.path),
                        intent.path));
                return false;
            }
            if (!saveError.isNull()) {
                Error::set(error, saveError);
                return false;
            }
        }
        if (!waitForOtherProcesses(intent, deadline, error))
            return false;
    }
    for (Intent &intent : intents) {
        if (!lockItem(intent, deadline, error))
            return false;
    }
    // Set before the call, so that it is also true when the accessor throws after changing the
    // item.
    session.accessed = true;
    access();
    return true;
}

namespace {

Intent readIntent(const QString &path, unsigned options)
{
    Intent intent;
    const bool resolve = options & FileCoordinator::ReadingResolvesSymbolicLink;
    intent.canonical = FileCoordinatorPlace::canonicalPath(path, resolve);
    // Unless the link is to be resolved, the accessor gets the path as the caller wrote it,
    // although the locks go by the canonical one.
    intent.path = resolve ? intent.canonical : path;
    // Either option is enough to read what is on disk without having presenters save first.
    intent.save = !(
        options & (FileCoordinator::ReadingWithoutChanges | FileCoordinator::ReadingImmediatelyAvailableMetadataOnly));
    return intent;
}

// `save` keeps its default of true, so presenters are asked to save before the item is written.
Intent writeIntent(const QString &path)
{
    Intent intent;
    intent.canonical = FileCoordinatorPlace::canonicalPath(path);
    intent.path = path;
    intent.write = true;
    return intent;
}

} // namespace

FileCoordinator::FileCoordinator(FilePresenter *presenter)
    : d(std::make_unique<Private>())
{
    d->presenter = presenter;
}

FileCoordinator::~FileCoordinator() = default;

bool FileCoordinator::coordinateReading(const QString &path, unsigned options, Error *error, const Accessor &accessor)
{
    std::vector<Intent> intents;
    intents.push_back(readIntent(path, options));
    // Copied before the vector is moved away. Capturing it by reference is enough, since
    // coordinate() runs the accessor before it returns.
    const QString accessPath = intents.front().path;
    return d->coordinate(std::move(intents), error, [&] { accessor(accessPath); });
}

bool FileCoordinator::coordinateWriting(const QString &path, unsigned, Error *error, const Accessor &accessor)
{
    std::vector<Intent> intents;
    intents.push_back(writeIntent(path));
    return d->coordinate(std::move(intents), error, [&] { accessor(path); });
}

// When both paths lead to one item, coordinate() merges them into a single write, and the accessor
// still receives both paths.
bool FileCoordinator::coordinateReadingAndWriting(const QString &readPath, unsigned readOptions,
    const QString &writePath, unsigned, Error *error, const ReadWriteAccessor &accessor)
{
    std::vector<Intent> intents;
    intents.push_back(readIntent(readPath, readOptions));
    intents.push_back(writeIntent(writePath));
    // The read intent is still in front here; sorting happens later, inside coordinate().
    const QString readAccessPath = intents.front().path;
    return d->coordinate(std::move(intents), error, [&] { accessor(readAccessPath, writePath); });
}

void FileCoordinator::itemDidMove(const QString &oldPath, const QString &newPath)
{
    // Only the old path is made canonical, the form under which coordinate() deals with the
    // registry; the new one is passed on as given.
    FilePresenterRegistry::instance().itemDidMove(FileCoordinatorPlace::canonicalPath(oldPath), newPath, d->presenter);
}

// The registry is shared by the process, so a presenter added here is asked by every coordinator,
// not just by one.
void FileCoordinator::addFilePresenter(const std::shared_ptr<FilePresenter> &presenter)
{
    FilePresenterRegistry::instance().add(presenter);
}

void FileCoordinator::removeFilePresenter(FilePresenter *presenter)
{
    FilePresenterRegistry::instance().remove(presenter);
}

void FileCoordinator::setWaitLimitForTesting(int milliseconds)
{
    waitLimitMs = milliseconds;
}

void FileCoordinator::setSettlingTimeForTesting(int milliseconds)
{
    FilePresenterRegistry::instance().setSettlingTime(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
