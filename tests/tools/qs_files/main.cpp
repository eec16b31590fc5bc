// Drives the file-services kit's screens from the command line, offscreen and on the real clock:
//   qs_files --service NAME signin ADDRESS USER PASSWORD | list PATH | import PATH | export FILE FOLDER | signout
// PATH is the row titles from the top folder, joined by "/". One JSON object per line on standard output; exit 0
// on success, 1 otherwise.

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKLoginFormViewController.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQEditableCell.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

constexpr int kWaitMilliseconds = 60000;

void print(const QJsonObject &line)
{
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Driver
{
public:
    Driver(const QString &serviceName)
    {
        m_session.emplace();
        // The session fixes the clock for tests; servers and time-outs here run on the real one.
        platform::Clock::setNowForTesting(QDateTime());
        m_host = std::make_shared<ui::ViewController>();
        m_session->window().setRootViewController(m_host);
        VFKRegisterKitServices();
        m_service = VFKCompanions::makeService(QStringLiteral("VFK%1Service").arg(serviceName));
        if (m_service) {
            m_service->setUpWithDefaultStorageKey();
            m_service->setHostController(m_host);
            m_service->setUtiArray(std::nullopt);
        }
    }
    ~Driver()
    {
        m_service.reset();
        m_session.reset();
    }

    bool hasService() const { return bool(m_service); }

    bool signIn(const QString &address, const QString &user, const QString &password)
    {
        m_service->setOperationMode(VFKService::Import);
        m_service->promptAuthorization();
        ui::testing::pumpMainQueue();
        auto *login = signInScreen();
        if (!login)
            return false;
        const QStringList values {address, user, password};
        for (int row = 0; row < 3; ++row) {
            auto *cell = dynamic_cast<WQEditableCell *>(login->tableView()->cellForRow(ui::IndexPath {0, row}));
            if (!cell)
                return false;
            cell->textField()->setText(values[row]);
        }
        auto *field = dynamic_cast<WQEditableCell *>(login->tableView()->cellForRow(ui::IndexPath {0, 2}))->textField();
        field->becomeFirstResponder();
        QTest::keyClick(field, Qt::Key_Return);
        // Signed in once the form has gone; an alert means it stays.
        if (!waitFor([&] { return !signInScreen(); }))
            return false;
        // The sign-in goes on into the browser, which lists its top folder on a worker: the driver waits for that
        // listing, so that it does not run on while the process exits. Its outcome is not the sign-in's.
        platform::MainQueue::runUntil(
            [&] { return loaded(browserTop()) || signInScreen() || !ui::testing::topAlertButtons().isEmpty(); },
            kWaitMilliseconds);
        return true;
    }

    // The rows of the folder at `path`, in the data source's order.
    bool list(const QStringList &path)
    {
        VFKRemoteDirectoryViewController *screen = openFolder(VFKService::Import, path);
        if (!screen)
            return false;
        const std::shared_ptr<VFKDataSource> source = screen->dataSource();
        for (int i = 0; i < source->numberOfDirectoryItems(); ++i) {
            const std::shared_ptr<VFKFileObject> item = source->fileObjectAtIndex(i);
            print({{"name", source->itemTitleAtIndex(i)},
                {"path",
                    !item                              ? QString()
                        : item->remotePath().isEmpty() ? item->filePathURL().toLocalFile()
                                                       : item->remotePath()},
                {"directory", source->itemIsFolderAtIndex(i)}});
        }
        return true;
    }

    bool import(QStringList path)
    {
        if (path.isEmpty())
            return false;
        const QString name = path.takeLast();
        VFKRemoteDirectoryViewController *screen = openFolder(VFKService::Import, path);
        if (!screen)
            return false;
        QString imported;
        const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
            VFKService::kFileFinishedImportingNotification, [&imported](const platform::Notification &notification) {
                const auto file = notification.object.value<std::shared_ptr<VFKFileObject>>();
                imported = file ? file->localImportURL().toLocalFile() : QString();
            });
        const bool ok
            = ui::testing::tapRowTitled(*screen->tableView(), name) && waitFor([&] { return !imported.isEmpty(); });
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        if (ok)
            print({{"event", "imported"}, {"path", imported}});
        return ok;
    }

    bool exportFile(const QString &file, const QStringList &folder)
    {
        m_service->setDocumentsArray(
            {VFKFileObject::initWithURL(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()))});
        VFKRemoteDirectoryViewController *screen = openFolder(VFKService::Export, folder);
        if (!screen)
            return false;
        bool exported = false;
        const auto observer
            = platform::NotificationCenter::defaultCenter().addObserver(VFKService::kFileFinishedExportingNotification,
                [&exported](const platform::Notification &) { exported = true; });
        screen->exportToFolder();
        const bool ok = waitFor([&] { return exported; });
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        if (ok)
            print({{"event", "exported"}});
        return ok;
    }

    bool signOut()
    {
        m_service->serviceLogout();
        ui::testing::pumpMainQueue();
        return true;
    }

    // Runs the application until the service's operations have ended. An operation still running at exit meets
    // objects the exit has already destroyed; the application keeps answering the keychain calls they make on it.
    void settle()
    {
        if (!m_service)
            return;
        platform::MainQueue::runUntil(
            [&] {
                return m_service->metadataQueue().operationCount() == 0
                    && m_service->transferQueue().operationCount() == 0;
            },
            kWaitMilliseconds);
    }

private:
    VFKLoginFormViewController *signInScreen() const
    {
        auto *navigation = dynamic_cast<ui::NavigationController *>(m_host->presentedViewController());
        return navigation && !navigation->viewControllers().isEmpty()
            ? dynamic_cast<VFKLoginFormViewController *>(navigation->viewControllers().first().get())
            : nullptr;
    }
    VFKRemoteDirectoryViewController *browserTop() const
    {
        auto *navigation = dynamic_cast<ui::NavigationController *>(m_host->presentedViewController());
        return navigation ? dynamic_cast<VFKRemoteDirectoryViewController *>(navigation->topViewController()) : nullptr;
    }
    static bool loaded(VFKRemoteDirectoryViewController *screen)
    {
        return screen && screen->isViewLoaded() && !(screen->activityView() && screen->activityView()->isAnimating());
    }

    // Starts the flow and taps down `path`: the browser showing its last folder, loaded; none when the sign-in
    // screen comes instead, a folder is missing or its listing fails.
    VFKRemoteDirectoryViewController *openFolder(unsigned mode, const QStringList &path)
    {
        // The flow starts afresh at the top folder.
        m_service->setRemoteDataObjectsArray(std::nullopt);
        m_service->setBaseRemoteFileObject(nullptr);
        if (mode == VFKService::Import)
            m_service->beginImport();
        else
            m_service->beginExport();
        ui::testing::pumpMainQueue();
        if (signInScreen() || !waitFor([&] { return loaded(browserTop()); }))
            return nullptr;
        for (const QString &title : path) {
            VFKRemoteDirectoryViewController *current = browserTop();
            if (!ui::testing::tapRowTitled(*current->tableView(), title))
                return nullptr;
            if (!waitFor([&] { return browserTop() != current && loaded(browserTop()); }))
                return nullptr;
        }
        return browserTop();
    }

    // Runs the application until `condition` holds; every alert on the way is printed and answered with its first
    // button, and ends the wait as a failure.
    bool waitFor(const std::function<bool()> &condition)
    {
        bool alerted = false;
        platform::MainQueue::runUntil(
            [&] {
                const QString title = ui::testing::topAlertTitle();
                const QStringList buttons = ui::testing::topAlertButtons();
                if (!buttons.isEmpty()) {
                    print({{"event", "alert"}, {"title", title}, {"message", alertMessage()}});
                    ui::testing::answerAlert(buttons.first());
                    alerted = true;
                    return true;
                }
                return condition();
            },
            kWaitMilliseconds);
        return !alerted && condition();
    }
    static QString alertMessage()
    {
        const QList<ui::AlertController *> alerts = ui::AlertController::presentedAlerts();
        return alerts.isEmpty() ? QString() : alerts.last()->message();
    }

    std::optional<ui::testing::Session> m_session;
    std::shared_ptr<ui::ViewController> m_host;
    std::shared_ptr<VFKService> m_service;
};

} // namespace

int runCloudService(QApplication &application);
int runEvernoteService(QApplication &application);
int runAlfrescoService(QApplication &application);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The cloud services sign in through the browser and take their own commands.
    if (args.size() >= 2 && args[0] == QLatin1String("--service") && args[1] == QLatin1String("Alfresco"))
        return runAlfrescoService(app);
    if (args.size() >= 2 && args[0] == QLatin1String("--service")
        && (args[1] == QLatin1String("Dropbox") || args[1] == QLatin1String("Google")))
        return runCloudService(app);
    if (args.size() >= 3 && args[0] == QLatin1String("--service") && args[1] == QLatin1String("Evernote"))
        return runEvernoteService(app);
    if (args.size() < 3 || args[0] != QLatin1String("--service")) {
        std::fputs(
            "usage: qs_files --service NAME signin ADDRESS USER PASSWORD | list PATH | import PATH | export FILE "
            "FOLDER | signout\n",
            stderr);
        return 1;
    }
    const QString service = args[1];
    const QString command = args[2];
    args = args.mid(3);
    const auto path = [](const QString &joined) { return joined.split(QLatin1Char('/'), Qt::SkipEmptyParts); };

    // The kit's import directory is fixed for the driver.
    const QString imports = platform::HomeDirectory::filePath(QStringLiteral("Imports"));
    QDir().mkpath(imports);
    VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(imports));

    bool ok = false;
    auto driver = std::make_unique<Driver>(service);
    {
        if (!driver->hasService()) {
            std::fprintf(stderr, "qs_files: no service %s\n", qPrintable(service));
        } else if (command == QLatin1String("signin") && args.size() == 3) {
            ok = driver->signIn(args[0], args[1], args[2]);
        } else if (command == QLatin1String("list") && args.size() <= 1) {
            ok = driver->list(path(args.value(0)));
        } else if (command == QLatin1String("import") && args.size() == 1) {
            ok = driver->import(path(args[0]));
        } else if (command == QLatin1String("export") && (args.size() == 1 || args.size() == 2)) {
            ok = driver->exportFile(args[0], path(args.value(1)));
        } else if (command == QLatin1String("signout") && args.isEmpty()) {
            ok = driver->signOut();
        } else {
            std::fprintf(stderr, "qs_files: bad command %s\n", qPrintable(command));
        }
        driver->settle();
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
