// The library at start and at quit: a load answers the groups in order or says why it failed, and quitting leaves
// the files complete, a damaged library as it was.

#include "qstouch/LibraryLifecycle.h"

#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

namespace {

QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        contents.insert(name, file.readAll());
    }
    return contents;
}

// Runs the main queue until the list shows a load's outcome.
bool waitForOutcome(bool &done)
{
    const QDeadlineTimer deadline(30000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done;
}

TEST(LibraryLifecycleTest, LoadAnswersTheGroupsOfThePackageAndQuitLeavesADamagedOneAlone)
{
    qstest::resetStore();
    // Three groups written where the load looks, in this test's fresh home; the store then forgets them.
    const auto store = VLQSSnippetsController::snippetsController();
    const QString package = VLQSSettingsFileManager::classDefaultSettingsURL().toLocalFile();
    ASSERT_FALSE(package.isEmpty());
    ASSERT_TRUE(QDir().mkpath(package));
    qspeer::installLibrary(*store, 3, 2);
    platform::Error error;
    const QVariantMap blobs = qspeer::blobsForSave(*store, false, false, nullptr, &error);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    VLQSSettingsPackageManager writer;
    writer.setTheFileURL(QUrl::fromLocalFile(package));
    writer.writeData(
        blobs, std::nullopt, [](const QDateTime &) {}, [&](const platform::Error &e) { error = e; });
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    store->accessQ().barrierSync([&] {
        store->setSnippetGroups({});
        store->setSettings(QVariantMap());
    });

    LibraryLifecycle library(store);
    bool done = false;
    QStringList groupNames;
    QString failureText;
    const auto show = [&](const QStringList &names, const platform::Error &failure) {
        groupNames = names;
        failureText = failure.isNull() ? QString() : LibraryLifecycle::describe(failure);
        done = true;
    };

    // A damaged index: the list says why, and every file stays as it was, at quit too.
    const QString index = QDir(package).entryList({QStringLiteral("index_*")}, QDir::Files).value(0);
    ASSERT_FALSE(index.isEmpty());
    const QMap<QString, QByteArray> before = filesIn(package);
    {
        QFile file(package + QLatin1Char('/') + index);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><plist><dict><key>");
    }
    const QMap<QString, QByteArray> damaged = filesIn(package);
    // Nothing is set aside beside the package either (an earlier test of the process may have left its own files).
    const QStringList beside = QDir(package + QStringLiteral("/..")).entryList(QDir::Files);
    library.load(show);
    ASSERT_TRUE(waitForOutcome(done));
    EXPECT_TRUE(groupNames.isEmpty());
    EXPECT_FALSE(failureText.isEmpty());
    EXPECT_TRUE(library.saveBeforeQuitting(std::chrono::seconds(10)));
    EXPECT_EQ(filesIn(package), damaged);
    EXPECT_EQ(QDir(package + QStringLiteral("/..")).entryList(QDir::Files), beside);

    // Mended, the next start loads it and lists the groups in order.
    {
        QFile file(package + QLatin1Char('/') + index);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(before.value(index));
    }
    done = false;
    library.load(show);
    ASSERT_TRUE(waitForOutcome(done));
    EXPECT_EQ(
        groupNames, QStringList({QStringLiteral("Group 0"), QStringLiteral("Group 1"), QStringLiteral("Group 2")}))
        << failureText.toStdString();
    EXPECT_TRUE(library.saveBeforeQuitting(std::chrono::seconds(20)));
    store->stopMonitoringSettingsFile();
}

} // namespace
