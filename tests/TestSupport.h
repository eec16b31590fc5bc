#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qstest {

// Result of a program run by a test: what it printed and how it ended.
struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

// Runs Python 3 (the interpreter CMake found) with `code` as its program,
// feeding `input` on stdin. Used to check our files with programs we did not write.
inline ProcessResult runPython(const QString &code, const QByteArray &input = {}, const QStringList &args = {})
{
    QProcess process;
    process.start(QStringLiteral(QS_PYTHON3), QStringList {QStringLiteral("-c"), code} + args);
    ProcessResult result;
    if (!process.waitForStarted(30000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline QString fixturePath(const QString &name)
{
    return QStringLiteral(QS_FIXTURES_DIR "/") + name;
}

} // namespace qstest
