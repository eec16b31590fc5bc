#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// The library's own diagnostic log: time-stamped lines naming the function and line that wrote them, to
// Library/Logs/current.log under $QUILLSPINNER_HOME (the previous run's kept as previous.log) or to standard error.
// Off unless the user default "KRLoggingDefault" is on. Any thread.
class KRLogging
{
public:
    static const QString kDefaultLogging; // "KRLoggingDefault"
    static const QString kDefaultLogToDisk; // "KRLoggingOutputDisk"

    static void setupLogLocation();
    static QList<QUrl> availableLogFiles();
    static void initializeToFile();
    static QUrl loggingDirectoryURL();
    static void enableLogging(bool enabled);
    static bool loggingEnabled();

    // Whether lines are written now; the macro asks first so a dropped line's message is never built.
    static bool isWriting();
    static void log(int lineNumber, const char *fileName, const char *methodName, const QString &message);

    // For tests: drops the output and the set-up, so that the next use starts as the process's first.
    static void resetForTesting();
};

// KRLog(QStringLiteral("moved %1").arg(index)): the message is evaluated only while logging writes.
#define KRLog(message)                                                                                                 \
    do {                                                                                                               \
        if (KRLogging::isWriting())                                                                                    \
            KRLogging::log(__LINE__, __FILE__, Q_FUNC_INFO, (message));                                                \
    } while (0)
