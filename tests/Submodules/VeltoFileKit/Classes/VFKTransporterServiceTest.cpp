/*
 * Tests the Transporter service from sign-in through listing to transfers, with a scripted device
 * in place of the real client. The fixture installs a session factory that records every device it
 * makes, so tests can script answers and look at the calls afterwards. Credentials are split: the
 * user name lives in the user defaults, the password in a test keychain. Time comes from a test
 * clock that the tests move by hand, which lets waits of many seconds pass quickly. Device calls
 * may arrive on other threads, so the fake guards its notes with a mutex, and results are awaited
 * while the main queue runs.
 */
#include "KitTestSupport.h"

#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/StorageDevice/StorageDeviceClient.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterOperations.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKTransporterLoginViewController.h"
#include "tests/Common/Library/LogLines.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using Session = platform::StorageDeviceSession;

namespace {

// Builds a successful registration. The token is a parameter because an empty one, though marked
// as success, must still not count as a sign-in.
Session::Registration accepted(const QString &authenticationToken)
{
    Session::Registration answer;
    answer.success = true;
    answer.applicationToken = QStringLiteral("app");
    answer.authenticationToken = authenticationToken;
    return answer;
}

// A device that answers as the test scripts it and notes what it was asked.
class FakeDeviceSession : public Session
{
public:
    void setConsoleOutput(bool on) override { consoleOutput = on; }
    Registration registerUser(
        const QString &key, const QString &, const QString &email, const QString &password) override
    {
        std::lock_guard lock(mutex);
        registrations << QStringList {key, email, password};
        return registration;
    }
    std::optional<QList<Entry>> listDirectory(const QString &path, std::optional<Error> *error) override
    {
        std::lock_guard lock(mutex);
        listedPaths << path;
        listTimes << platform::Clock::now();
        // Each listing uses up one scripted error code, and once the list is empty the entries are
        // returned. With {9, 5} the first call fails with 9, the second with 5, and a third would
        // succeed.
        if (!listingErrors.isEmpty()) {
            *error = Error {listingErrors.takeFirst(), QStringLiteral("busy")};
            return std::nullopt;
        }
        return entries;
    }
    bool uploadFile(const QString &local, const QString &remote, const std::atomic<bool> &abort,
        std::atomic<double> &progress) override
    {
        {
            // The lock covers only the note and ends before transfer(), which may block until the
            // test signals. Held any longer, it would stop every other device call, and a test
            // that wants to read the notes.
            std::lock_guard lock(mutex);
            uploads << QStringList {local, remote};
        }
        return transfer(abort, progress, QString());
    }
    bool downloadFile(const QString &remote, const QString &local, const std::atomic<bool> &abort,
        std::atomic<double> &progress) override
    {
        {
            std::lock_guard lock(mutex);
            downloads << remote;
        }
        return transfer(abort, progress, local);
    }
    void disconnect() override { ++disconnects; }

    // Writes 50 %, waits for the test, then writes the file and 100 %.
    bool transfer(const std::atomic<bool> &, std::atomic<double> &progress, const QString &local)
    {
        // Progress is in percent here, 0 to 100; the service reports it as a fraction, so 50
        // becomes 0.5.
        progress = 50;
        if (holdTransfers)
            release.wait();
        if (!local.isEmpty())
            vfktest::write(local, "from the device");
        progress = 100;
        return transfersSucceed;
    }

    // Guards the notes and the scripted errors. The two transfer switches are read without it, so
    // set them only while no transfer is running.
    std::mutex mutex;
    Registration registration;
    QList<QStringList> registrations;
    QList<int> listingErrors;
    QList<Entry> entries;
    QStringList listedPaths;
    QList<QDateTime> listTimes;
    QList<QStringList> uploads;
    QStringList downloads;
    std::atomic<int> disconnects {0};
    // Starts as true so that a later false proves the service turned the output off.
    std::atomic<bool> consoleOutput {true};
    bool holdTransfers = false;
    bool transfersSucceed = true;
    platform::Semaphore release;
};

class VFKTransporterServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFKService::resetForTesting();
        VFKTransporterService::resetForTesting();
        VFKTransporterService::registerCompanions();
        // Each new device gets a copy of the fixture's registration as it stands at that moment.
        // Set the answer before the call that makes the device; a later change reaches only
        // devices made after it. The list also keeps the devices alive, so their notes can be read
        // after the service has let go of them.
        platform::StorageDeviceSession::setFactoryForTesting([this] {
            auto made = std::make_shared<FakeDeviceSession>();
            made->registration = registration;
            sessions.push_back(made);
            return made;
        });
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
        // From here the clock stands still until a test advances it.
        platform::Clock::setNowForTesting(
            QDateTime(QDate(2026, 5, 4), QTime(10, 0), QTimeZone(QByteArrayLiteral("UTC"))));
    }
    void TearDown() override
    {
        platform::Clock::setNowForTesting(QDateTime());
        // The factory captures this fixture, so it must be gone before the fixture is destroyed.
        platform::StorageDeviceSession::setFactoryForTesting({});
        VFKTransporterService::resetForTesting();
        VFKFileObject::setImportDirectoryURL(QUrl());
        VFKService::resetForTesting();
    }

    // Moves the test clock on in small steps, letting the main queue run, until `condition` holds.
    static bool advanceUntil(const std::function<bool()> &condition)
    {
        // Measures real time, which the test clock does not affect, so a condition that never
        // comes true ends in false after a minute instead of hanging. Each round adds 100 ms of
        // test time, so a wait of 11 seconds takes about 110 rounds.
        QElapsedTimer real;
        real.start();
        while (!condition()) {
            if (real.elapsed() > 60000)
                return false;
            platform::Clock::advanceForTesting(100ms);
            platform::MainQueue::runUntil(condition, 1);
        }
        return true;
    }
    // Leaves behind what a successful sign-in would, without asking a device. Both parts are
    // needed: the defaults name the user, and that name finds the password in the keychain.
    static void storeCredentials(const QString &user, const QString &password)
    {
        platform::Keychain::shared().storePassword(QStringLiteral("Transporter"), user, password, nullptr);
        platform::UserDefaults::standardUserDefaults().setObject(user, VFKTransporterService::kDefaultsUsername);
    }
    static QString storedUser()
    {
        return platform::UserDefaults::standardUserDefaults().stringForKey(VFKTransporterService::kDefaultsUsername);
    }
    static std::optional<QString> storedPassword(const QString &user)
    {
        return platform::Keychain::shared().readPassword(QStringLiteral("Transporter"), user, nullptr);
    }
    // Signs in with a device that accepts, and answers that device.
    std::shared_ptr<FakeDeviceSession> signIn(const std::shared_ptr<VFKTransporterService> &service)
    {
        // The answer has to be set first, because validating makes a new device that copies it.
        // That device is therefore the last in the list.
        registration = accepted(QStringLiteral("auth"));
        EXPECT_TRUE(service->validateUsernamePassword(QStringLiteral("ann@example.com"), QStringLiteral("pw")));
        return sessions.back();
    }

    vfktest::ScopedKeychain m_keychain;
    QTemporaryDir m_imports;
    Session::Registration registration;
    std::vector<std::shared_ptr<FakeDeviceSession>> sessions;
};

} // namespace

TEST_F(VFKTransporterServiceTest, ShippedClientIsNotAvailableAndKeepsTheCredentials)
{
    // Without the test factory, make() gives the client that ships, whose calls fail with a
    // message.
    platform::StorageDeviceSession::setFactoryForTesting({});
    std::optional<Session::Error> error;
    EXPECT_FALSE(Session::make()->listDirectory(QStringLiteral("/"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QStringLiteral("not available on this system"));

    storeCredentials(QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    auto service = VFKService::initWithDefaultStorageKey<VFKTransporterService>();
    EXPECT_EQ(service->serviceName(), QStringLiteral("Transporter"));
    EXPECT_TRUE(service->supportsFolderSelecting());
    EXPECT_TRUE(service->serviceUsesDeterminateProgress());
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_FALSE(service->validateUsernamePassword(QStringLiteral("ann@example.com"), QStringLiteral("pw")));
    EXPECT_FALSE(VFKTransporterService::transporterSession());
    // A client that cannot work says nothing about the account, so both the user name and the
    // password must survive the failed attempts.
    EXPECT_EQ(storedUser(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(storedPassword(QStringLiteral("ann@example.com")), QStringLiteral("pw"));
}

TEST_F(VFKTransporterServiceTest, OnlyTheAccountsRefusalDeletesStoredCredentials)
{
    VFKTransporterService::setSessionHostWithKeyDisplayName(QStringLiteral("key-1"), QStringLiteral("Quill"));
    auto service = VFKService::initWithDefaultStorageKey<VFKTransporterService>();
    // Nothing stored: no question to the device.
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(sessions.empty());

    storeCredentials(QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    // A failure with an error code but without accountRejected: the device could not sign in, yet
    // did not refuse the account, so the password stays.
    registration = Session::Registration {};
    registration.errorCode = 3;
    EXPECT_FALSE(service->isAuthorized());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->registrations, QList<QStringList> {QStringList({"key-1", "ann@example.com", "pw"})});
    EXPECT_FALSE(sessions[0]->consoleOutput.load());
    EXPECT_FALSE(VFKTransporterService::transporterSession());
    EXPECT_EQ(storedPassword(QStringLiteral("ann@example.com")), QStringLiteral("pw"));

    // The earlier device keeps its old copy of the answer. The refusal is seen because
    // isAuthorized(), still without a session, makes another device.
    registration.accountRejected = true;
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(storedUser().isEmpty());
    EXPECT_FALSE(storedPassword(QStringLiteral("ann@example.com")));

    storeCredentials(QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    registration = accepted(QStringLiteral("auth"));
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_EQ(VFKTransporterService::transporterSession(), sessions.back());
    // A session answers at once.
    const std::size_t made = sessions.size();
    EXPECT_TRUE(service->isAuthorized());
    EXPECT_EQ(sessions.size(), made);
}

TEST_F(VFKTransporterServiceTest, ValidatingNeedsAnAuthenticationTokenAndSignOutForgetsAll)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKTransporterService>();
    // Success with an empty authentication token: the sign-in is turned down and nothing is
    // stored.
    registration = accepted(QString());
    EXPECT_FALSE(service->validateUsernamePassword(QStringLiteral("ann@example.com"), QStringLiteral("pw")));
    EXPECT_FALSE(VFKTransporterService::transporterSession());
    EXPECT_TRUE(storedUser().isEmpty());

    // A keychain that cannot store leaves the user name unstored, so no automatic sign-in follows.
    m_keychain.keychain->failStores = true;
    // The sign-in itself still succeeds here, as signIn() expects true; only storing the
    // credentials fails.
    signIn(service);
    EXPECT_TRUE(storedUser().isEmpty());
    m_keychain.keychain->failStores = false;

    const std::shared_ptr<FakeDeviceSession> device = signIn(service);
    EXPECT_EQ(VFKTransporterService::transporterSession(), device);
    EXPECT_EQ(storedUser(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(storedPassword(QStringLiteral("ann@example.com")), QStringLiteral("pw"));

    service->serviceLogout();
    EXPECT_TRUE(storedUser().isEmpty());
    EXPECT_FALSE(storedPassword(QStringLiteral("ann@example.com")));
    // The credentials are gone as soon as logout returns, but the session may end later, so the
    // test runs the main queue until it does.
    EXPECT_TRUE(platform::MainQueue::runUntil([] { return !VFKTransporterService::transporterSession(); }, 30000));
    EXPECT_EQ(device->disconnects.load(), 1);
    const std::size_t made = sessions.size();
    // With no stored user there is nothing to try, so no further device is made.
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_EQ(sessions.size(), made);
}

TEST_F(VFKTransporterServiceTest, ABusyDeviceIsAskedAgainElevenSecondsLater)
{
    // Codes 9 and 17 lead to another try, while 5 ends the listing at once. Eleven busy answers
    // use up all the tries: the first call and ten repeats, then failure. In {9, 5} the repeat
    // meets the other error, which makes two calls.
    const struct
    {
        const char *name;
        QList<int> errors;
        int calls;
        bool listed;
    } cases[] = {
        {"busy once", {17}, 2, true},
        {"busy throughout", QList<int>(11, 9), 11, false},
        {"busy then failed", {9, 5}, 2, false},
        {"other error", {5}, 1, false},
        {"answered", {}, 1, true},
    };
    auto service = VFKService::initWithDefaultStorageKey<VFKTransporterService>();
    const std::shared_ptr<FakeDeviceSession> device = signIn(service);
    // Deliberately out of order, with a hidden name, a folder and an entry that has only the
    // second flag set. The expected titles show the result: ".hidden" is dropped, "shared" counts
    // as a folder, and sorting ignores case and mixes folders with files.
    device->entries = {{QStringLiteral("b.txt")}, {QStringLiteral(".hidden")}, {QStringLiteral("Alpha"), true},
        {QStringLiteral("shared"), false, true}, {QStringLiteral("a.txt")}};
    for (const auto &c : cases) {
        {
            // All cases share one signed-in device, so its script and notes are cleared before
            // each.
            std::lock_guard lock(device->mutex);
            device->listingErrors = c.errors;
            device->listTimes.clear();
            device->listedPaths.clear();
        }
        auto recorder = std::make_shared<vfktest::RefreshRecorder>();
        const auto source = VFKCompanions::makeDataSource(QStringLiteral("VFKTransporterDataSource"));
        source->initWithRemoteFileObject(VFKFileObject::initWithRemotePath(QStringLiteral("/Docs"), true), {}, service);
        source->setDelegate(recorder);
        source->refreshDataSourceIsExpectedToBeRoot(false);
        // Waits for either outcome, so a wrong one shows up in the checks below and not as a
        // timeout.
        ASSERT_TRUE(advanceUntil([&] { return recorder->refreshed + recorder->failed > 0; })) << c.name;
        std::lock_guard lock(device->mutex);
        EXPECT_EQ(device->listTimes.size(), c.calls) << c.name;
        // Compares neighbouring calls in test time. Eleven calls have ten gaps, at least 110
        // seconds in all, which advanceUntil() steps through in far less real time.
        for (int i = 1; i < device->listTimes.size(); ++i)
            EXPECT_GE(device->listTimes[i - 1].msecsTo(device->listTimes[i]), 11000) << c.name << " call " << i;
        EXPECT_EQ(recorder->refreshed, c.listed ? 1 : 0) << c.name;
        EXPECT_EQ(recorder->failed, c.listed ? 0 : 1) << c.name;
        if (!c.listed)
            continue;
        QStringList titles;
        for (int i = 0; i < source->numberOfDirectoryItems(); ++i)
            titles << source->itemTitleAtIndex(i) + (source->itemIsFolderAtIndex(i) ? QStringLiteral("/") : QString());
        EXPECT_EQ(titles, QStringList({"a.txt", "Alpha/", "b.txt", "shared/"})) << c.name;
        EXPECT_EQ(device->listedPaths.value(0), QStringLiteral("/Docs")) << c.name;
    }
}

TEST_F(VFKTransporterServiceTest, TransfersReportTheLibrarysPercentAsAFraction)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKTransporterService>();
    const std::shared_ptr<FakeDeviceSession> device = signIn(service);
    device->holdTransfers = true;
    std::mutex mutex;
    QList<double> reported;
    // -1 means no answer yet, 0 failure and 1 success.
    std::atomic<int> result {-1};
    service->importFile(
        VFKFileObject::initWithRemotePath(QStringLiteral("/Docs/Notes.txt"), false),
        [&](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; },
        [&](std::shared_ptr<VFKFileObject>, double progress) {
            std::lock_guard lock(mutex);
            reported << progress;
        });
    ASSERT_TRUE(advanceUntil([&] {
        std::lock_guard lock(mutex);
        return reported.contains(0.5);
    }));
    // The device is still held at 50 %, so the import must not have finished.
    EXPECT_EQ(result.load(), -1);
    device->release.signal();
    ASSERT_TRUE(advanceUntil([&] { return result.load() >= 0; }));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(device->downloads, QStringList {QStringLiteral("/Docs/Notes.txt")});
    // The file lands in the import directory set in SetUp(), under the last part of its remote
    // path.
    EXPECT_EQ(vfktest::readAll(m_imports.filePath("Notes.txt")), QByteArray("from the device"));
    {
        // 0 until the library's thread has written; never another value.
        std::lock_guard lock(mutex);
        for (const double progress : reported)
            EXPECT_TRUE(progress == 0 || progress == 0.5 || progress == 1.0) << progress;
    }

    // An upload the device refuses fails.
    device->holdTransfers = false;
    device->transfersSucceed = false;
    QTemporaryDir local;
    vfktest::write(local.filePath("Out.txt"), "out");
    auto outgoing = VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath("Out.txt")));
    // An export needs both ends: the URL gives the local file, and this path is where the device
    // is told to put it.
    outgoing->setRemotePath(QStringLiteral("/Docs/Out.txt"));
    result = -1;
    service->exportFile(outgoing, [&](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; }, {});
    ASSERT_TRUE(advanceUntil([&] { return result.load() >= 0; }));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(device->uploads, QList<QStringList> {QStringList({local.filePath("Out.txt"), "/Docs/Out.txt"})});
}

TEST_F(VFKTransporterServiceTest, AnExportWithoutALocalFileFailsAtOnce)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKTransporterService>();
    const std::shared_ptr<FakeDeviceSession> device = signIn(service);
    std::atomic<int> result {-1};
    qstest::startCapturingLog();
    // This object has a remote path but no local file, so the export must fail before the device
    // is asked.
    service->exportFile(VFKFileObject::initWithRemotePath(QStringLiteral("/Docs/Out.txt"), false),
        [&](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; }, {});
    service->transferQueue().waitUntilAllOperationsAreFinished();
    qstest::stopCapturingLog();
    // The test has only waited for the transfer queue and has not run the main queue, so the
    // failure must be reported without its help.
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(qstest::takeLogLines(), QStringList {QStringLiteral("Error setting up export operation!")});
    EXPECT_TRUE(device->uploads.isEmpty());
}

TEST_F(VFKTransporterServiceTest, SignInThroughTheScreen)
{
    ui::testing::Session session;
    auto host = std::make_shared<ui::ViewController>();
    session.window().setRootViewController(host);
    auto service = VFKService::initWithDefaultStorageKey<VFKTransporterService>();
    service->setHostController(host);
    service->setUtiArray(std::nullopt);
    service->beginImport();
    ui::testing::pumpMainQueue();
    auto login = vfktest::presentedScreen<VFKTransporterLoginViewController>(*host);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->title(), QStringLiteral("Transporter Sign In"));
    ASSERT_EQ(login->tableView()->numberOfRows(0), 2);
    // Looks the cell up again on each call and gives null when the row is not an editable cell,
    // which the assertion below checks before the fields are used.
    const auto field = [&](int row) {
        auto *cell = dynamic_cast<WQEditableCell *>(login->tableView()->cellForRow(ui::IndexPath {0, row}));
        return cell ? cell->textField() : nullptr;
    };
    ASSERT_TRUE(field(0) && field(1));
    EXPECT_FALSE(field(0)->isSecureTextEntry());
    EXPECT_TRUE(field(1)->isSecureTextEntry());
    ui::testing::saveScreenshot(QStringLiteral("filekit-transporter-signin-tablet.png"));
    // Fills in both fields, then presses Return in each as a user would; Return in the password
    // field is what sends the form.
    const auto submit = [&](const QString &user, const QString &password) {
        field(0)->setText(user);
        field(1)->setText(password);
        field(0)->becomeFirstResponder();
        QTest::keyClick(field(0), Qt::Key_Return);
        field(1)->becomeFirstResponder();
        QTest::keyClick(field(1), Qt::Key_Return);
        ui::testing::pumpMainQueue();
    };
    // The alert may come some time after Return, so this runs the main queue until one has a
    // title, or gives up.
    const auto alertShows
        = [] { return platform::MainQueue::runUntil([] { return !ui::testing::topAlertTitle().isEmpty(); }, 30000); };

    // Either field empty: asked again, the device never asked.
    submit(QStringLiteral("ann@example.com"), QString());
    ASSERT_TRUE(alertShows());
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Password Required"));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    EXPECT_TRUE(sessions.empty());

    // Refused: the form stays, nothing stored.
    registration = Session::Registration {};
    submit(QStringLiteral("ann@example.com"), QStringLiteral("wrong"));
    ASSERT_TRUE(alertShows());
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Unauthorized"));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    // It must be the same screen object, not a new form put in its place.
    EXPECT_EQ(vfktest::presentedScreen<VFKTransporterLoginViewController>(*host), login);
    EXPECT_TRUE(storedUser().isEmpty());

    // Accepted: stored, and the browser takes the form's place.
    registration = accepted(QStringLiteral("auth"));
    submit(QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    // Both halves are needed: the form has to be gone and something else presented, since an empty
    // host would satisfy the first half alone. Each check also moves the interface's clock on by
    // half a second.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            ui::testing::advanceClock(0.5);
            return !vfktest::presentedScreen<VFKTransporterLoginViewController>(*host)
                && host->presentedViewController();
        },
        30000));
    EXPECT_EQ(storedUser(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(storedPassword(QStringLiteral("ann@example.com")), QStringLiteral("pw"));
    EXPECT_TRUE(service->isAuthorized());
}
