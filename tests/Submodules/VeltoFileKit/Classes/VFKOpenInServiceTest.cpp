#include "KitTestSupport.h"

#include "Platform/Foundation/System/HomeDirectory.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKOpenInService.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"
#include "tests/ScopedEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A desktop whose "open" program only writes down what it was given.
class VFKOpenInServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFKService::resetForTesting();
        KRLogging::resetForTesting();
        KRLogging::enableLogging(true);
        // The script writes to a temporary name and then renames it, so once the note exists it is
        // complete. $0 is the script's own path, which puts the note beside it in m_bin.
        vfktest::write(m_bin.filePath("xdg-open"),
            "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.opened.tmp\"\n"
            "mv \"$0.opened.tmp\" \"$0.opened\"\n");
        QFile::setPermissions(m_bin.filePath("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script's directory goes in front of the old PATH, so it is found before a real
        // xdg-open, while sh and mv are still found further on.
        m_path.emplace(QList<std::pair<QByteArray, QByteArray>> {
            {"PATH", QFile::encodeName(m_bin.path()) + ':' + qgetenv("PATH")}});
    }
    void TearDown() override
    {
        m_path.reset();
        KRLogging::enableLogging(false);
        KRLogging::resetForTesting();
        VFKService::resetForTesting();
    }
    QString opened() const { return QString::fromUtf8(vfktest::readAll(m_bin.filePath("xdg-open.opened"))); }
    static QByteArray log()
    {
        return vfktest::readAll(platform::HomeDirectory::filePath(QStringLiteral("Library/Logs/current.log")));
    }

    QTemporaryDir m_bin;
    QTemporaryDir m_documents;
    std::optional<qstest::ScopedEnvironment> m_path;
};

} // namespace

TEST_F(VFKOpenInServiceTest, NamedOpenInOneDocumentNoAccount)
{
    VFKRegisterKitServices();
    const std::shared_ptr<VFKService> service = VFKCompanions::makeService(QStringLiteral("VFKOpenInService"));
    ASSERT_TRUE(service);
    EXPECT_EQ(service->serviceName(), QStringLiteral("Open In..."));
    EXPECT_EQ(service->exportTitle(), QStringLiteral("Open In..."));
    EXPECT_FALSE(service->supportsMultiFileExport());
    EXPECT_FALSE(service->requiresAuthorization());
}

TEST_F(VFKOpenInServiceTest, HandsTheLastDocumentToTheDesktop)
{
    vfktest::write(m_documents.filePath("First.txt"), "1");
    vfktest::write(m_documents.filePath("Last report.txt"), "2");
    auto service = VFKService::initWithDefaultStorageKey<VFKOpenInService>();
    service->setDocumentsArray({VFKFileObject::initWithURL(QUrl::fromLocalFile(m_documents.filePath("First.txt"))),
        VFKFileObject::initWithURL(QUrl::fromLocalFile(m_documents.filePath("Last report.txt")))});
    service->beginExport();
    // The program runs detached: wait for its note, generously for a loaded machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(m_bin.filePath("xdg-open.opened")); }, 30000));
    EXPECT_EQ(opened(), m_documents.filePath("Last report.txt"));
    EXPECT_FALSE(log().contains("Error trying to open in..."));
    EXPECT_EQ(service->operationMode(), VFKService::None);
}

TEST_F(VFKOpenInServiceTest, AFileNoProgramCanTakeIsOnlyLogged)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKOpenInService>();
    service->beginExport();
    service->setDocumentsArray({VFKFileObject::initWithURL(QUrl::fromLocalFile(m_documents.filePath("gone.txt")))});
    service->beginExport();
    // One line per beginExport: the first ran with no documents set, the second with a path where
    // no file exists.
    EXPECT_EQ(log().count("Error trying to open in..."), 2);
    EXPECT_FALSE(QFile::exists(m_bin.filePath("xdg-open.opened")));
}
