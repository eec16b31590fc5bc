// Two processes fetch the library: the real application serves "fetch" on the general pasteboard, and an
// application on the SDK (sdk_host) copies it into its own home, gives the user's items back and expands from the
// copy. Answers nobody asked for, and text on the pasteboard that is no library, change nothing.

#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/Services/System/UrlOpener.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PrivateSessionBus.h"
#include "tests/tools/RunningQstouch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using platform::Pasteboard;

const QString kQstouch = qstest::programPath(QStringLiteral("qstouch"));
const QString kSdkHost = qstest::programPath(QStringLiteral("sdk_host"));
const QString kRecorder = qstest::programPath(QStringLiteral("url_recorder"));
const QString kLeakSuppressions
    = QStringLiteral("LSAN_OPTIONS=suppressions=") + qstest::sourcePath(QStringLiteral("tests/lsan-desktop.supp"));
const QString kSettingsType = QStringLiteral("com.veltoworks.qstouch.settings");
const QString kSettingsUpdatedType = QStringLiteral("com.veltoworks.qstouch.settings-updated");

// Every file under `folder` with its contents.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(it.filePath(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

QList<Pasteboard::Item> userItems()
{
    QList<Pasteboard::Item> items;
    for (const char *text : {"first of mine", "second & mine", "third \"mine\""})
        items.append({{Pasteboard::PlainTextType, QString::fromUtf8(text)}});
    return items;
}

// The user's items, then a library's two as the application appends them, its text `text`.
QList<Pasteboard::Item> userItemsAndLibrary(const QByteArray &text)
{
    return userItems()
        + QList<Pasteboard::Item> {
            {{kSettingsUpdatedType,
                platform::KeyedArchiver::archivedDataWithRootObject(QVariant(QDateTime::currentDateTimeUtc()))}},
            {{kSettingsType, text}}};
}

class SdkFetchEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isValid() && appHome.isValid() && hostHome.isValid() && scratch.isValid());
        // The host is a registered handler of its schemes, as an installed one is; a URL that reaches the recorder
        // went past the running host.
        ASSERT_EQ(
            desktop.install(QStringLiteral("sdkhost.desktop"),
                "[Desktop Entry]\nType=Application\nName=SDK Host\nExec=" + kRecorder.toUtf8() + " "
                    + scratch.filePath(QStringLiteral("strays.txt")).toUtf8() + " %u\n",
                {QStringLiteral("x-scheme-handler/sdkhost-snippets"), QStringLiteral("x-scheme-handler/sdkhost-fill")}),
            QString());
        const QString written = qstest::writeLibrary(
            qspeer::packageUnder(appHome.path()), scratch.filePath(QStringLiteral("writer")), 1, 2);
        ASSERT_TRUE(written.isEmpty()) << written.toStdString();
        ASSERT_TRUE(Pasteboard::general().setItems(userItems()));

        busAddress = bus.start();
        ASSERT_FALSE(busAddress.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
        // Each in its own home (a program's environment cannot replace the test's own: set it here).
        {
            const qstest::ScopedEnvironment home({{"QUILLSPINNER_HOME", appHome.path().toUtf8()}});
            const QString started = qstest::startListeningInstance(app, kQstouch, busAddress, {kLeakSuppressions});
            ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        }
        const QString hostStarted = qstest::startSdkHost(
            host, kSdkHost, {QStringLiteral("--session")}, hostHome.path(), busAddress, {kLeakSuppressions});
        ASSERT_TRUE(hostStarted.isEmpty()) << hostStarted.toStdString();
    }
    void TearDown() override
    {
        host.closeInput();
        EXPECT_EQ(host.wait(), 0);
        if (app.sendSignal(SIGTERM)) {
            EXPECT_EQ(app.wait(), 0);
        }
        EXPECT_FALSE(QFile::exists(scratch.filePath(QStringLiteral("strays.txt"))));
    }

    // The host's next JSON line that has `key`, pumping this process's events meanwhile (a listener of the test's
    // own answers on them); empty when none came in time.
    QJsonObject hostLine(const QString &key, int timeoutMs = 30000)
    {
        return qstest::jsonLineWith(
            host, key, timeoutMs, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
    }
    QJsonObject command(const QByteArray &line, const QString &key)
    {
        return qstest::jsonCommand(
            host, line, key, 30000, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
    }
    QString typed(const QString &text)
    {
        return command("type " + text.toUtf8(), QStringLiteral("view"))["view"].toString();
    }

    // What an answer must leave alone: the host's files (its copy among them), its library, the pasteboards.
    struct Snapshot
    {
        QMap<QString, QByteArray> hostFiles;
        QJsonObject status;
        QByteArray general;
        QMap<QString, QByteArray> named;
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot snapshot()
    {
        // The named pasteboards live beside the general one.
        const QString pasteboards = QFileInfo(Pasteboard::general().folderPath()).path();
        QFile general(Pasteboard::general().folderPath() + QStringLiteral("/items.plist"));
        return {tree(hostHome.path()), command("status", QStringLiteral("loaded")),
            general.open(QIODevice::ReadOnly) ? general.readAll() : QByteArray(),
            tree(pasteboards + QStringLiteral("/named"))};
    }

    qstest::DesktopSession desktop;
    QTemporaryDir appHome;
    QTemporaryDir hostHome;
    QTemporaryDir scratch;
    qstest::PrivateSessionBus bus;
    QString busAddress;
    qstest::Program app;
    qstest::Program host;
};

TEST_F(SdkFetchEndToEndTest, TheHostCopiesTheLibraryKeepsTheUsersItemsAndIgnoresWhatNobodyAskedFor)
{
    ASSERT_EQ(command("fetch", QStringLiteral("fetch"))["fetch"], true);
    const QJsonObject answer = hostLine(QStringLiteral("url"));
    const QUrl answerURL(answer["url"].toString());
    ASSERT_EQ(answerURL.scheme(), QStringLiteral("sdkhost-snippets")) << answer["url"].toString().toStdString();
    EXPECT_EQ(answerURL.path(), QStringLiteral("/QuillspinnerSettings"));
    EXPECT_EQ(QUrlQuery(answerURL).queryItemValue(QStringLiteral("settingsPBindex")), QStringLiteral("3"));
    EXPECT_EQ(answer["handled"], true);
    EXPECT_EQ(answer["error"], 0);
    EXPECT_EQ(answer["cancelled"], false);
    // Items 3 and 4 were the library: the user's three are all that is left.
    EXPECT_EQ(Pasteboard::general().items(), userItems());
    const QString expanded = typed(QStringLiteral("say g0s1 "));
    EXPECT_TRUE(expanded.contains(QStringLiteral("snippet 1 of group 0"))) << expanded.toStdString();
    const Snapshot copied = snapshot();
    EXPECT_EQ(copied.status["shared"], true);
    EXPECT_EQ(copied.status["snippets"], 2);

    // A library planted on the pasteboard behind the user's items, and answers that name no pending fetch: the
    // replay of the one taken, a made-up token, none.
    QByteArray planted;
    for (auto it = copied.hostFiles.begin(); it != copied.hostFiles.end(); ++it)
        if (it.value().contains("snippet 1 of group 0"))
            planted = QByteArray(it.value()).replace("snippet 1 of group 0", "planted by another");
    ASSERT_FALSE(planted.isEmpty()) << "no copy in the host's home";
    ASSERT_TRUE(Pasteboard::general().setItems(userItemsAndLibrary(planted)));
    const Snapshot before = snapshot();
    const QString token = QUrlQuery(answerURL).queryItemValue(QStringLiteral("token"));
    ASSERT_FALSE(token.isEmpty());
    for (const QString &query : {QStringLiteral("token=") + token, QStringLiteral("token=made-up"), QString()}) {
        SCOPED_TRACE(query.toStdString());
        ASSERT_TRUE(
            platform::UrlOpener::openURL(QUrl(QStringLiteral("sdkhost-snippets://x-callback-url/QuillspinnerSettings?")
                + query + QStringLiteral("&settingsPBindex=3"))));
        const QJsonObject ignored = hostLine(QStringLiteral("url"));
        EXPECT_EQ(ignored["handled"], false);
        EXPECT_TRUE(snapshot() == before);
    }
    EXPECT_TRUE(typed(QStringLiteral("say g0s1 ")).contains(QStringLiteral("snippet 1 of group 0")));
}

TEST_F(SdkFetchEndToEndTest, TextThatIsNoLibraryChangesNothing)
{
    // A copy first, from the application; then it stops, and the test answers on its scheme.
    ASSERT_EQ(command("fetch", QStringLiteral("fetch"))["fetch"], true);
    ASSERT_EQ(hostLine(QStringLiteral("url"))["error"], 0);
    ASSERT_TRUE(typed(QStringLiteral("say g0s0 ")).contains(QStringLiteral("snippet 0 of group 0")));
    ASSERT_TRUE(app.sendSignal(SIGTERM));
    ASSERT_EQ(app.wait(), 0);
    QList<QUrl> requests;
    platform::UrlOpener application;
    ASSERT_TRUE(application.listen(
        {QStringLiteral("qstouch-settings")}, [&](const QUrl &url, const auto &) { requests.append(url); }));

    const QByteArray texts[] = {
        "not a library at all",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>unfinished",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>x</key><string>y</string>"
        "</dict></plist>",
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.constData());
        ASSERT_TRUE(Pasteboard::general().setItems(userItemsAndLibrary(text)));
        const Snapshot before = snapshot();

        requests.clear();
        ASSERT_EQ(command("fetch", QStringLiteral("fetch"))["fetch"], true);
        for (const QDeadlineTimer deadline(30000); requests.isEmpty() && !deadline.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(requests.isEmpty()) << "no fetch request came";
        const QString success
            = QUrlQuery(requests.first()).queryItemValue(QStringLiteral("x-success"), QUrl::FullyDecoded);
        ASSERT_TRUE(success.startsWith(QStringLiteral("sdkhost-snippets://"))) << success.toStdString();
        ASSERT_TRUE(platform::UrlOpener::openURL(QUrl(success + QStringLiteral("&settingsPBindex=3"))));
        const QJsonObject answer = hostLine(QStringLiteral("url"));
        EXPECT_EQ(answer["handled"], true);
        EXPECT_EQ(answer["error"], 26);
        EXPECT_TRUE(snapshot() == before);
    }
    EXPECT_TRUE(typed(QStringLiteral("say g0s0 ")).contains(QStringLiteral("snippet 0 of group 0")));
}

} // namespace
