#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/System/UserDefaultsCoalescing.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/Text/TextValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Identifies one version of a file: an atomic replace gives a new inode, and
// the time stamp and size catch anything else.
struct FileSignature
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;

    bool operator==(const FileSignature &) const = default;

    static FileSignature of(const struct stat &info)
    {
        return {true, quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
            qint64(info.st_mtim.tv_nsec)};
    }

    static FileSignature ofPath(const QString &path)
    {
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return {};
        return of(info);
    }
};

// Brings a value into the forms the readers give back (64-bit integers, doubles,
// UTC dates, QVariantList, QVariantMap); an invalid result means it is not a
// property-list value or is nested deeper than the file can hold. A value sits at
// depth 1, inside the file's dictionary. A value already in those forms comes back
// as it is, without a copy: a long list stored again and again costs only the walk.
QVariant normalised(const QVariant &value, int depth = 1, bool *changed = nullptr)
{
    using Kind = PropertyListValue::Kind;
    const Kind kind = PropertyListValue::kindOf(value);
    if ((kind == Kind::Array || kind == Kind::Dictionary) && depth >= PropertyListValue::maxDepth)
        return {};
    const auto converted = [changed](QVariant result) {
        if (changed)
            *changed = true;
        return result;
    };
    switch (kind) {
    case Kind::String:
    case Kind::Data:
    case Kind::Boolean:
        return value;
    case Kind::Integer:
        return value.typeId() == QMetaType::LongLong ? value : converted(QVariant(value.toLongLong()));
    case Kind::UnsignedInteger:
        return value.typeId() == QMetaType::ULongLong ? value : converted(QVariant(value.toULongLong()));
    case Kind::Real:
        return value.typeId() == QMetaType::Double ? value : converted(QVariant(value.toDouble()));
    case Kind::Date: {
        const QDateTime date = value.toDateTime();
        return value.typeId() == QMetaType::QDateTime && date.timeSpec() == Qt::UTC ? value
                                                                                    : converted(QVariant(date.toUTC()));
    }
    case Kind::Array: {
        const QVariantList list = PropertyListValue::arrayOf(value);
        bool copied = value.typeId() != QMetaType::QVariantList;
        QVariantList result;
        for (qsizetype i = 0; i < list.size(); ++i) {
            bool elementChanged = false;
            QVariant element = normalised(list.at(i), depth + 1, &elementChanged);
            if (!element.isValid())
                return {};
            if (elementChanged && !copied) {
                copied = true;
                result = list.mid(0, i);
            }
            if (copied)
                result.append(element);
        }
        return copied ? converted(QVariant(result)) : value;
    }
    case Kind::Dictionary: {
        const QVariantMap map = PropertyListValue::dictionaryOf(value);
        bool copied = value.typeId() != QMetaType::QVariantMap;
        QVariantMap result = map;
        for (auto it = map.begin(); it != map.end(); ++it) {
            bool elementChanged = false;
            QVariant element = normalised(it.value(), depth + 1, &elementChanged);
            if (!element.isValid())
                return {};
            if (elementChanged) {
                copied = true;
                result.insert(it.key(), element);
            }
        }
        return copied ? converted(QVariant(result)) : value;
    }
    case Kind::Uid: // only keyed archives hold these; not a defaults value
    case Kind::Invalid:
        break;
    }
    return {};
}

// The leading real number of a string, as the platform's string conversions read it
// ("1.5abc" is 1.5, "abc" is 0).
double leadingReal(const QString &text)
{
    static const QRegularExpression real(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = real.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// The value when it has the type, else an invalid one (whose conversions give empty values).
QVariant ofType(const QVariant &value, QMetaType::Type type)
{
    return value.typeId() == type ? value : QVariant();
}

// Replaces the file (or the one its link names) in one step: a temporary file beside it is written, synced and
// renamed over it, with the old file's permissions. The new file's signature, or nothing with errno set; no
// temporary file stays either way. Plain system calls, so that thread checkers see the descriptor's whole life.
std::optional<FileSignature> replaceFile(const QString &path, const QByteArray &contents)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.isSymLink() ? info.symLinkTarget() : path);
    static std::atomic<quint32> counter {0};
    const QByteArray temporary = target + '.' + QByteArray::number(qint64(::getpid())) + '.'
        + QByteArray::number(++counter) + QByteArrayLiteral(".tmp");
    struct stat existing;
    const bool replacing = ::stat(target.constData(), &existing) == 0;
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    bool ok = !replacing || ::fchmod(fd, existing.st_mode & 07777) == 0;
    for (qint64 done = 0; ok && done < contents.size();) {
        const ssize_t count = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (count > 0)
            done += count;
        else if (count < 0 && errno != EINTR)
            ok = false;
    }
    // The rename keeps the inode and the time stamp: this is the replaced file's signature.
    struct stat written;
    ok = ok && ::fdatasync(fd) == 0 && ::fstat(fd, &written) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.constData(), target.constData()) == 0)
        return FileSignature::of(written);
    if (ok)
        failure = errno;
    ::unlink(temporary.constData());
    errno = failure;
    return std::nullopt;
}

// The coalesced keys, and the writer that writes their domains a moment after a change.
struct Coalescing
{
    std::mutex mutex;
    std::condition_variable wake;
    std::set<QString> keys;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::weak_ptr<void>>> due;
    std::function<void(const std::shared_ptr<void> &)> write;
    std::thread writer;
    bool stopping = false;
    bool observing = false;
    NotificationCenter::Token resignToken = 0;
    NotificationCenter::Token terminateToken = 0;

    ~Coalescing()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable())
            writer.join();
        // At exit what is still waiting goes to disk.
        for (const auto &[when, domain] : due)
            if (const auto alive = domain.lock(); alive && write)
                write(alive);
    }

    void run()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (due.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto next = due.front().first;
            if (std::chrono::steady_clock::now() < next) {
                wake.wait_until(lock, next);
                continue;
            }
            const std::weak_ptr<void> domain = due.front().second;
            due.erase(due.begin());
            lock.unlock();
            if (const auto alive = domain.lock())
                write(alive);
            lock.lock();
        }
    }

    // Writes everything waiting now, on the calling thread.
    void flush()
    {
        std::vector<std::weak_ptr<void>> domains;
        {
            std::lock_guard lock(mutex);
            for (const auto &[when, domain] : due)
                domains.push_back(domain);
            due.clear();
        }
        for (const auto &domain : domains)
            if (const auto alive = domain.lock())
                write(alive);
    }
};

Coalescing &coalescing()
{
    static Coalescing state;
    return state;
}

bool isCoalesced(const QString &key)
{
    Coalescing &state = coalescing();
    std::lock_guard lock(state.mutex);
    return state.keys.count(key) > 0;
}

void observeApplicationState()
{
    // Going to the background or away: a process may be ended without another word, so the waiting changes go now.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    Coalescing &state = coalescing();
    state.resignToken = center.addObserver(ApplicationStateNotifications::WillResignActive,
        [](const Notification &) { UserDefaultsCoalescing::flushAll(); });
    state.terminateToken = center.addObserver(
        ApplicationStateNotifications::WillTerminate, [](const Notification &) { UserDefaultsCoalescing::flushAll(); });
}

void scheduleDeferredWrite(const std::weak_ptr<void> &domain)
{
    Coalescing &state = coalescing();
    std::lock_guard lock(state.mutex);
    state.due.emplace_back(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(UserDefaultsCoalescing::kDelayMs), domain);
    if (!state.writer.joinable())
        state.writer = std::thread([&state] { state.run(); });
    state.wake.notify_all();
}

} // namespace

class UserDefaults::Domain
{
public:
    Domain(QString name, QString path)
        : m_name(std::move(name))
        , m_path(std::move(path))
    { }

    const QString &name() const { return m_name; }
    const QString &path() const { return m_path; }

    QVariant value(const QString &key)
    {
        QMutexLocker locker(&m_mutex);
        loadOnce();
        auto found = m_values.constFind(key);
        if (found != m_values.constEnd())
            return *found;
        return m_registered.value(key);
    }

    void setValue(const QString &key, const QVariant &value)
    {
        QMutexLocker locker(&m_mutex);
        loadOnce();
        if (isStored(key, value))
            return;
        if (value.isValid())
            m_values.insert(key, value);
        else
            m_values.remove(key);
        m_pending[key] = value.isValid() ? std::optional<QVariant>(value) : std::nullopt;
        if (isCoalesced(key)) {
            if (!m_writeDeferred) {
                m_writeDeferred = true;
                scheduleDeferredWrite(m_self);
            }
            return;
        }
        write();
    }

    // The deferred write, when one is still due.
    void writeDeferred()
    {
        QMutexLocker locker(&m_mutex);
        if (m_writeDeferred && !m_pending.empty())
            write();
        m_writeDeferred = false;
    }

    void setSelf(std::weak_ptr<Domain> self) { m_self = std::move(self); }

    void registerDefaults(const QVariantMap &defaults)
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = defaults.begin(); it != defaults.end(); ++it)
            m_registered.insert(it.key(), it.value());
    }

    bool synchronize()
    {
        QMutexLocker locker(&m_mutex);
        if (!m_loaded) {
            loadOnce();
            return true;
        }
        if (!m_pending.empty())
            return write();
        if (!(FileSignature::ofPath(m_path) == m_signature))
            load();
        return true;
    }

private:
    // True when the file already holds this value (absent for an invalid one): a launch sets the same keys each
    // time, and an unchanged value need not wait for the disk. Another process's write since ours means a write.
    bool isStored(const QString &key, const QVariant &value) const
    {
        if (m_pending.count(key) || !(FileSignature::ofPath(m_path) == m_signature))
            return false;
        const auto found = m_values.constFind(key);
        if (!value.isValid())
            return found == m_values.constEnd();
        return found != m_values.constEnd() && found->typeId() == value.typeId() && *found == value;
    }

    void loadOnce()
    {
        if (!m_loaded)
            load();
        m_loaded = true;
    }

    void load()
    {
        // Taken before reading: should the file be replaced while we read it, the
        // next synchronize sees the change and reads it again.
        m_signature = FileSignature::ofPath(m_path);
        m_values.clear();
        if (!m_signature.exists)
            return;
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("UserDefaults: cannot read %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
            return;
        }
        Error error;
        const QVariant contents = PropertyList::read(file.readAll(), &error);
        if (contents.typeId() == QMetaType::QVariantMap)
            m_values = contents.toMap();
        else
            qWarning("UserDefaults: %s is not a dictionary property list: %s", qPrintable(m_path),
                qPrintable(error.description()));
    }

    // Writes every change not yet on disk on top of what the file holds now, so
    // that keys another process wrote meanwhile are kept.
    bool write()
    {
        if (!(FileSignature::ofPath(m_path) == m_signature)) {
            load();
            for (const auto &[key, change] : m_pending) {
                if (change)
                    m_values.insert(key, *change);
                else
                    m_values.remove(key);
            }
        }
        // Never replace the file with an empty one: every preference would be gone at the next start.
        const QByteArray contents = PropertyList::writeXml(m_values);
        if (contents.isEmpty()) {
            QS_ASSERTION_FAILURE(QStringLiteral("UserDefaults: the values of %1 are not a property list").arg(m_path));
            return false;
        }
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        const std::optional<FileSignature> written = replaceFile(m_path, contents);
        if (!written) {
            qWarning("UserDefaults: cannot write %s: %s", qPrintable(m_path), std::strerror(errno));
            return false;
        }
        m_signature = *written;
        m_pending.clear();
        m_writeDeferred = false;
        return true;
    }

    const QString m_name;
    const QString m_path;
    QMutex m_mutex;
    bool m_loaded = false;
    QVariantMap m_values;
    QVariantMap m_registered;
    std::map<QString, std::optional<QVariant>> m_pending; // changes not yet on disk; nullopt removes
    FileSignature m_signature; // of the file as last read or written
    bool m_writeDeferred = false;
    std::weak_ptr<Domain> m_self;
};

UserDefaults &UserDefaults::standardUserDefaults()
{
    static UserDefaults defaults(standardDomainName());
    return defaults;
}

QString UserDefaults::standardDomainName()
{
    return QStringLiteral("com.veltoworks.qstouch");
}

UserDefaults::UserDefaults(const QString &suiteName)
{
    const QString name = suiteName.isEmpty() ? standardDomainName() : suiteName;
    const QString path
        = HomeDirectory::filePath(QStringLiteral("Library/Preferences/") + name + QStringLiteral(".plist"));

    // One shared set of values per file, whichever handle reaches it.
    static QMutex registryMutex;
    static std::map<QString, std::shared_ptr<Domain>> registry;
    // Its reset forgets every domain's values, registered ones too, and finds the standard domain in the home
    // folder of the moment: a test's next case has a home of its own.
    static const bool resettable = [] {
        ProcessState::addResetPoint([] {
            {
                QMutexLocker locker(&registryMutex);
                registry.clear();
            }
            standardUserDefaults() = UserDefaults(standardDomainName());
        });
        return true;
    }();
    Q_UNUSED(resettable);
    QMutexLocker locker(&registryMutex);
    std::shared_ptr<Domain> &domain = registry[path];
    if (!domain) {
        domain = std::make_shared<Domain>(name, path);
        domain->setSelf(domain);
    }
    m_domain = domain;
    static const bool writerSet = [] {
        Coalescing &state = coalescing();
        std::lock_guard lock(state.mutex);
        state.write
            = [](const std::shared_ptr<void> &deferred) { static_cast<Domain *>(deferred.get())->writeDeferred(); };
        return true;
    }();
    Q_UNUSED(writerSet);
}

const QString &UserDefaults::domainName() const
{
    return m_domain->name();
}

QString UserDefaults::filePath() const
{
    return m_domain->path();
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    return m_domain->value(key);
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (PropertyListValue::isNumber(value))
        return value.toString();
    return {};
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return TextValue::isTrue(value.toString());
    if (value.typeId() == QMetaType::Double)
        return value.toDouble() != 0.0;
    if (PropertyListValue::isNumber(value))
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return TextValue::leadingInteger(value.toString());
    if (value.typeId() == QMetaType::Double)
        return qint64(value.toDouble());
    if (PropertyListValue::isNumber(value))
        return value.toLongLong();
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return leadingReal(value.toString());
    if (PropertyListValue::isNumber(value))
        return value.toDouble();
    return 0.0;
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    return ofType(objectForKey(key), QMetaType::QByteArray).toByteArray();
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    return ofType(objectForKey(key), QMetaType::QVariantList).toList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    return ofType(objectForKey(key), QMetaType::QVariantMap).toMap();
}

QDateTime UserDefaults::dateForKey(const QString &key) const
{
    return ofType(objectForKey(key), QMetaType::QDateTime).toDateTime();
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        m_domain->setValue(key, QVariant());
        return;
    }
    // A coalesced key is rewritten on every keystroke: its value is checked when its file is written.
    const QVariant stored = isCoalesced(key) ? value : normalised(value);
    if (!stored.isValid()) {
        QS_ASSERTION_FAILURE(
            QStringLiteral("Attempt to store a non-property-list or too deeply nested value (%1) under the key \"%2\"")
                .arg(QString::fromLatin1(value.typeName()), key));
        return;
    }
    m_domain->setValue(key, stored);
}

void UserDefaults::setBool(bool value, const QString &key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setInteger(qint64 value, const QString &key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setDouble(double value, const QString &key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    m_domain->setValue(key, QVariant());
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    m_domain->registerDefaults(defaults);
}

bool UserDefaults::synchronize()
{
    return m_domain->synchronize();
}

void UserDefaultsCoalescing::coalesceKey(const QString &key)
{
    Coalescing &state = coalescing();
    bool first = false;
    {
        std::lock_guard lock(state.mutex);
        first = !state.observing;
        state.observing = true;
        state.keys.insert(key);
    }
    if (first) {
        observeApplicationState();
        // A test's next case has a home of its own: nothing of this one's is written there.
        ProcessState::addResetPoint([] {
            Coalescing &again = coalescing();
            std::lock_guard lock(again.mutex);
            again.due.clear();
        });
    }
}

void UserDefaultsCoalescing::flushAll()
{
    coalescing().flush();
}

} // namespace platform
