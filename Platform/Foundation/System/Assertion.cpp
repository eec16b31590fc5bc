/*
 * Logs each reported failure as critical and keeps a process-wide count and the latest message,
 * which tests can read and reset.
 */
#include "Platform/Foundation/System/Assertion.h"

#include <QDebug>
#include <QMutex>

namespace platform {

namespace {
std::atomic<int> s_failures {0};
QMutex s_mutex;
QString s_lastMessage;
} // namespace

void Assertion::failure(const char *function, const char *file, int line, const QString &message)
{
    qCritical().noquote() << QStringLiteral("*** Assertion failure in %1, %2:%3: %4")
                                 .arg(QString::fromUtf8(function), QString::fromUtf8(file))
                                 .arg(line)
                                 .arg(message);
    // Message and count change under one lock, so a reset cannot fall between them. failureCount()
    // needs no lock because the counter is atomic.
    QMutexLocker lock(&s_mutex);
    s_lastMessage = message;
    ++s_failures;
}

int Assertion::failureCount()
{
    return s_failures.load();
}

QString Assertion::lastMessage()
{
    QMutexLocker lock(&s_mutex);
    return s_lastMessage;
}

void Assertion::resetForTesting()
{
    QMutexLocker lock(&s_mutex);
    s_lastMessage.clear();
    s_failures = 0;
}

} // namespace platform
