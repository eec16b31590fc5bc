// The Alfresco service of qs_files, signed in through the browser:
//   qs_files --service Alfresco signin              sign in through the browser
//   qs_files --service Alfresco list [NODE]         a folder's node identifier; without one the top (sites)
//   qs_files --service Alfresco import NODE DIR     a document's node identifier, into DIR
//   qs_files --service Alfresco export LOCAL NODE   into a folder's node identifier; a local copy whose name
//                                                   carries its node replaces that document's content with NODE "-"
//
// Each prints one JSON line ({"event": ...}). Test switches, read here only: QUILLSPINNER_ALFRESCO_CLIENT_ID and
// _CLIENT_SECRET (the host's API key and secret key), QUILLSPINNER_ALFRESCO_BASE (where the service answers),
// QUILLSPINNER_EXTRA_CA (a PEM file also trusted). Pages open through the desktop's browser.

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/Alfresco/AlfrescoNode.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"
#include "tests/tools/qs_files/ListingRecorder.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>

namespace {

constexpr int kWaitMilliseconds = 120000;

using qsfiles::fail;
using qsfiles::print;

// A node the command line names: only its identifier and kind are known; the service fetches the rest.
std::shared_ptr<VFKFileObject> remoteNode(const QString &identifier, bool folder)
{
    platform::AlfrescoNode node;
    node.identifier = identifier;
    node.isFolder = folder;
    node.isDocument = !folder;
    auto file = VFKFileObject::initWithRemotePath(identifier, folder);
    file->setRemoteDataObject(QVariant::fromValue(node));
    return file;
}

} // namespace

int runAlfrescoService(QApplication &application)
{
    QStringList args = application.arguments().mid(1);
    if (args.size() < 3)
        return fail(QStringLiteral("usage: qs_files --service Alfresco COMMAND [ARGS]"));
    const QString command = args.at(2);
    args = args.mid(3);
    VFKAlfrescoService::setAPIKeySecretKey(qEnvironmentVariable("QUILLSPINNER_ALFRESCO_CLIENT_ID"),
        qEnvironmentVariable("QUILLSPINNER_ALFRESCO_CLIENT_SECRET"));
    if (!VFKAlfrescoService::setEndpointBase(QUrl(qEnvironmentVariable("QUILLSPINNER_ALFRESCO_BASE"))))
        return fail(QStringLiteral("endpoint refused"));
    QFile extraCa(qEnvironmentVariable("QUILLSPINNER_EXTRA_CA"));
    if (extraCa.open(QIODevice::ReadOnly))
        VFKAlfrescoService::setExtraCaCertificates(extraCa.readAll());
    VFKAlfrescoService::registerCompanions();
    const auto service = VFKService::initWithDefaultStorageKey<VFKAlfrescoService>();

    if (command == QLatin1String("signin")) {
        service->promptAuthorization();
        if (!platform::MainQueue::runUntil([&] { return bool(service->session()); }, kWaitMilliseconds))
            return fail(QStringLiteral("not signed in"));
        print({{"event", "signedin"}});
        return 0;
    }
    // Later commands connect from the keychain; the operations sign in again only when that fails.
    if (!service->oauthData())
        return fail(QStringLiteral("not signed in"));

    if (command == QLatin1String("list") && args.size() <= 1) {
        auto source = std::make_shared<VFKAlfrescoDataSource>();
        auto recorder = std::make_shared<ListingRecorder>();
        source->initWithRemoteFileObject(args.isEmpty() ? VFKFileObject::initWithRemotePath(QStringLiteral("/"), true)
                                                        : remoteNode(args.at(0), true),
            {}, service);
        service->serviceConfigureDataSource(*source);
        source->setDelegate(recorder);
        source->refreshDataSourceIsExpectedToBeRoot(args.isEmpty());
        platform::MainQueue::runUntil([&] { return recorder->refreshed || recorder->failed; }, kWaitMilliseconds);
        if (!recorder->refreshed)
            return fail(QStringLiteral("listing failed"));
        QJsonArray items;
        for (int i = 0; i < source->numberOfDirectoryItems(); ++i) {
            const QVariant object = source->fileObjectAtIndex(i)->remoteDataObject();
            items.append(
                QJsonObject {{"title", source->itemTitleAtIndex(i)}, {"folder", source->itemIsFolderAtIndex(i)},
                    {"node", object.value<platform::AlfrescoNode>().identifier}});
        }
        print({{"event", "listed"}, {"items", items}});
        return 0;
    }
    if ((command == QLatin1String("import") || command == QLatin1String("export")) && args.size() == 2) {
        std::atomic<int> result {-1};
        const auto completion = [&result](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; };
        if (command == QLatin1String("import")) {
            VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(args.at(1)));
            // The operation fetches the rest of a node it knows only by identifier.
            service->importFile(remoteNode(args.at(0), false), completion, {});
        } else {
            auto file = VFKFileObject::initWithURL(QUrl::fromLocalFile(args.at(0)));
            if (args.at(1) != QLatin1String("-"))
                file->setRemoteDataObject(remoteNode(args.at(1), true)->remoteDataObject());
            service->exportFile(file, completion, {});
        }
        platform::MainQueue::runUntil([&] { return result.load() >= 0; }, kWaitMilliseconds);
        service->transferQueue().waitUntilAllOperationsAreFinished();
        if (result.load() != 1)
            return fail(command + QStringLiteral(" failed"));
        print({{"event", command == QLatin1String("import") ? "imported" : "exported"}});
        return 0;
    }
    return fail(QStringLiteral("unknown command ") + command);
}
