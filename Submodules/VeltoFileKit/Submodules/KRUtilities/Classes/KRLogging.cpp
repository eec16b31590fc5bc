#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

// Placeholder: completed with the library's logging.
const QString KRLogging::kDefaultLogging = QStringLiteral("KRLoggingDefault");
const QString KRLogging::kDefaultLogToDisk = QStringLiteral("KRLoggingOutputDisk");

void KRLogging::setupLogLocation() { }

QList<QUrl> KRLogging::availableLogFiles()
{
    return {};
}

void KRLogging::initializeToFile() { }

QUrl KRLogging::loggingDirectoryURL()
{
    return {};
}

void KRLogging::enableLogging(bool) { }

bool KRLogging::loggingEnabled()
{
    return false;
}

bool KRLogging::isWriting()
{
    return false;
}

void KRLogging::log(int, const char *, const char *, const QString &) { }
