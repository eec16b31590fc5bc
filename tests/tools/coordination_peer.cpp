// Another process for the file coordination tests: takes intents on items, writes under them and presents items,
// printing what happens one line at a time (flushed), so that a test can follow it.
//
//   coordination_peer [--wait-limit MS] [--settling MS] COMMAND ARGS...
//     hold read|write PATH MS        take the intent, print "holding", keep it MS ms, print "released"
//     write-in FOLDER NAME TEXT [MS] under a write intent on FOLDER print "holding" and "before=<what NAME held>"
//                                    (or "before=-"), wait MS ms, write TEXT to NAME; then print "released"
//     delete-in FOLDER NAME          under a write intent on FOLDER remove NAME; then print "released"
//     replace FOLDER NAME TEXT       under a write intent on FOLDER build a sibling holding FOLDER's files and NAME
//                                    with TEXT, swap it in with RENAME_EXCHANGE and remove the old one; "released"
//     present PATH                   present PATH, print "presenting" and then each callback heard, until stdin
//                                    closes
// Exits 1 (printing "failed <description>") when coordination fails.

#include "Platform/Foundation/Files/FileCoordinator.h"
#include "tests/tools/RecordingPresenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

using platform::Error;
using platform::FileCoordinator;

namespace {

void say(const QByteArray &line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

int finish(bool ran, const Error &error)
{
    if (!ran) {
        say("failed " + error.description().toUtf8());
        return 1;
    }
    say("released");
    return 0;
}

int replaceFolder(const QString &folder, const QString &name, const QByteArray &text)
{
    FileCoordinator coordinator;
    Error error;
    bool swapped = false;
    const bool ran
        = coordinator.coordinateWriting(folder, FileCoordinator::WritingForReplacing, &error, [&](const QString &path) {
              const QString sibling = path + QStringLiteral(".replacing");
              QDir().mkpath(sibling);
              for (const QString &entry : QDir(path).entryList(QDir::Files | QDir::Hidden))
                  QFile::copy(path + QLatin1Char('/') + entry, sibling + QLatin1Char('/') + entry);
              writeFile(sibling + QLatin1Char('/') + name, text);
              swapped = ::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(sibling).constData(), AT_FDCWD,
                            QFile::encodeName(path).constData(), RENAME_EXCHANGE)
                  == 0;
              QDir(sibling).removeRecursively();
          });
    if (ran && !swapped) {
        say("failed renameat2");
        return 1;
    }
    return finish(ran, error);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    while (args.size() >= 2 && args[0].startsWith(QStringLiteral("--"))) {
        if (args[0] == QStringLiteral("--wait-limit"))
            FileCoordinator::setWaitLimitForTesting(args[1].toInt());
        else if (args[0] == QStringLiteral("--settling"))
            FileCoordinator::setSettlingTimeForTesting(args[1].toInt());
        args = args.mid(2);
    }
    const QString command = args.value(0);
    FileCoordinator coordinator;
    Error error;
    if (command == QStringLiteral("hold") && args.size() == 4) {
        const auto hold = [&](const QString &) {
            say("holding");
            pause(args[3].toInt());
        };
        const bool ran = args[1] == QStringLiteral("read") ? coordinator.coordinateReading(args[2], 0, &error, hold)
                                                           : coordinator.coordinateWriting(args[2], 0, &error, hold);
        return finish(ran, error);
    }
    if (command == QStringLiteral("write-in") && args.size() >= 4) {
        const bool ran = coordinator.coordinateWriting(args[1], 0, &error, [&](const QString &folder) {
            const QString file = folder + QLatin1Char('/') + args[2];
            QFile before(file);
            say("holding");
            say("before=" + (before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray("-")));
            pause(args.value(4).toInt());
            writeFile(file, args[3].toUtf8());
        });
        return finish(ran, error);
    }
    if (command == QStringLiteral("delete-in") && args.size() == 3) {
        const bool ran = coordinator.coordinateWriting(args[1], FileCoordinator::WritingForDeleting, &error,
            [&](const QString &folder) { QFile::remove(folder + QLatin1Char('/') + args[2]); });
        return finish(ran, error);
    }
    if (command == QStringLiteral("replace") && args.size() == 4)
        return replaceFolder(args[1], args[2], args[3].toUtf8());
    if (command == QStringLiteral("present") && args.size() == 2) {
        const auto presenter = std::make_shared<qstest::RecordingPresenter>(args[1], say);
        FileCoordinator::addFilePresenter(presenter);
        say("presenting");
        char buffer[256];
        while (::read(0, buffer, sizeof buffer) > 0) { }
        FileCoordinator::removeFilePresenter(presenter.get());
        return 0;
    }
    std::fprintf(stderr, "usage: coordination_peer [--wait-limit MS] [--settling MS] COMMAND ARGS...\n");
    return 2;
}
