/*
 * Writes diagnostic lines to a file or to standard error, as two user defaults decide. One
 * process-wide Output holds the destination, and initialize() registers the defaults and chooses
 * it on first use. Two locks guard it: setUp for the first use and writers for the destination.
 * setUp is taken before writers and never the other way round; keep that order, or two threads
 * could block each other.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

const QString KRLogging::kDefaultLogging = QStringLiteral("KRLoggingDefault");
const QString KRLogging::kDefaultLogToDisk = QStringLiteral("KRLoggingOutputDisk");

namespace {

// The output: a file, standard error, or nothing. Lines are written and the output replaced under the writers'
// lock, so a line never lands half in one output and a switch never cuts one.
struct Output
{
    std::mutex writers;
    std::unique_ptr<QFile> file;
    bool standardError = false;
    // Atomic so that isWriting() and the early test in log() can ask without taking the lock.
    std::atomic<bool> writing {false};
    std::mutex setUp;
    std::atomic<bool> initialized {false};

    // Callers hold `writers`.
    void replace(std::unique_ptr<QFile> next, bool toStandardError)
    {
        file = std::move(next);
        standardError = toStandardError;
        // Derived here, next to the two fields it sums up, so the flag follows each change of
        // output.
        writing = file || standardError;
    }
};

Output &output()
{
    // A function-local static is built on first call, and C++ makes that construction thread-safe.
    static Output shared;
    return shared;
}

// Registers the defaults and sets up the output once, before the class's first use goes on. Marked done first, so
// that the set-up's own calls come straight through.
void initialize()
{
    Output &out = output();
    if (out.initialized)
        return;
    std::lock_guard lock(out.setUp);
    // The exchange tests again, for a thread that waited on the lock while another did the work.
    // setupLogLocation() calls initialize() itself; without the early mark it would lock setUp a
    // second time on the same thread and hang.
    if (out.initialized.exchange(true))
        return;
    // Has to come before setupLogLocation(), which reads both keys at once.
    platform::UserDefaults::standardUserDefaults().registerDefaults(
        {{KRLogging::kDefaultLogging, false}, {KRLogging::kDefaultLogToDisk, true}});
    KRLogging::setupLogLocation();
}

QString logFolder()
{
    return QDir(platform::HomeDirectory::filePath(QStringLiteral("Library"))).filePath(QStringLiteral("Logs"));
}

// Rolls current.log to previous.log and opens a fresh current.log; none when it cannot be opened.
std::unique_ptr<QFile> startLogFile()
{
    // loggingDirectoryURL() also creates the folder when it is absent, which the open below needs.
    const QDir folder(KRLogging::loggingDirectoryURL().toLocalFile());
    const QString current = folder.filePath(QStringLiteral("current.log"));
    const QString previous = folder.filePath(QStringLiteral("previous.log"));
    if (QFileInfo::exists(current)) {
        // QFile::rename() does not overwrite an existing file, so the older log must go first.
        if (QFileInfo::exists(previous))
            QFile::remove(previous);
        if (!QFile::rename(current, previous)) {
            platform::SystemLog::write(QStringLiteral("Error rolling previous log"));
            // When the roll fails the old lines are given up, so that the new log still starts
            // empty.
            QFile::remove(current);
        }
    }
    auto file = std::make_unique<QFile>(current);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        platform::SystemLog::write(QStringLiteral("Error creating log file: %1").arg(file->errorString()));
        return nullptr;
    }
    platform::SystemLog::write(QStringLiteral("LOGGING TO FILE - %1").arg(QUrl::fromLocalFile(current).toString()));
    return file;
}

} // namespace

void KRLogging::setupLogLocation()
{
    initialize();
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    if (!defaults.boolForKey(kDefaultLogging)) {
        platform::SystemLog::write(QStringLiteral("LOGGING DISABLED"));
        // Leaves the present output as it is; enableLogging(false) is the call that drops it.
        return;
    }
    if (defaults.boolForKey(kDefaultLogToDisk)) {
        initializeToFile();
        return;
    }
    platform::SystemLog::write(QStringLiteral("LOGGING TO CONSOLE"));
    std::lock_guard lock(output().writers);
    // Replacing the file with null destroys the QFile, which closes it.
    output().replace(nullptr, true);
}

QList<QUrl> KRLogging::availableLogFiles()
{
    // Uses logFolder() rather than loggingDirectoryURL(), so merely asking for the files does not
    // create the folder.
    const QString current = QDir(logFolder()).filePath(QStringLiteral("current.log"));
    if (!QFileInfo::exists(current))
        return {};
    return {QUrl::fromLocalFile(current)};
}

void KRLogging::initializeToFile()
{
    initialize();
    // The roll happens under the writers' lock too, so no line is written to a file being moved.
    std::lock_guard lock(output().writers);
    std::unique_ptr<QFile> file = startLogFile();
    // When no file could be opened, the output in place before stays.
    if (file)
        output().replace(std::move(file), false);
}

QUrl KRLogging::loggingDirectoryURL()
{
    const QString library = platform::HomeDirectory::filePath(QStringLiteral("Library"));
    const QString folder = logFolder();
    if (!QFileInfo::exists(folder) && !(QDir().mkpath(library) && QDir().mkdir(folder)))
        platform::SystemLog::write(QStringLiteral("Error creating logging directory: cannot make %1").arg(folder));
    // The trailing slash marks the URL as a directory, so a relative name resolved against it
    // lands inside Logs.
    return QUrl::fromLocalFile(folder + QLatin1Char('/'));
}

void KRLogging::enableLogging(bool enabled)
{
    // Must run before the default is switched on. Otherwise the first-use set-up would already
    // open a file, and the call below would roll that new one to previous.log.
    initialize();
    platform::UserDefaults::standardUserDefaults().setBool(enabled, kDefaultLogging);
    if (enabled) {
        setupLogLocation();
        return;
    }
    std::lock_guard lock(output().writers);
    output().replace(nullptr, false);
}

bool KRLogging::loggingEnabled()
{
    initialize();
    // This is the setting, not the state: if the log file cannot be opened it stays true while
    // isWriting() may be false.
    return platform::UserDefaults::standardUserDefaults().boolForKey(kDefaultLogging);
}

bool KRLogging::isWriting()
{
    initialize();
    return output().writing;
}

void KRLogging::log(int lineNumber, const char *, const char *methodName, const QString &message)
{
    initialize();
    // A quick test without the lock. The output may change right after it, so the branches below
    // look again under the lock.
    if (!output().writing)
        return;
    const QDateTime now
        = platform::Clock::now().toTimeZone(QTimeZone(platform::TimeZone::currentIdentifier().toUtf8()));
    // Built before the lock is taken, so other writers do not wait for the formatting. The shape
    // is `09:05:07.123void f():42 - text`.
    const QByteArray line = (now.toString(QStringLiteral("HH:mm:ss.zzz")) + QString::fromUtf8(methodName)
        + QLatin1Char(':') + QString::number(lineNumber) + QStringLiteral(" - ") + message + QLatin1Char('\n'))
                                .toUtf8();
    Output &out = output();
    std::lock_guard lock(out.writers);
    if (out.standardError) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    } else if (out.file) {
        // A short write counts as a failure, and the flush hands each line to the system at once
        // so it outlives a crash of the process. Errors go to the system log, since calling log()
        // here would lock writers twice.
        if (out.file->write(line) != line.size() || !out.file->flush())
            platform::SystemLog::write(QStringLiteral("LOGGING ERROR: %1").arg(out.file->errorString()));
    }
}

void KRLogging::resetForTesting()
{
    Output &out = output();
    {
        // The inner scope releases the lock before the set-up is marked undone. The stored user
        // defaults stay as they are.
        std::lock_guard lock(out.writers);
        out.replace(nullptr, false);
    }
    out.initialized = false;
}
