// The nearby exchange from the command line, for tests and developers: a device that serves its library, or that
// lists, requests and sends groups, on the library in $QUILLSPINNER_HOME. Prints one JSON object per line. Never
// installed.
//
//   qs_nearby serve [--port N] [--share] [--no-publish] [--accept] [--answer send|deny]
//   qs_nearby list --peer NAME | --host H --port P
//   qs_nearby request --peer NAME --group UID [--accept] [--timeout S]
//   qs_nearby send --peer NAME --group UID
//   qs_nearby browse [--seconds S]
//   qs_nearby groups

#include "qstouch/Classes/Nearby/VLQSBonjourController.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Network/InProcessNetServiceDirectory.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The SIGTERM handler writes to end 0 and the event loop watches end 1. The pair sits at namespace
// scope because a signal handler takes no captures and can reach only such variables. Both stay -1
// until quitOnTerm creates the sockets.
int signalPipe[2] = {-1, -1};

void say(const QJsonObject &object)
{
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    // Standard output is block buffered when it goes to a pipe, so without the flush a waiting
    // test would not see an event until the buffer filled or the process ended.
    std::fflush(stdout);
}

// The word after the first `name`, taken as it stands. A missing switch and one that comes last
// both give an empty string, so callers treat empty as "not given": in "serve --port 4000", --port
// gives "4000" and --answer gives "".
QString option(const QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// Builds the identity of a service from its name alone. answer() uses it to address a client and
// the list command to register a port, so both must spell the domain and type the same way.
platform::NetService peer(const QString &name)
{
    return {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), name};
}

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Loads the library, then runs `then` on the main queue; a failed load ends the program.
void loadThen(std::function<void()> then)
{
    store()->exclusiveAsync([then] {
        store()->loadSettingsThen([then](const platform::Error &error) {
            // The load may report on another thread. The hop to the main queue lets `then` start
            // servers and timers there, and puts the exit below inside the running event loop,
            // where it takes effect.
            platform::DispatchQueue::main().async([then, error] {
                if (!error.isNull()) {
                    say({{QStringLiteral("event"), QStringLiteral("error")},
                        {QStringLiteral("reason"), error.description()}});
                    QCoreApplication::exit(1);
                    return;
                }
                then();
            });
        });
    });
}

// Saves what changed, then leaves with `code`.
void saveAndExit(int code)
{
    platform::BackgroundTasks::Identifier task = platform::BackgroundTasks::invalidIdentifier;
    // The process leaves only once the store has called back, and with the caller's code whatever
    // the save reports.
    store()->saveBeforeExiting(&task, [code](const platform::Error &) {
        platform::DispatchQueue::main().async([code] { QCoreApplication::exit(code); });
    });
}

// Adds a received group as the shell's "Add" does, replacing one with its UID.
void addGroup(const QVariantMap &plist)
{
    const QString uuid = plist.value(QStringLiteral("uuidString")).toString();
    store()->exclusiveAsync([plist, uuid] {
        // Removal and addition share one transaction, so a replacement is saved as a single
        // change. Both branches below must complete it.
        store()->beginSettingsTransaction();
        if (store()->groupByUUID(uuid))
            store()->removeGroupWithUUID(uuid);
        const QString added = store()->addGroupFromPlist(plist);
        // An empty UID means that the store took no group from the plist, so the transaction
        // closes without a save. The event below is printed all the same, with an empty
        // uuidString.
        if (added.isEmpty())
            store()->completeTransactionNoSave();
        else
            store()->completeSnippetTransactionSaveWithNote({{kSnipNoteAddedGroup, added}});
        platform::DispatchQueue::main().async([added] {
            say({{QStringLiteral("event"), QStringLiteral("added")}, {QStringLiteral("uuidString"), added}});
        });
    });
}

std::optional<QVariantMap> groupPlist(const QString &uuid)
{
    // The plist is built inside the read, so the group is not touched once the read has ended. An
    // unknown UID gives no value, which answer() turns into a refusal.
    return store()->read([&]() -> std::optional<QVariantMap> {
        const auto group = store()->groupByUUID(uuid);
        return group ? std::optional(group->plistWithSnippets()) : std::nullopt;
    });
}

// Sends the group, or refuses it when there is none or `send` is false, and reports how it went.
void answer(const QString &serviceName, const QString &uuid, bool send, std::function<void(bool)> done)
{
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(peer(serviceName));
    const std::optional<QVariantMap> plist = send ? groupPlist(uuid) : std::nullopt;
    // `plist` is empty both when the caller wants a refusal and when the group is unknown, so the
    // other side is told in either case.
    plist ? client->sendGroup(*plist) : client->denyGroup(uuid);
    // The function holds a pointer to itself, which keeps it and the client alive between timer
    // turns after answer() has returned. That circle has to be broken by hand once the client is
    // done.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [client, uuid, done, poll, sent = bool(plist)] {
        if (!client->done()) {
            platform::DispatchQueue::main().after(std::chrono::milliseconds(100), [poll] { (*poll)(); });
            return;
        }
        const bool ok = !client->failed();
        // The event names what was attempted and "ok" tells whether it got through. With `send`
        // true and an unknown UID the line reads "refused", with ok true if the denial was
        // delivered.
        say({{QStringLiteral("event"), sent ? QStringLiteral("sent") : QStringLiteral("refused")},
            {QStringLiteral("uuid"), uuid}, {QStringLiteral("ok"), ok}});
        // A copy, because `done` belongs to the function that the next statement arranges to
        // clear, and it is still to be called.
        const auto finished = done;
        // Lets go of this very function, and so of what it holds: nothing of it is used afterwards.
        platform::DispatchQueue::main().async([poll] { *poll = nullptr; });
        finished(ok);
    };
    (*poll)();
}

void observe(bool accept, const QString &answerMode)
{
    auto &center = platform::NotificationCenter::defaultCenter();
    // The request carries the name of the service that asked, and answer() connects back to that
    // name instead of replying on the same connection.
    center.addObserver(VLQSBonjourRequestGroupNotification, [answerMode](const platform::Notification &note) {
        const QVariantMap request = note.object.toMap();
        const QString uuid = request.value(QStringLiteral("uuid")).toString();
        const QString serviceName = request.value(QStringLiteral("serviceName")).toString();
        say({{QStringLiteral("event"), QStringLiteral("request")}, {QStringLiteral("uuid"), uuid},
            {QStringLiteral("serviceName"), serviceName}});
        // Without --answer the request is only printed and stays unanswered. "send" sends the
        // group; another value, such as "deny", refuses it.
        if (!answerMode.isEmpty())
            answer(serviceName, uuid, answerMode == QStringLiteral("send"), [](bool) {});
    });
    center.addObserver(VLQSBonjourGroupReceivedNotification, [accept](const platform::Notification &note) {
        say({{QStringLiteral("event"), QStringLiteral("received")},
            {QStringLiteral("uuidString"), note.userInfo.value(QStringLiteral("uuidString")).toString()},
            {QStringLiteral("name"), note.userInfo.value(QStringLiteral("name")).toString()}});
        // The notification's userInfo is the group's whole plist, so it can go to addGroup
        // unchanged.
        if (accept)
            addGroup(note.userInfo);
    });
    center.addObserver(VLQSBonjourGroupDeniedNotification, [](const platform::Notification &note) {
        say({{QStringLiteral("event"), QStringLiteral("denied")}, {QStringLiteral("uuid"), note.object.toString()}});
    });
}

// Runs as the `then` of loadThen, so the library is loaded before the first peer can connect.
void startServer()
{
    const auto server = VLQSBonjourServer::bonjourServer();
    server->startListening(nullptr);
    // The port is asked of the server after it starts listening, so a test can connect as soon as
    // it reads this line, without waiting for the publication.
    say({{QStringLiteral("event"), QStringLiteral("listening")}, {QStringLiteral("port"), int(server->port())}});
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [server, poll] {
        // Publishing finishes later than listening, so it is polled every 50 ms. The name is read
        // only afterwards, from the service as published.
        if (!server->didPublish()) {
            platform::DispatchQueue::main().after(std::chrono::milliseconds(50), [poll] { (*poll)(); });
            return;
        }
        say({{QStringLiteral("event"), QStringLiteral("published")},
            {QStringLiteral("name"), server->netService()->name}});
        *poll = nullptr;
    };
    (*poll)();
}

// SIGTERM ends a serving process through the event loop, which saves first.
void quitOnTerm()
{
    // If the pair cannot be made, no handler is installed and SIGTERM keeps its default action,
    // ending the process without a save.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // Few calls are allowed inside a signal handler. write() is one of them; saving or calling
    // into Qt is not, so the handler only wakes the loop with a byte.
    std::signal(SIGTERM, [](int) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
    });
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { saveAndExit(0); });
}

// Reduces each group to its UID and name, so that list and groups print the same shape. A missing
// key becomes an empty string.
QJsonArray json(const QVariantList &groups)
{
    QJsonArray array;
    for (const QVariant &group : groups)
        array.append(
            QJsonObject {{QStringLiteral("uuidString"), group.toMap().value(QStringLiteral("uuidString")).toString()},
                {QStringLiteral("name"), group.toMap().value(QStringLiteral("name")).toString()}});
    return array;
}

} // namespace

// Each command only sets up its work; the callbacks run once exec() starts and end it through
// QCoreApplication::exit. The exit code is 0 on success and 1 on failure, while 2 stands for a
// denied request or an unknown command.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const QString command = args.value(0);
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Declared at the top of main because setCurrent receives its address: it has to outlive the
    // event loop and the stopping of the server after it.
    platform::InProcessNetServiceDirectory local;
    if (args.contains(QStringLiteral("--no-publish")) || !option(args, QStringLiteral("--host")).isEmpty())
        platform::NetServiceDirectory::setCurrent(&local);

    // The name this process publishes under, for serving and for a request's own server.
    if (!option(args, QStringLiteral("--name")).isEmpty())
        VLQSBonjourServer::setPublishedNameForTesting(option(args, QStringLiteral("--name")));

    if (command == QStringLiteral("serve")) {
        // The stored port stays in force when --port is absent.
        if (!option(args, QStringLiteral("--port")).isEmpty())
            defaults.setInteger(option(args, QStringLiteral("--port")).toInt(), QStringLiteral("networkPort"));
        // Written on each run, so serving without --share turns off a setting left on by an
        // earlier run.
        defaults.setBool(args.contains(QStringLiteral("--share")), QStringLiteral("BonjourSendEnabled"));
        // The observers are in place before the server starts, so the first request cannot arrive
        // unheard.
        observe(args.contains(QStringLiteral("--accept")), option(args, QStringLiteral("--answer")));
        quitOnTerm();
        loadThen(startServer);
    } else if (command == QStringLiteral("list")) {
        QString name = option(args, QStringLiteral("--peer"));
        if (name.isEmpty()) {
            // Without --peer there is no published name to look up. A made-up one is registered in
            // the in-process directory with the given port, and the controller then finds it like
            // any other: "--port 4000" makes the service "host" at 4000.
            name = QStringLiteral("host");
            local.setForeignService(peer(name), quint16(option(args, QStringLiteral("--port")).toUInt()));
        }
        const auto controller = VLQSBonjourController::initWithServiceName(name);
        controller->fetchAvailableGroupsWithCompletion([](bool success, const QVariantList &groups) {
            // A peer with no groups prints [] and exits 0; a failed fetch prints nothing and exits
            // 1.
            if (success)
                std::printf("%s\n", QJsonDocument(json(groups)).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            QCoreApplication::exit(success ? 0 : 1);
        });
    } else if (command == QStringLiteral("request")) {
        // Turns the controller's three possible answers into an event and an exit code: received
        // 0, denied 2, failed 1.
        struct Outcome : VLQSBonjourControllerDelegate
        {
            bool accept = false;
            void groupReceived(const QVariantMap &plist) override
            {
                say({{QStringLiteral("event"), QStringLiteral("received")},
                    {QStringLiteral("uuidString"), plist.value(QStringLiteral("uuidString")).toString()},
                    {QStringLiteral("name"), plist.value(QStringLiteral("name")).toString()}});
                if (accept) {
                    addGroup(plist);
                    // Queued behind the present call, by which time addGroup has already handed
                    // its change to the store.
                    platform::DispatchQueue::main().async([] { saveAndExit(0); });
                } else {
                    QCoreApplication::exit(0);
                }
            }
            void groupDenied(const QString &uuid) override
            {
                say({{QStringLiteral("event"), QStringLiteral("denied")}, {QStringLiteral("uuid"), uuid}});
                QCoreApplication::exit(2);
            }
            void groupFailed(const QString &uuid) override
            {
                say({{QStringLiteral("event"), QStringLiteral("failed")}, {QStringLiteral("uuid"), uuid}});
                QCoreApplication::exit(1);
            }
        };
        auto outcome = std::make_shared<Outcome>();
        outcome->accept = args.contains(QStringLiteral("--accept"));
        // Static, since the request is made from a callback after this block has ended, and the
        // controller must live until the answer comes.
        static std::shared_ptr<VLQSBonjourController> controller;
        controller = VLQSBonjourController::initWithServiceName(option(args, QStringLiteral("--peer")));
        controller->setDelegate(outcome);
        const QString uuid = option(args, QStringLiteral("--group"));
        loadThen([uuid] { controller->requestGroup(uuid); });
        // A missing or unreadable number converts to 0 and falls back to 60 seconds, while 0.5
        // gives 500 ms. The time runs from here, so loading the library counts towards it.
        const double timeout = option(args, QStringLiteral("--timeout")).toDouble();
        QTimer::singleShot(int((timeout > 0 ? timeout : 60) * 1000), [uuid] {
            say({{QStringLiteral("event"), QStringLiteral("failed")}, {QStringLiteral("uuid"), uuid}});
            QCoreApplication::exit(1);
        });
    } else if (command == QStringLiteral("send")) {
        const QString name = option(args, QStringLiteral("--peer"));
        const QString uuid = option(args, QStringLiteral("--group"));
        loadThen([name, uuid] { answer(name, uuid, true, [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); }); });
    } else if (command == QStringLiteral("browse")) {
        // Static for the same reason: the search reports from the event loop, after this block is
        // left.
        static std::unique_ptr<platform::NetServiceBrowsing> browsing
            = platform::NetServiceDirectory::current().makeBrowsing(
                QStringLiteral("_quillspinner._tcp"), QStringLiteral("local"));
        browsing->search(
            {[](const platform::NetService &service, bool) {
                 say({{QStringLiteral("event"), QStringLiteral("found")}, {QStringLiteral("name"), service.name}});
             },
                {}});
        const double seconds = option(args, QStringLiteral("--seconds")).toDouble();
        // The time running out is the normal end of browsing, so the code is 0 even when nothing
        // was found.
        QTimer::singleShot(int((seconds > 0 ? seconds : 3) * 1000), [] { QCoreApplication::exit(0); });
    } else if (command == QStringLiteral("groups")) {
        loadThen([] {
            // The list is copied into plain values inside the read and printed outside it, so the
            // store is not held during output.
            const QVariantList groups = store()->read([] {
                QVariantList list;
                for (const auto &group : store()->snippetGroups())
                    list.append(QVariantMap {
                        {QStringLiteral("uuidString"), group->uuidString()}, {QStringLiteral("name"), group->name()}});
                return list;
            });
            std::printf("%s\n", QJsonDocument(json(groups)).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            // Leaves as the application does, once the store's background work is done.
            saveAndExit(0);
        });
    } else {
        std::fprintf(stderr, "usage: qs_nearby serve|list|request|send|browse|groups ...\n");
        // Returns directly, since exit() would do nothing before the event loop runs.
        return 2;
    }
    const int code = application.exec();
    // Comes after the loop has ended but before `local` goes out of scope, as the server may have
    // been using that directory.
    VLQSBonjourServer::stopBonjourActivities();
    return code;
}
