// A second process for the settings tests: writes, holds and changes a settings package (or single file) the way
// another Quillspinner process would. Never installed.
//
//   settings_peer [--device UUID] write-loop PATH GROUPS SNIPPETS [COUNT]
//   settings_peer [--device UUID] hold PATH GROUPS SNIPPETS GROUP MILLISECONDS
//   settings_peer [--device UUID] replace PATH GROUPS SNIPPETS [FIRST]
//                                    FIRST: the text of snippet 0 of group 0 (a fill-in, say)
//   settings_peer add PATH NAME
//   settings_peer remove PATH NAME
//   settings_peer read [--json]      loads the settings as the application does and prints the library
//   settings_peer import FILE...     loads, adds one group per file as the group list's import does, saves, leaves
//                                    as the application does
//   settings_peer backup PATH        loads them and writes a backup package at PATH
//   settings_peer restore PATH       loads them, restores the library from the package or single file at PATH and
//                                    saves it
//   settings_peer convert            loads them and moves them into the single file in the settings folder, as the
//                                    settings screen's conversion does
//   settings_peer reset              loads them and sets them aside, as the one reset after a failed load does

#include "tests/tools/LibraryJson.h"
#include "tests/tools/PeerLibrary.h"

#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Serialization/PropertyList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "settings_peer: %s\n", qPrintable(message));
    std::exit(2);
}

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int number(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0)
        fail(QStringLiteral("not a number: %1").arg(text));
    return value;
}

VLQSSettingsFileManager::Ptr managerFor(const QString &path)
{
    VLQSSettingsFileManager::Ptr manager;
    if (qspeer::isSingleFile(path))
        manager = std::make_shared<VLQSSettingsLegacyManager>();
    else
        manager = std::make_shared<VLQSSettingsPackageManager>();
    manager->setTheFileURL(QUrl::fromLocalFile(path));
    return manager;
}

// The version the settings at path hold now (0 for none), so that a new run goes on from there.
qint64 currentVersion(const QString &path)
{
    QString file = path;
    if (!qspeer::isSingleFile(path)) {
        qint64 newest = 0;
        file.clear();
        for (const QString &name : QDir(path).entryList(QDir::Files)) {
            const qint64 number = VLQSSettingsPackageFormat::transnoFromIndexFileName(name);
            if (number > newest) {
                newest = number;
                file = path + QLatin1Char('/') + name;
            }
        }
    }
    QFile in(file);
    if (file.isEmpty() || !in.open(QIODevice::ReadOnly))
        return 0;
    platform::Error error;
    const QVariant root = platform::PropertyList::read(in.readAll(), &error);
    return root.toMap().value(QStringLiteral("PeerVersion")).toLongLong();
}

void write(VLQSSettingsFileManager &manager, const QVariantMap &blobs, const std::optional<QVariantMap> &info)
{
    platform::Error failure;
    bool done = false;
    manager.writeData(
        blobs, info, [&](const QDateTime &) { done = true; },
        [&](const platform::Error &error) {
            failure = error;
            done = true;
        });
    if (!done)
        fail(QStringLiteral("the write did not complete"));
    if (!failure.isNull())
        fail(QStringLiteral("write failed: %1 (%2)").arg(failure.description()).arg(failure.code()));
}

int writeLoop(const QString &path, int groups, int snippets, int count)
{
    VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
    const bool single = qspeer::isSingleFile(path);
    qspeer::installLibrary(store, groups, snippets);
    if (!single)
        qspeer::adoptTransactionNumbers(store, path);
    const auto manager = managerFor(path);
    const qint64 first = currentVersion(path) + 1;
    for (qint64 version = first; count == 0 || version < first + count; ++version) {
        qspeer::applyVersion(store, version);
        const bool complete = version % 5 == 0;
        std::optional<QVariantMap> info;
        platform::Error error;
        const QVariantMap blobs = qspeer::blobsForSave(store, single, !complete, &info, &error);
        if (!error.isNull())
            fail(QStringLiteral("no blobs: %1").arg(error.description()));
        write(*manager, blobs, complete ? std::nullopt : info);
        if (!single && complete)
            qspeer::adoptTransactionNumbers(store, path);
        else if (!single)
            qspeer::commitSave(store, info, manager.get());
        say(QString::number(version));
    }
    return 0;
}

int hold(const QString &path, int groups, int snippets, int group, int milliseconds)
{
    VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
    qspeer::installLibrary(store, groups, snippets);
    qspeer::adoptTransactionNumbers(store, path);
    store.exclusive([&] {
        const auto target = store.snippetGroups().value(group);
        if (!target)
            fail(QStringLiteral("no group %1").arg(group));
        target->snippets().first()->setPlainText(QStringLiteral("held by peer"));
        target->setCleanFromTrans(0);
    });
    std::optional<QVariantMap> info;
    platform::Error error;
    const QVariantMap blobs = qspeer::blobsForSave(store, false, true, &info, &error);
    const auto manager = managerFor(path);
    platform::FileCoordinator coordinator;
    const bool ran = coordinator.coordinateWriting(
        path, platform::FileCoordinator::WritingForMerging, &error, [&](const QString &writePath) {
            VLQSSettingsFileManager::ModDates dates;
            error = manager->actuallyWriteData(blobs, QUrl::fromLocalFile(writePath), manager.get(), info, &dates);
            say(QStringLiteral("holding"));
            QThread::msleep(milliseconds);
        });
    if (!ran || !error.isNull())
        fail(QStringLiteral("hold failed: %1").arg(error.description()));
    say(QStringLiteral("released"));
    return 0;
}

int replace(const QString &path, int groups, int snippets, const std::optional<QString> &first)
{
    VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
    qspeer::installLibrary(store, groups, snippets);
    if (first) {
        store.exclusive([&] {
            if (store.snippetGroups().isEmpty() || store.snippetGroups().first()->snippets().isEmpty())
                fail(QStringLiteral("no snippet 0 of group 0"));
            store.snippetGroups().first()->snippets().first()->setPlainText(*first);
        });
    }
    platform::Error error;
    const QVariantMap blobs = qspeer::blobsForSave(store, qspeer::isSingleFile(path), false, nullptr, &error);
    write(*managerFor(path), blobs, std::nullopt);
    say(QStringLiteral("replaced"));
    return 0;
}

int change(const QString &path, const QString &name, bool add)
{
    platform::Error error;
    bool changed = false;
    platform::FileCoordinator coordinator;
    coordinator.coordinateWriting(path, platform::FileCoordinator::WritingForMerging, &error, [&](const QString &at) {
        const QString entry = at + QLatin1Char('/') + name;
        if (add) {
            const auto file = platform::FileWrapper::regularFile(platform::PropertyList::writeXml(
                QVariantMap {{QStringLiteral("DeviceName"), QStringLiteral("peer")}}, nullptr));
            changed = file->writeToPath(entry, &error);
        } else {
            changed = platform::FileSystem::current().removeItem(entry, &error);
        }
    });
    if (!changed)
        fail(QStringLiteral("%1 failed: %2")
                 .arg(add ? QStringLiteral("add") : QStringLiteral("remove"), error.description()));
    say(add ? QStringLiteral("added") : QStringLiteral("removed"));
    return 0;
}

QString firstLine(const QString &text)
{
    return text.section(u'\n', 0, 0).section(u'\r', 0, 0);
}

// The library as loaded, as text or as one JSON object.
QByteArray describeLibrary(VLQSSnippetsController &store, bool json)
{
    if (json)
        return QJsonDocument(qspeer::libraryJson(store)).toJson(QJsonDocument::Compact);
    return store.read([&] {
        QStringList lines;
        for (const auto &group : store.snippetGroups()) {
            lines.append(group->name());
            for (const auto &snippet : group->snippets())
                lines.append(QStringLiteral("\t%1\t%2\t%3")
                                 .arg(snippet->abbreviation(), snippet->label(),
                                     firstLine(snippet->plainText().value_or(QString()))));
        }
        return lines.join(u'\n').toUtf8();
    });
}

// Loads on the access queue as the application does (first start, conversion, bookmark) and saves nothing.
void complain(const QString &what, const platform::Error &error)
{
    const QString detail = error.userInfo().value(QStringLiteral("desc")).toString();
    std::fprintf(stderr, "settings_peer: %s: %s (%s %lld)%s\n", qPrintable(what), qPrintable(error.description()),
        qPrintable(error.domain()), static_cast<long long>(error.code()),
        qPrintable(detail.isEmpty() ? detail : QStringLiteral(": ") + detail));
}

int readLibrary(QCoreApplication &application, bool json)
{
    const auto store = VLQSSnippetsController::snippetsController();
    int status = 0;
    store->exclusiveAsync([&application, &status, store, json] {
        store->loadSettingsThen([&application, &status, store, json](const platform::Error &error) {
            platform::DispatchQueue::main().async([&application, &status, store, json, error] {
                if (!error.isNull()) {
                    complain(QStringLiteral("the settings did not load"), error);
                    status = 1;
                } else {
                    say(QString::fromUtf8(describeLibrary(*store, json)));
                }
                // No reload check may start once the process heads for its exit, where static data goes away.
                store->stopMonitoringSettingsFile();
                if (const auto manager = store->fileMgr())
                    manager->waitUntilIdle(10000);
                application.quit();
            });
        });
    });
    application.exec();
    return status;
}

// The exit sequence as the application runs it when it quits: a pending save, the group-list proxy, the keyboard
// file; false when it did not end in time.
bool leaveAsTheApplicationDoes(VLQSSnippetsController &store)
{
    // The store's file queue ends the task and clears the slot, so it outlives this call.
    static platform::BackgroundTasks::Identifier task = platform::BackgroundTasks::invalidIdentifier;
    const int runningBefore = platform::BackgroundTasks::runningTaskCount();
    store.saveBeforeExiting(&task);
    const QDeadlineTimer deadline(60000);
    while (platform::BackgroundTasks::runningTaskCount() > runningBefore) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Loads as `read` does, then runs `work` on the main queue, which reports once through its argument. On success the
// pending save is written and the exit sequence runs; on failure nothing more is written.
int withLoadedLibrary(QCoreApplication &application,
    const std::function<void(VLQSSnippetsController &store, std::function<void(const platform::Error &)> done)> &work)
{
    const auto store = VLQSSnippetsController::snippetsController();
    int status = 0;
    const auto finish = [&application, &status, store](int result) {
        status = result;
        // No reload check may start once the process heads for its exit, where static data goes away.
        store->stopMonitoringSettingsFile();
        if (const auto manager = store->fileMgr())
            manager->waitUntilIdle(10000);
        application.quit();
    };
    const auto leave = [store, finish] {
        store->saveNowIfTimedSaveOutstandingThen([store, finish](const platform::Error &error) {
            platform::DispatchQueue::main().async([store, finish, error] {
                if (!error.isNull()) {
                    complain(QStringLiteral("the settings were not saved"), error);
                    finish(1);
                } else if (!leaveAsTheApplicationDoes(*store)) {
                    std::fprintf(stderr, "settings_peer: the exit sequence did not end\n");
                    finish(1);
                } else {
                    finish(0);
                }
            });
        });
    };
    store->exclusiveAsync([store, finish, leave, work] {
        store->loadSettingsThen([store, finish, leave, work](const platform::Error &error) {
            platform::DispatchQueue::main().async([store, finish, leave, work, error] {
                if (!error.isNull()) {
                    complain(QStringLiteral("the settings did not load"), error);
                    finish(1);
                    return;
                }
                work(*store, [finish, leave](const platform::Error &failure) {
                    platform::DispatchQueue::main().async([finish, leave, failure] {
                        if (failure.isNull()) {
                            leave();
                            return;
                        }
                        complain(QStringLiteral("failed"), failure);
                        finish(1);
                    });
                });
            });
        });
    });
    application.exec();
    return status;
}

// Imports each file into a group of its own inside one transaction, then saves and leaves. A file that gives no
// group is named on standard error and the status is 1; the others are still added.
int importFiles(QCoreApplication &application, const QStringList &paths)
{
    const auto failed = std::make_shared<QStringList>();
    const int status = withLoadedLibrary(application, [paths, failed](VLQSSnippetsController &store, const auto &done) {
        store.exclusive([&] {
            store.beginSettingsTransaction();
            QString first;
            for (const QString &path : paths) {
                const std::optional<QStringList> uids = store.importSnippetsFromFiles(
                    {path}, store.defaultAbbreviationMode(), VLQSSnippetsController::kInsertAtEnd);
                if (!uids || uids->isEmpty())
                    failed->append(path);
                else if (first.isEmpty())
                    first = uids->first();
            }
            if (first.isEmpty())
                store.completeTransactionNoSave();
            else
                store.completeSnippetTransactionSaveWithNote({{kSnipNoteAddedGroup, first}});
        });
        for (const QString &path : *failed)
            std::fprintf(stderr, "settings_peer: nothing to import from %s\n", qPrintable(path));
        done(failed->size() == paths.size()
                ? snippetsError(VLQSSCErrorNoSnippetsOrGroups, {.desc = QStringLiteral("Nothing to import.")})
                : platform::Error());
    });
    return status == 0 && !failed->isEmpty() ? 1 : status;
}

int backupLibrary(QCoreApplication &application, const QString &path)
{
    return withLoadedLibrary(application, [path](VLQSSnippetsController &store, const auto &done) {
        store.backupToPath(
            QFileInfo(path).absoluteFilePath(), [done](const QDateTime &) { done({}); }, done);
    });
}

int restoreLibrary(QCoreApplication &application, const QString &path)
{
    return withLoadedLibrary(application, [path](VLQSSnippetsController &store, const auto &done) {
        store.restoreSettingsFrom(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), done);
    });
}

int convertLibrary(QCoreApplication &application)
{
    return withLoadedLibrary(
        application, [](VLQSSnippetsController &store, const auto &done) { store.move(false, QUrl(), true, done); });
}

int resetLibrary(QCoreApplication &application)
{
    return withLoadedLibrary(
        application, [](VLQSSnippetsController &store, const auto &done) { done(store.hardReset()); });
}

} // namespace

// A command on the loaded library has written all it writes by the time it returns, but the store's background
// checks may still run: the process leaves without the static destructors those threads could meet.
[[noreturn]] void leaveWith(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (args.size() >= 2 && args.first() == QStringLiteral("--device")) {
        const QString device = args.at(1);
        VLQSStatsController::setDeviceIdentifierSourceForTesting([device] { return device; });
        args = args.mid(2);
    }
    const QString command = args.value(0);
    if (command == QStringLiteral("write-loop") && (args.size() == 4 || args.size() == 5))
        return writeLoop(args[1], number(args[2]), number(args[3]), args.size() == 5 ? number(args[4]) : 0);
    if (command == QStringLiteral("hold") && args.size() == 6)
        return hold(args[1], number(args[2]), number(args[3]), number(args[4]), number(args[5]));
    if (command == QStringLiteral("replace") && (args.size() == 4 || args.size() == 5))
        return replace(args[1], number(args[2]), number(args[3]),
            args.size() == 5 ? std::optional<QString>(args[4]) : std::nullopt);
    if ((command == QStringLiteral("add") || command == QStringLiteral("remove")) && args.size() == 3)
        return change(args[1], args[2], command == QStringLiteral("add"));
    if (command == QStringLiteral("read")
        && (args.size() == 1 || (args.size() == 2 && args[1] == QStringLiteral("--json"))))
        leaveWith(readLibrary(application, args.size() == 2));
    if (command == QStringLiteral("import") && args.size() >= 2)
        leaveWith(importFiles(application, args.mid(1)));
    if (command == QStringLiteral("backup") && args.size() == 2)
        leaveWith(backupLibrary(application, args[1]));
    if (command == QStringLiteral("restore") && args.size() == 2)
        leaveWith(restoreLibrary(application, args[1]));
    if (command == QStringLiteral("reset") && args.size() == 1)
        leaveWith(resetLibrary(application));
    if (command == QStringLiteral("convert") && args.size() == 1)
        leaveWith(convertLibrary(application));
    std::fprintf(stderr,
        "usage: settings_peer [--device UUID] write-loop PATH GROUPS SNIPPETS [COUNT]\n"
        "       settings_peer [--device UUID] hold PATH GROUPS SNIPPETS GROUP MILLISECONDS\n"
        "       settings_peer [--device UUID] replace PATH GROUPS SNIPPETS [FIRST]\n"
        "       settings_peer add|remove PATH NAME\n"
        "       settings_peer read [--json]\n"
        "       settings_peer import FILE...\n"
        "       settings_peer backup|restore PATH\n"
        "       settings_peer convert|reset\n");
    return 1;
}
