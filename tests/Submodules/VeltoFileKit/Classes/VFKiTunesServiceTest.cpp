/*
 * Exercises a file service whose remote side is a local transfer directory: one test lists and
 * filters that directory, the other exports into it and imports out of it. Both put real files
 * there through documents() and judge the outcome by what is on disk afterwards. An export to a
 * name already taken stops at an alert, and the answer decides whether the copy runs. The
 * completion block then reports success or failure, while a notification is counted separately.
 * Both tests reset the service state on entry and on exit.
 */
#include "KitTestSupport.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Called without a name it stands for the directory itself, which the export test uses to list
// what is left there.
QString documents(const QString &name = {})
{
    return VFKAppendingPathComponent(VFKiTunesService::iTunesTransferDirectoryPathURL().toLocalFile(), name);
}

} // namespace

TEST(VFKiTunesServiceTest, ListsTheDocumentsFilesOnly)
{
    VFKService::resetForTesting();
    vfktest::write(documents("Notes.txt"), "n");
    vfktest::write(documents("Report.pdf"), "r");
    vfktest::write(documents(".hidden"), "h");
    vfktest::write(documents("Folder/inside.txt"), "i");
    auto service = VFKService::initWithDefaultStorageKey<VFKiTunesService>();
    EXPECT_FALSE(service->requiresAuthorization());
    // The result is optional, so it is asserted before use, and it is sorted because the listing
    // order is not part of the test. Both the dot file and the subfolder must be missing from it.
    auto titles = vfktest::listFolder(
        service, VFKCompanions::makeDataSource(QStringLiteral("VFKiTunesDataSource")), QStringLiteral("/"));
    ASSERT_TRUE(titles);
    titles->sort();
    EXPECT_EQ(*titles, QStringList({"Notes.txt", "Report.pdf"}));

    const QUrl pdf = QUrl::fromLocalFile(documents("Report.pdf"));
    const QUrl text = QUrl::fromLocalFile(documents("Notes.txt"));
    // With std::nullopt there is no type filter, so the text file passes. With a list, the file's
    // type must match an entry; "public.text" accepts the .txt file although plain text has a more
    // specific type of its own.
    EXPECT_TRUE(VFKiTunesDataSource::fileAtURLHasSupportedUTI(text, std::nullopt));
    EXPECT_TRUE(VFKiTunesDataSource::fileAtURLHasSupportedUTI(pdf, QStringList {"com.adobe.pdf"}));
    EXPECT_FALSE(VFKiTunesDataSource::fileAtURLHasSupportedUTI(text, QStringList {"com.adobe.pdf"}));
    EXPECT_TRUE(VFKiTunesDataSource::fileAtURLHasSupportedUTI(text, QStringList {"public.text"}));
    VFKService::resetForTesting();
}

TEST(VFKiTunesServiceTest, ExportAsksBeforeReplacingAndReportsTheAnswer)
{
    VFKService::resetForTesting();
    ui::testing::Session session;
    auto host = std::make_shared<ui::ViewController>();
    session.window().setRootViewController(host);
    QTemporaryDir local;
    vfktest::write(local.filePath("Notes.txt"), "new");
    vfktest::write(documents("Notes.txt"), "old");
    auto service = VFKService::initWithDefaultStorageKey<VFKiTunesService>();
    // The observer captures this counter by reference, so it has to be removed before the test
    // returns.
    int posted = 0;
    const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        VFKService::kFileFinishedExportingNotification, [&posted](const platform::Notification &) { ++posted; });

    struct Case
    {
        QString answer;
        bool sourceExists;
        bool result;
        QByteArray after;
    };
    // The cases run in this order on one target file that is not rewritten in between. The first
    // two must leave "old" in place, or the third would not show a real replacement.
    const Case cases[] = {
        {"Cancel", true, false, "old"},
        // The copy fails (its source is gone): the old file stays.
        {"Replace", false, false, "old"},
        {"Replace", true, true, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        // The second case moves the source away and the third moves it back; the first case takes
        // neither branch.
        if (!c.sourceExists)
            QFile::rename(local.filePath("Notes.txt"), local.filePath("Moved.txt"));
        else if (QFile::exists(local.filePath("Moved.txt")))
            QFile::rename(local.filePath("Moved.txt"), local.filePath("Notes.txt"));
        auto file = VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath("Notes.txt")));
        file->setRemotePath(QStringLiteral("/Notes.txt"));
        // -1 means that the block has not run, which keeps "no report yet" apart from a reported
        // failure (0). It is atomic so that the block may run on another thread.
        std::atomic<int> result {-1};
        service->exportFile(file, [&result](bool ok, std::shared_ptr<VFKFileObject>) { result = ok ? 1 : 0; }, {});
        ASSERT_TRUE(platform::MainQueue::runUntil([] { return !ui::testing::topAlertButtons().isEmpty(); }, 10000));
        // Nothing is reported before the answer.
        EXPECT_EQ(result.load(), -1);
        EXPECT_EQ(ui::testing::topAlertButtons(), QStringList({"Cancel", "Replace"}));
        EXPECT_TRUE(ui::testing::answerAlert(c.answer));
        // The order matters: the answer lets the transfer go on, the wait lets queued work finish,
        // and the pump delivers what was posted to the main queue. The block refers to a local of
        // this iteration, so it must have run by then.
        service->transferQueue().waitUntilAllOperationsAreFinished();
        ui::testing::pumpMainQueue();
        EXPECT_EQ(result.load(), c.result ? 1 : 0);
        EXPECT_EQ(vfktest::readAll(documents("Notes.txt")), c.after);
    }
    // Only the completed replacement posts; the cancelled export and the failed copy leave the
    // count alone.
    EXPECT_EQ(posted, 1);
    // Nothing but the document is left in the folder.
    EXPECT_EQ(QDir(documents()).entryList(QDir::Files | QDir::Hidden), QStringList {"Notes.txt"});

    // Without a file of that name it copies at once.
    QFile::remove(documents("Notes.txt"));
    auto file = VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath("Notes.txt")));
    file->setRemotePath(QStringLiteral("/Notes.txt"));
    // The flag selects the direction: false exports, and true, further down, imports.
    EXPECT_TRUE(vfktest::runTransfer(service, false, file));
    EXPECT_EQ(vfktest::readAll(documents("Notes.txt")), QByteArray("new"));
    ui::testing::pumpMainQueue();
    EXPECT_EQ(posted, 2);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);

    // An import copies into the import folder.
    QTemporaryDir imports;
    VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(imports.path()));
    EXPECT_TRUE(
        vfktest::runTransfer(service, true, VFKFileObject::initWithURL(QUrl::fromLocalFile(documents("Notes.txt")))));
    EXPECT_EQ(vfktest::readAll(imports.filePath("Notes.txt")), QByteArray("new"));
    // The import folder is a static setting, so it is cleared before the temporary directory it
    // points to is deleted.
    VFKFileObject::setImportDirectoryURL(QUrl());
    session.window().setRootViewController(nullptr);
    VFKService::resetForTesting();
}
