/*
 * Checks the file name and type helpers, then the iCloud Drive service, which copies files through
 * a file dialog. The fixture gives the service a host controller in a test window, and
 * answerPicker() plays the user by accepting or rejecting the dialog that beginImport() or
 * beginExport() opened. Results are read from temporary folders, from the import notification and
 * from the captured log.
 */
#include "KitTestSupport.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiCloudDriveService.h"
#include "tests/Common/Library/LogLines.h"

#include <QDialog>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QUrl fileURL(const QTemporaryDir &folder, const QString &name)
{
    return QUrl::fromLocalFile(folder.filePath(name));
}

// Chooses `path` in the service's dialog, or cancels it when `path` is empty.
void answerPicker(VFKiCloudDriveService &service, const QString &path)
{
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_TRUE(service.picker());
    QFileDialog *dialog = service.picker()->dialog();
    ASSERT_TRUE(dialog);
    if (path.isEmpty()) {
        dialog->reject();
    } else {
        dialog->selectFile(path);
        // QFileDialog declares its accept() protected, so the call goes through the public one of
        // QDialog. It is virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    }
    ui::testing::pumpMainQueue();
}

} // namespace

TEST(VFKFileUtilitiesTest, TypesExistingNamesAndFreeCopyNames)
{
    QTemporaryDir folder;
    vfktest::write(folder.filePath("Photo.jpeg"), "j");
    vfktest::write(folder.filePath("Notes.txt"), "n");
    QDir(folder.path()).mkdir("Sub");
    // No type list accepts everything, even a missing file, but with a list the file has to exist:
    // "missing.jpeg" fails where "Photo.jpeg" passes. One matching entry is enough, and a broader
    // type such as public.image covers a JPEG.
    const struct
    {
        const char *file;
        std::optional<QStringList> types;
        bool supported;
    } types[] = {
        {"missing.txt", std::nullopt, true},
        {"missing.jpeg", QStringList {"public.image"}, false},
        {"Photo.jpeg", QStringList {"public.image"}, true},
        {"Photo.jpeg", QStringList {"com.adobe.pdf", "public.jpeg"}, true},
        {"Notes.txt", QStringList {"public.image"}, false},
        {"Sub", QStringList {"public.folder"}, true},
    };
    for (const auto &c : types)
        EXPECT_EQ(VFKFileUtilities::fileAtURLHasSupportedUTI(fileURL(folder, c.file), c.types), c.supported) << c.file;

    // This folder stays empty, so a true result can only come from looking up the URL's last
    // component in the other folder.
    QTemporaryDir elsewhere;
    const QUrl there = QUrl::fromLocalFile(folder.path());
    EXPECT_TRUE(VFKFileUtilities::fileAtURLAlreadyExistsAtPath(fileURL(elsewhere, "Notes.txt"), there));
    EXPECT_TRUE(VFKFileUtilities::fileAtURLAlreadyExistsAtPath(fileURL(elsewhere, "Sub"), there));
    EXPECT_FALSE(VFKFileUtilities::fileAtURLAlreadyExistsAtPath(fileURL(elsewhere, "Other.txt"), there));

    EXPECT_EQ(VFKFileUtilities::duplicateNameForFileAtPathURL(fileURL(folder, "Notes.txt")), "Notes 1.txt");
    vfktest::write(folder.filePath("Notes 1.txt"), "1");
    // A hidden file with a similar name does not use up a number, so 2 is still free.
    vfktest::write(folder.filePath(".Notes 2.txt"), "hidden");
    EXPECT_EQ(VFKFileUtilities::duplicateNameForFileAtPathURL(fileURL(folder, "Notes.txt")), "Notes 2.txt");
    vfktest::write(folder.filePath("Notes 2.txt"), "2");
    EXPECT_EQ(VFKFileUtilities::duplicateNameForFileAtPathURL(fileURL(folder, "Notes.txt")), "Notes 3.txt");
    EXPECT_EQ(VFKFileUtilities::duplicateNameForFileAtPathURL(fileURL(folder, "README")), "README 1.");
    // Only the part after the last dot counts as the extension, so the number goes between
    // "archive.tar" and "gz".
    EXPECT_EQ(VFKFileUtilities::duplicateNameForFileAtPathURL(fileURL(folder, "archive.tar.gz")), "archive.tar 1.gz");
    // A folder that does not exist holds no taken names, so the first number is returned.
    EXPECT_EQ(VFKFileUtilities::duplicateNameForFileAtPathURL(QUrl::fromLocalFile("/no/such/folder/Notes.txt")),
        "Notes 1.txt");
}

class VFKiCloudDriveServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFKService::resetForTesting();
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
        m_session.window().setRootViewController(m_host);
        m_service = VFKService::initWithDefaultStorageKey<VFKiCloudDriveService>();
        m_service->setHostController(m_host);
    }
    // The fixture's own reference to the service goes first, then the static state is cleared,
    // because the import folder is deleted along with the fixture.
    void TearDown() override
    {
        m_service.reset();
        VFKFileObject::setImportDirectoryURL(QUrl());
        VFKService::resetForTesting();
    }

    ui::testing::Session m_session;
    std::shared_ptr<ui::ViewController> m_host = std::make_shared<ui::ViewController>();
    QTemporaryDir m_imports;
    QTemporaryDir m_elsewhere;
    std::shared_ptr<VFKiCloudDriveService> m_service;
};

TEST_F(VFKiCloudDriveServiceTest, NamedAndFoundByItsBaseName)
{
    // Services are made by class name, so they have to be registered before makeService() can find
    // one.
    VFKRegisterKitServices();
    const auto service
        = VFKCompanions::makeService(QStringLiteral("VFK%1Service").arg(m_service->serviceBaseClassname()));
    ASSERT_TRUE(service);
    EXPECT_EQ(service->serviceName(), QStringLiteral("iCloud Drive"));
    EXPECT_FALSE(service->supportsMultiFileExport());
    EXPECT_FALSE(service->requiresAuthorization());
}

TEST_F(VFKiCloudDriveServiceTest, ImportCopiesThePickedFileInOnceAndAnnouncesIt)
{
    QList<std::shared_ptr<VFKFileObject>> imported;
    // The observer writes to a local list by reference, so it is removed at the end of the test,
    // before that list is destroyed.
    const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        VFKService::kFileFinishedImportingNotification, [&imported](const platform::Notification &notification) {
            imported << notification.object.value<std::shared_ptr<VFKFileObject>>();
        });
    vfktest::write(m_elsewhere.filePath("Scan.pdf"), "first");

    m_service->beginImport();
    // Opening the picker does not put the service into an import mode.
    EXPECT_EQ(m_service->operationMode(), VFKService::None);
    answerPicker(*m_service, m_elsewhere.filePath("Scan.pdf"));
    EXPECT_EQ(vfktest::readAll(m_imports.filePath("Scan.pdf")), QByteArray("first"));
    ASSERT_EQ(imported.size(), 1);
    // The announced object refers to the picked file, not to its copy in the import folder.
    EXPECT_EQ(imported[0]->filePathURL(), fileURL(m_elsewhere, "Scan.pdf"));

    // A file of that name is already imported: kept, and nothing announced.
    vfktest::write(m_elsewhere.filePath("Scan.pdf"), "second");
    // The source now holds "second", so a replaced copy would show in its content. The refusal is
    // reported by a single log line.
    qstest::startCapturingLog();
    m_service->beginImport();
    answerPicker(*m_service, m_elsewhere.filePath("Scan.pdf"));
    qstest::stopCapturingLog();
    EXPECT_EQ(vfktest::readAll(m_imports.filePath("Scan.pdf")), QByteArray("first"));
    EXPECT_EQ(imported.size(), 1);
    const QStringList lines = qstest::takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Error importing from iCloud Drive - "))) << lines[0].toStdString();

    // Cancelled: nothing happens.
    m_service->beginImport();
    // An empty path makes the helper reject the dialog.
    answerPicker(*m_service, QString());
    EXPECT_EQ(imported.size(), 1);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(VFKiCloudDriveServiceTest, ExportCopiesTheFirstDocumentOnly)
{
    QTemporaryDir local;
    vfktest::write(local.filePath("One.txt"), "1");
    vfktest::write(local.filePath("Two.txt"), "2");
    m_service->setDocumentsArray(
        {VFKFileObject::initWithURL(fileURL(local, "One.txt")), VFKFileObject::initWithURL(fileURL(local, "Two.txt"))});
    m_service->beginExport();
    // For an export the dialog chooses the target folder, and the file keeps its own name there.
    answerPicker(*m_service, m_elsewhere.path());
    EXPECT_EQ(vfktest::readAll(m_elsewhere.filePath("One.txt")), QByteArray("1"));
    EXPECT_FALSE(QFile::exists(m_elsewhere.filePath("Two.txt")));
    // The export copies rather than moves, so the original has to remain.
    EXPECT_TRUE(QFile::exists(local.filePath("One.txt")));
}
