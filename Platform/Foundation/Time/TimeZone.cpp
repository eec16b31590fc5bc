/*
 * Finds the current zone identifier by trying sources in order: the one set for testing, the TZ
 * variable, the system's zone and at last "UTC". The test value is shared by all threads under a
 * mutex.
 */
#include "Platform/Foundation/Time/TimeZone.h"

#include <QMutex>
#include <QTimeZone>

namespace platform {

namespace {

QMutex testingMutex;
QString testingIdentifier;

// TZ may be ":Europe/Paris" or a path into the zoneinfo folder.
QString identifierFromTz(QString tz)
{
    if (tz.startsWith(QLatin1Char(':')))
        tz.remove(0, 1);
    // "/usr/share/zoneinfo/Europe/Paris" has "zoneinfo/" at 11, so 20 characters go and
    // "Europe/Paris" is left.
    const qsizetype zoneinfo = tz.indexOf(QLatin1String("zoneinfo/"));
    if (tz.startsWith(QLatin1Char('/')) && zoneinfo >= 0)
        tz.remove(0, zoneinfo + 9);
    return tz;
}

} // namespace

QString TimeZone::currentIdentifier()
{
    {
        QMutexLocker locker(&testingMutex);
        if (!testingIdentifier.isEmpty())
            return testingIdentifier;
    }
    const QString tz = identifierFromTz(qEnvironmentVariable("TZ"));
    // A TZ value that Qt does not know as a zone falls through to the system's.
    if (!tz.isEmpty() && QTimeZone::isTimeZoneIdAvailable(tz.toLatin1()))
        return tz;
    const QByteArray system = QTimeZone::systemTimeZoneId();
    return system.isEmpty() ? QStringLiteral("UTC") : QString::fromLatin1(system);
}

void TimeZone::setCurrentForTesting(const QString &identifier)
{
    QMutexLocker locker(&testingMutex);
    testingIdentifier = identifier;
}

} // namespace platform
