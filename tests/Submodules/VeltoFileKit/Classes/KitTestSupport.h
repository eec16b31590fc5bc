#pragma once

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKLoginFormViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQEditableCell.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <list>
#include <memory>

namespace vfktest {

// Records what a data source reports.
class RefreshRecorder : public VFKDataSourceDelegate
{
public:
    void dataSourceDidRefresh(VFKDataSource &) override { ++refreshed; }
    void dataSourceFailedUpdateWithError(VFKDataSource &, const platform::Error &) override { ++failed; }
    int refreshed = 0;
    int failed = 0;
};

// A data source's titles in its order, folders ending in "/".
inline QStringList titlesOf(const VFKDataSource &source)
{
    QStringList titles;
    for (int i = 0; i < source.numberOfDirectoryItems(); ++i)
        titles << source.itemTitleAtIndex(i) + (source.itemIsFolderAtIndex(i) ? QStringLiteral("/") : QString());
    return titles;
}

// Lists a folder with a data source of the service and waits for its report: the titles, or none when it failed.
inline std::optional<QStringList> listFolder(
    const std::shared_ptr<VFKService> &service, const std::shared_ptr<VFKDataSource> &source, const QString &path)
{
    auto recorder = std::make_shared<RefreshRecorder>();
    source->initWithRemoteFileObject(VFKFileObject::initWithRemotePath(path, true), {}, service);
    source->setDelegate(recorder);
    source->refreshDataSourceIsExpectedToBeRoot(path == QLatin1String("/"));
    platform::MainQueue::runUntil([&] { return recorder->refreshed + recorder->failed > 0; }, 30000);
    if (recorder->refreshed != 1)
        return std::nullopt;
    QStringList titles;
    for (int i = 0; i < source->numberOfDirectoryItems(); ++i)
        titles << source->itemTitleAtIndex(i) + (source->itemIsFolderAtIndex(i) ? QStringLiteral("/") : QString());
    return titles;
}

// Runs one transfer operation of the service to its end: its reported result.
inline bool runTransfer(const std::shared_ptr<VFKService> &service, bool import, std::shared_ptr<VFKFileObject> file)
{
    std::atomic<int> result {-1};
    const auto completion = [&result](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; };
    if (import) {
        service->importFile(std::move(file), completion, {});
    } else {
        service->exportFile(std::move(file), completion, {});
    }
    service->transferQueue().waitUntilAllOperationsAreFinished();
    return result.load() == 1;
}

// An in-memory keychain for the test's life.
class ScopedKeychain
{
public:
    ScopedKeychain()
        : keychain(std::make_shared<platform::InMemoryKeychain>())
    {
        platform::Keychain::setSharedForTesting(keychain);
    }
    ~ScopedKeychain() { platform::Keychain::setSharedForTesting(nullptr); }
    std::shared_ptr<platform::InMemoryKeychain> keychain;
};

// Signs the service in through its browser sign-in, the pages fetched by curl as a browser would follow them: whether
// it ends authorised.
// Sign-in pages opened by curl, which follows them as a browser whose user agrees at once would.
inline platform::OAuthSignIn::PageOpener curlPageOpener(std::list<qstest::Program> &browsers)
{
    return [&browsers](const QUrl &page) {
        browsers.emplace_back();
        browsers.back().start(QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-L"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                page.toString(QUrl::FullyEncoded)});
    };
}

inline bool signInWithBrowser(VFKService &service)
{
    std::list<qstest::Program> browsers;
    platform::OAuthSignIn::setPageOpenerForTesting(curlPageOpener(browsers));
    service.promptAuthorization();
    platform::MainQueue::runUntil([&service] { return service.isAuthorized(); }, 30000);
    platform::OAuthSignIn::setPageOpenerForTesting({});
    return service.isAuthorized();
}

// Whether a file under `folder`, hidden ones too, holds `secret`.
inline bool anyFileHolds(const QString &folder, const QByteArray &secret)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            return true;
    }
    return false;
}

// gnome-keyring's Secret Service on the bus at `bus`, its files in `home`, unlocked with an empty password.
inline bool startKeyring(qstest::Program &daemon, const QString &bus, const QString &home)
{
    if (!daemon.start(QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus, QStringLiteral("HOME=") + home,
                QStringLiteral("XDG_DATA_HOME=") + home},
            false))
        return false;
    // The keyring's unlock password, on standard input.
    (void)!::write(daemon.inputFd(), "\n", 1);
    daemon.closeInput();
    return true;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The sign-in screen a service presented on the host, once it shows.
template<class Screen> std::shared_ptr<Screen> presentedScreen(ui::ViewController &host)
{
    auto *navigation = dynamic_cast<ui::NavigationController *>(host.presentedViewController());
    if (!navigation || navigation->viewControllers().isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<Screen>(navigation->viewControllers().first());
}

// Types the values into the form's fields and presses Return in the password field.
inline void fillForm(VFKLoginFormViewController &login, const QStringList &values)
{
    for (int row = 0; row < 3; ++row) {
        auto *cell = dynamic_cast<WQEditableCell *>(login.tableView()->cellForRow(ui::IndexPath {0, row}));
        ASSERT_TRUE(cell);
        cell->textField()->setText(values.value(row));
    }
    auto *password = dynamic_cast<WQEditableCell *>(login.tableView()->cellForRow(ui::IndexPath {0, 2}));
    password->textField()->becomeFirstResponder();
    QTest::keyClick(password->textField(), Qt::Key_Return);
    platform::MainQueue::runUntil([] { return false; }, 0);
}

} // namespace vfktest
