#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <utility>

namespace qstest {

// Collects the lines written to the system log (category "quillspinner") between startCapturingLog() and
// stopCapturingLog(); other messages pass on to the handler that was installed before.
struct LogLines
{
    static inline QMutex mutex;
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;

    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && std::strcmp(context.category, "quillspinner") == 0) {
            QMutexLocker locker(&mutex);
            lines << message;
            return;
        }
        if (previous)
            previous(type, context, message);
    }
};

inline void startCapturingLog()
{
    LogLines::previous = qInstallMessageHandler(LogLines::capture);
}

inline void stopCapturingLog()
{
    qInstallMessageHandler(LogLines::previous);
}

inline QStringList takeLogLines()
{
    QMutexLocker locker(&LogLines::mutex);
    return std::exchange(LogLines::lines, {});
}

} // namespace qstest
