#include "Common/Library/VLQSLogging.h"

#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"

#include <QMutex>

#include <atomic>

namespace {

const QString kLoggingDomain = QStringLiteral("com.veltoworks.quillspinner");

struct Switch
{
    const QString key;
    std::atomic<bool> checked {false};
    std::atomic<bool> enabled {false};
};

Switch s_basic {QStringLiteral("VLQSLogEnabled")};
Switch s_chatty {QStringLiteral("VLQSLogChatty")};

// Serialises a first read with a set, so that a read of the stored value
// cannot overwrite what a setter decided meanwhile.
QMutex s_mutex;

// The switches read or set are the process's state: a test's next case reads them again.
void addResetPoint()
{
    static const bool added = [] {
        platform::ProcessState::addResetPoint(&VLQSLogging::resetForTesting);
        return true;
    }();
    Q_UNUSED(added);
}

bool switchIsOn(Switch &logSwitch)
{
    if (!logSwitch.checked.load(std::memory_order_acquire)) {
        addResetPoint();
        QMutexLocker locker(&s_mutex);
        if (!logSwitch.checked.load(std::memory_order_relaxed)) {
            platform::UserDefaults domain(kLoggingDomain);
            domain.synchronize();
            const QVariant stored = domain.objectForKey(logSwitch.key);
            // Only a stored boolean true turns logging on.
            if (stored.typeId() == QMetaType::Bool && stored.toBool())
                logSwitch.enabled.store(true, std::memory_order_relaxed);
            logSwitch.checked.store(true, std::memory_order_release);
        }
    }
    return logSwitch.enabled.load(std::memory_order_acquire);
}

void setSwitch(Switch &logSwitch, bool enabled)
{
    addResetPoint();
    QMutexLocker locker(&s_mutex);
    logSwitch.enabled.store(enabled, std::memory_order_release);
    logSwitch.checked.store(true, std::memory_order_release);
    platform::UserDefaults(kLoggingDomain).setBool(enabled, logSwitch.key);
}

} // namespace

bool VLQSLogIsEnabled(bool includeChatty)
{
    if (switchIsOn(s_basic))
        return true;
    return includeChatty && VLQSLogEnabledChatty();
}

bool VLQSLogEnabled()
{
    return VLQSLogIsEnabled(true);
}

bool VLQSLogEnabledChatty()
{
    return switchIsOn(s_chatty);
}

void VLQSLog(const QString &message)
{
    // Asks for the detailed switch whenever the basic one is off, so the answer
    // does not depend on which switch happened to be read first.
    if (VLQSLogIsEnabled(true))
        platform::SystemLog::write(message);
}

void VLQSLogChatty(const QString &message)
{
    if (VLQSLogEnabledChatty())
        platform::SystemLog::write(message);
}

std::shared_ptr<VLQSLogging> VLQSLogging::logger()
{
    static const auto singletonLogger = std::make_shared<VLQSLogging>();
    return singletonLogger;
}

bool VLQSLogging::loggingEnabled() const
{
    return VLQSLogIsEnabled(false);
}

bool VLQSLogging::chattyLoggingEnabled() const
{
    return VLQSLogEnabledChatty();
}

void VLQSLogging::setLoggingEnabled(bool enabled)
{
    setSwitch(s_basic, enabled);
}

void VLQSLogging::setChattyLoggingEnabled(bool enabled)
{
    setSwitch(s_chatty, enabled);
}

void VLQSLogging::resetForTesting()
{
    QMutexLocker locker(&s_mutex);
    for (Switch *logSwitch : {&s_basic, &s_chatty}) {
        logSwitch->enabled.store(false);
        logSwitch->checked.store(false);
    }
}

namespace {

// Stops descending once the text is full, so the work is bounded by the limit, not by the value's expanded size.
void describeInto(const QVariant &value, QString &out, qsizetype limit)
{
    if (out.size() >= limit)
        return;
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out += u'{';
        for (auto it = map.cbegin(); it != map.cend() && out.size() < limit; ++it) {
            out += it.key().left(limit - out.size()) + QStringLiteral(" = ");
            describeInto(it.value(), out, limit);
            out += QStringLiteral("; ");
        }
        out += u'}';
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        out += u'(';
        for (qsizetype i = 0; i < list.size() && out.size() < limit; ++i) {
            if (i > 0)
                out += QStringLiteral(", ");
            describeInto(list.at(i), out, limit);
        }
        out += u')';
        break;
    }
    case QMetaType::QByteArray:
        out += u'<' + QString::fromLatin1(value.toByteArray().left((limit - out.size()) / 2 + 1).toHex()) + u'>';
        break;
    case QMetaType::QDateTime:
        out += value.toDateTime().toString(Qt::ISODateWithMs);
        break;
    default:
        out += u'"' + value.toString().left(limit - out.size()) + u'"';
        break;
    }
}

} // namespace

QString VLQSBoundedDescription(const QVariant &value, qsizetype maxCharacters)
{
    QString out;
    describeInto(value, out, maxCharacters);
    if (out.size() > maxCharacters) {
        out.truncate(maxCharacters);
        out += QStringLiteral("...");
    }
    return out;
}
