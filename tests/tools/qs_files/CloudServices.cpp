// Runs the file-services kit's cloud services from a terminal, as a host would: for the tests and for developers.
//
// The cloud services of qs_files, which signs in to them through the browser:
//   qs_files --service Dropbox|Google signin           sign in through the browser
//   qs_files --service Dropbox|Google list [FOLDER]    a Dropbox path, or a Drive folder identifier ("root")
//   qs_files --service Dropbox|Google import FILE DIR  a Dropbox path or a Drive file identifier, into DIR
//   qs_files --service Dropbox|Google export LOCAL TO  into a Dropbox path, or a Drive folder identifier
//
// Each prints one JSON line ({"event": ...}). Test switches, read here only: QUILLSPINNER_<SERVICE>_CLIENT_ID and
// _CLIENT_SECRET (the host's keys), QUILLSPINNER_DROPBOX_BASE and QUILLSPINNER_GOOGLE_BASE (where the service
// answers), QUILLSPINNER_EXTRA_CA (a PEM file also trusted). Pages open through the desktop's browser.

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Google/GoogleAuthorization.h"
#include "Platform/Services/Google/GoogleDriveClient.h"
#include "Platform/Services/Google/GoogleDriveFile.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleService.h"
#include "tests/tools/qs_files/ListingRecorder.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>
#include <optional>

namespace {

using qsfiles::fail;
using qsfiles::print;

QByteArray extraCa()
{
    QFile file(qEnvironmentVariable("QUILLSPINNER_EXTRA_CA"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file object of a remote item: a Dropbox path, or a Drive identifier as its record.
std::shared_ptr<VFKFileObject> remoteItem(bool google, const QString &name, bool folder)
{
    if (!google)
        return VFKFileObject::initWithRemotePath(name, folder);
    auto item = VFKFileObject::initWithRemotePath(name, folder);
    platform::GoogleDriveFile record;
    record.identifier = name;
    item->setRemoteDataObject(QVariant::fromValue(record));
    return item;
}

} // namespace

int runCloudService(QApplication &application)
{
    QStringList args = application.arguments().mid(1);
    if (args.size() < 3 || args.at(0) != QLatin1String("--service"))
        return fail(QStringLiteral("usage: qs_files --service Dropbox|Google COMMAND [ARGS]"));
    const bool google = args.at(1) == QLatin1String("Google");
    if (!google && args.at(1) != QLatin1String("Dropbox"))
        return fail(QStringLiteral("unknown service ") + args.at(1));
    const QString command = args.at(2);
    args = args.mid(3);
    const QString prefix = google ? QStringLiteral("QUILLSPINNER_GOOGLE_") : QStringLiteral("QUILLSPINNER_DROPBOX_");
    const QString clientId = qEnvironmentVariable(qPrintable(prefix + QStringLiteral("CLIENT_ID")));
    const QString secret = qEnvironmentVariable(qPrintable(prefix + QStringLiteral("CLIENT_SECRET")));
    const QUrl base(qEnvironmentVariable(qPrintable(prefix + QStringLiteral("BASE"))));

    std::shared_ptr<VFKService> service;
    if (google) {
        VFKGoogleService::setClientIDClientSecret(clientId, secret);
        VFKGoogleService::setEndpointBase(base);
        VFKGoogleService::setExtraCaCertificates(extraCa());
        service = VFKService::initWithDefaultStorageKey<VFKGoogleService>();
    } else {
        // As the application does at launch.
        auto session = std::make_shared<platform::DropboxSession>(clientId, secret, QStringLiteral("dropbox"));
        if (!base.isEmpty() && !session->setEndpointBase(base))
            return fail(QStringLiteral("endpoint refused"));
        session->setExtraCaCertificates(extraCa());
        platform::DropboxSession::setSharedSession(session);
        service = VFKService::initWithDefaultStorageKey<VFKDropboxService>();
    }
    // As the sync screen does: settings packages show as files.
    service->setPackageExtensionsArray({QStringLiteral("quillspinnersettings")});

    if (command == QLatin1String("signin")) {
        // Google's sign-in screen waits on a host screen while the browser signs in.
        std::optional<ui::testing::Session> session;
        if (google) {
            session.emplace();
            // The session fixes the clock for tests; servers and the screen's timers here run on the real one.
            platform::Clock::setNowForTesting(QDateTime());
            auto host = std::make_shared<ui::ViewController>();
            session->window().setRootViewController(host);
            service->setHostController(host);
        }
        // The Dropbox link comes back as its callback URL, which the kit hands to the application's URL handler:
        // here, with no handler, straight to canHandleOpenURL: as the shell would.
        service->promptAuthorization();
        if (!platform::MainQueue::runUntil([&] { return service->isAuthorized(); }, 120000))
            return fail(QStringLiteral("not signed in"));
        QJsonObject event {{"event", "signedin"}};
        if (!google)
            event.insert("uid", VFKDropboxService::currentUserID());
        print(event);
        return 0;
    }
    if (!service->isAuthorized())
        return fail(QStringLiteral("not signed in"));

    if (command == QLatin1String("list")) {
        const QString folder = args.value(0, google ? QStringLiteral("root") : QStringLiteral("/"));
        auto source
            = VFKCompanions::makeDataSource(VFKCompanions::dataSourceClassName(service->serviceBaseClassname()));
        auto recorder = std::make_shared<ListingRecorder>();
        source->initWithRemoteFileObject(remoteItem(google, folder, true), {}, service);
        service->serviceConfigureDataSource(*source);
        source->setDelegate(recorder);
        source->refreshDataSourceIsExpectedToBeRoot(folder == QLatin1String("/") || folder == QLatin1String("root"));
        platform::MainQueue::runUntil([&] { return recorder->refreshed || recorder->failed; }, 120000);
        if (!recorder->refreshed)
            return fail(recorder->failure());
        QJsonArray items;
        for (int i = 0; i < source->numberOfDirectoryItems(); ++i)
            items.append(
                QJsonObject {{"title", source->itemTitleAtIndex(i)}, {"folder", source->itemIsFolderAtIndex(i)}});
        print({{"event", "listed"}, {"items", items}});
        return 0;
    }
    if ((command == QLatin1String("import") || command == QLatin1String("export")) && args.size() == 2) {
        std::atomic<int> result {-1};
        const auto completion = [&result](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; };
        if (command == QLatin1String("import")) {
            VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(args.at(1)));
            std::shared_ptr<VFKFileObject> file = remoteItem(google, args.at(0), false);
            if (google) {
                // The record, as a listing would have given it.
                platform::GoogleDriveClient client(std::static_pointer_cast<VFKGoogleService>(service)->driveService());
                bool read = false;
                client.getFile(args.at(0), [&](const platform::GoogleDriveFile &record, const platform::Error &) {
                    file->setRemoteDataObject(QVariant::fromValue(record));
                    read = true;
                });
                platform::MainQueue::runUntil([&] { return read; }, 120000);
            }
            service->importFile(file, completion, {});
        } else {
            auto file = VFKFileObject::initWithURL(QUrl::fromLocalFile(args.at(0)));
            if (google)
                file->setRemoteDataObject(remoteItem(true, args.at(1), true)->remoteDataObject());
            else
                file->setRemotePath(args.at(1));
            service->exportFile(file, completion, {});
        }
        service->transferQueue().waitUntilAllOperationsAreFinished();
        if (result.load() != 1)
            return fail(command + QStringLiteral(" failed"));
        print({{"event", command == QLatin1String("import") ? "imported" : "exported"}});
        return 0;
    }
    return fail(QStringLiteral("unknown command ") + command);
}
