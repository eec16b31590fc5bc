// qs_files's Evernote commands, signed in through the browser:
//   qs_files --service Evernote signin                           sign in through the browser
//   qs_files --service Evernote list [NOTEBOOK [NOTE]]           the notebooks, a notebook's notes, a note's files
//   qs_files --service Evernote import NOTEBOOK NOTE FILE DIR    a note's file into DIR
//   qs_files --service Evernote export LOCAL NOTEBOOK [NOTE]     a new note in the notebook, or into the note
// Items are named by their titles as listed. Each prints one JSON line ({"event": ...}). Test switches, read here
// only: QUILLSPINNER_EVERNOTE_CLIENT_ID and _CLIENT_SECRET (the host's consumer key and secret),
// QUILLSPINNER_EVERNOTE_BASE (where the service answers), QUILLSPINNER_EXTRA_CA (a PEM file also trusted).

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteService.h"
#include "tests/tools/qs_files/ListingRecorder.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>

namespace {

int report(const QJsonObject &event)
{
    qsfiles::print(event);
    return event.value("event") == QLatin1String("failed") ? 1 : 0;
}

// Lists the folder: the data source with its items, or none (with `failure` set).
std::shared_ptr<VFKEvernoteDataSource> listFolder(
    const std::shared_ptr<VFKService> &service, const std::shared_ptr<VFKFileObject> &folder, QString *failure)
{
    auto source = std::make_shared<VFKEvernoteDataSource>();
    auto listing = std::make_shared<ListingRecorder>();
    source->initWithRemoteFileObject(folder, {}, service);
    source->setDelegate(listing);
    source->refreshDataSourceIsExpectedToBeRoot(!folder->remoteDataObject().isValid());
    platform::MainQueue::runUntil([&] { return listing->refreshed || listing->failed; }, 120000);
    if (!listing->refreshed) {
        *failure = listing->failed ? listing->failure() : QStringLiteral("no answer");
        return nullptr;
    }
    return source;
}

// The item reached by the titles from the root, listed on the way; the root itself for none.
std::shared_ptr<VFKFileObject> walk(const std::shared_ptr<VFKService> &service, const QStringList &titles,
    std::shared_ptr<VFKEvernoteDataSource> *lastListing, QString *failure)
{
    std::shared_ptr<VFKFileObject> item = VFKFileObject::initWithRemotePath(QStringLiteral("Evernote"), true);
    for (const QString &title : titles) {
        const auto source = listFolder(service, item, failure);
        if (!source)
            return nullptr;
        item = nullptr;
        for (int i = 0; i < source->numberOfDirectoryItems() && !item; ++i) {
            if (source->itemTitleAtIndex(i) == title)
                item = source->fileObjectAtIndex(i);
        }
        if (!item) {
            *failure = QStringLiteral("no item ") + title;
            return nullptr;
        }
        if (lastListing)
            *lastListing = source;
    }
    return item;
}

} // namespace

int runEvernoteService(QApplication &application)
{
    QStringList args = application.arguments().mid(3);
    const QString command = application.arguments().value(3);
    args = args.mid(1);
    VFKEvernoteService::setEndpointBase(QUrl(qEnvironmentVariable("QUILLSPINNER_EVERNOTE_BASE")));
    QFile ca(qEnvironmentVariable("QUILLSPINNER_EXTRA_CA"));
    VFKEvernoteService::setExtraCaCertificates(ca.open(QIODevice::ReadOnly) ? ca.readAll() : QByteArray());
    // As a host does before the service is used.
    VFKEvernoteService::setSessionHostWithKeySecret(qEnvironmentVariable("QUILLSPINNER_EVERNOTE_CLIENT_ID"),
        qEnvironmentVariable("QUILLSPINNER_EVERNOTE_CLIENT_SECRET"));
    VFKEvernoteService::registerCompanions();
    const auto service = VFKService::initWithDefaultStorageKey<VFKEvernoteService>();

    if (command == QLatin1String("signin")) {
        service->promptAuthorization();
        if (!platform::MainQueue::runUntil([&] { return service->isAuthorized(); }, 120000))
            return report({{"event", "failed"}, {"error", "not signed in"}});
        return report({{"event", "signedin"}});
    }
    if (!service->isAuthorized())
        return report({{"event", "failed"}, {"error", "not signed in"}});

    QString failure;
    if (command == QLatin1String("list") && args.size() <= 2) {
        const auto folder = walk(service, args, nullptr, &failure);
        const auto source = folder ? listFolder(service, folder, &failure) : nullptr;
        if (!source)
            return report({{"event", "failed"}, {"error", failure}});
        QJsonArray items;
        for (int i = 0; i < source->numberOfDirectoryItems(); ++i)
            items.append(
                QJsonObject {{"title", source->itemTitleAtIndex(i)}, {"folder", source->itemIsFolderAtIndex(i)}});
        return report({{"event", "listed"}, {"items", items}});
    }
    const bool import = command == QLatin1String("import") && args.size() == 4;
    const bool exporting = command == QLatin1String("export") && (args.size() == 2 || args.size() == 3);
    if (!import && !exporting)
        return report({{"event", "failed"}, {"error", "unknown command " + command}});
    std::atomic<int> result {-1};
    const auto completion = [&result](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; };
    if (import) {
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(args.at(3)));
        const auto file = walk(service, args.mid(0, 3), nullptr, &failure);
        if (!file)
            return report({{"event", "failed"}, {"error", failure}});
        service->importFile(file, completion, {});
    } else {
        const auto folder = walk(service, args.mid(1), nullptr, &failure);
        if (!folder)
            return report({{"event", "failed"}, {"error", failure}});
        // As the export flow hands a document over: in the chosen folder, with the folder's object.
        auto document = VFKFileObject::initWithURL(QUrl::fromLocalFile(args.at(0)));
        document->setRemotePath(VFKAppendingPathComponent(folder->remotePath(), document->fileName()));
        document->setRemoteDataObject(folder->remoteDataObject());
        service->exportFile(document, completion, {});
    }
    service->transferQueue().waitUntilAllOperationsAreFinished();
    if (result.load() != 1)
        return report({{"event", "failed"}, {"error", command + " failed"}});
    return report({{"event", import ? "imported" : "exported"}});
}
