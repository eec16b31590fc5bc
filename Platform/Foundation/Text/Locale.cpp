/*
 * Finds the locale identifier by asking a test override first, then the environment, reading both
 * anew on each call so a change takes effect at once.
 */
#include "Platform/Foundation/Text/Locale.h"

#include <QMutex>

namespace platform {

namespace {

QMutex testingMutex;
QString testingIdentifier;

} // namespace

QString Locale::currentIdentifier()
{
    {
        QMutexLocker locker(&testingMutex);
        if (!testingIdentifier.isEmpty())
            return testingIdentifier;
    }
    // A variable that is set but empty counts as unset, so the search moves on to the next.
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return identifierFromPosixName(value);
    }
    return identifierFromPosixName(QString());
}

void Locale::setCurrentForTesting(const QString &identifier)
{
    QMutexLocker locker(&testingMutex);
    testingIdentifier = identifier;
}

QString Locale::identifierFromPosixName(const QString &posixName)
{
    QString name = posixName;
    // Cutting at the first dot or at sign drops both encoding and modifier.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == QLatin1Char('.') || name[i] == QLatin1Char('@')) {
            name.truncate(i);
            break;
        }
    }
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QStringLiteral("en_US_POSIX");
    return name;
}

} // namespace platform
