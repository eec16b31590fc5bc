/*
 * Tests the menu that lists the kit's services for import and export, from its rows to the screen
 * a chosen row opens. The first test fills one menu for each direction and compares title and tag
 * of every row with the services list. The second presents an import menu on a host controller,
 * taps FTP and follows control from the menu to the service and on to its sign-in screen. It does
 * so once for a phone and once for a tablet.
 */
#include "KitTestSupport.h"

#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKFTPLoginViewController.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKSharingTableViewController.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Flattens the sections into one list, in display order, as "title | tag". The FTP row of the
// export menu becomes "Copy to FTP | Export - FTP".
QStringList rowTitlesAndTags(VFKSharingTableViewController &menu)
{
    QStringList rows;
    for (const auto &section : menu.sectionsArray()) {
        for (const auto &row : section->rows())
            rows << row->cell()->textLabel()->text() + QStringLiteral(" | ") + row->tag();
    }
    return rows;
}

} // namespace

TEST(VFKSharingTableViewControllerTest, RowsComeFromTheServicesList)
{
    VFKService::resetForTesting();
    EXPECT_EQ(VFKSharingTableViewController::servicesDictionary().value("Export").toStringList(),
        QStringList({"FTP", "WebDAV", "iTunes"}));
    // A name without a service still gets an image of the normal row size.
    EXPECT_EQ(VFKSharingTableViewController::imageForServiceName("VFKNoSuchService").size(), QSize(32, 32));

    QTemporaryDir local;
    vfktest::write(local.filePath("a.txt"), "a");
    // Two entries make this a multi-file export; both may point at the same file, as only the rows
    // are checked.
    const VFKSharingTableViewController::Files two {
        VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath("a.txt"))),
        VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath("a.txt")))};
    auto exportMenu = std::make_shared<VFKSharingTableViewController>();
    exportMenu->populateExportMenuWithFileList(two);
    EXPECT_EQ(rowTitlesAndTags(*exportMenu),
        QStringList(
            {"Copy to FTP | Export - FTP", "Copy to WebDAV | Export - WebDAV", "Copy to iTunes | Export - iTunes"}));
    EXPECT_TRUE(exportMenu->rowForTag("Export - WebDAV"));

    auto importMenu = std::make_shared<VFKSharingTableViewController>();
    importMenu->populateImportMenuWithApprovedUTIs(std::nullopt);
    EXPECT_EQ(importMenu->sectionsArray().first()->title(), QStringLiteral("Copy from:"));
    EXPECT_EQ(rowTitlesAndTags(*importMenu),
        QStringList({"FTP | Import - FTP", "WebDAV | Import - WebDAV", "iTunes | Import - iTunes"}));
}

TEST(VFKSharingTableViewControllerTest, ChoosingARowStartsTheServiceOnThePresenter)
{
    // Service state, keychain and window are new in each round, so a sign-in cannot carry over and
    // FTP has to ask both times.
    for (const auto idiom : {platform::Device::InterfaceIdiom::Phone, platform::Device::InterfaceIdiom::Tablet}) {
        VFKService::resetForTesting();
        vfktest::ScopedKeychain keychain;
        ui::testing::Session session(idiom);
        auto host = std::make_shared<ui::ViewController>();
        session.window().setRootViewController(host);
        auto menu = std::make_shared<VFKSharingTableViewController>();
        menu->populateImportMenuWithApprovedUTIs(QStringList {"public.plain-text"});
        menu->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
        host->present(menu, false);
        ui::testing::pumpMainQueue();
        ui::testing::saveScreenshot(QStringLiteral("filekit-share-menu-%1.png")
                                        .arg(idiom == platform::Device::InterfaceIdiom::Phone ? "phone" : "tablet"));
        EXPECT_TRUE(ui::testing::tapRowTitled(*menu->tableView(), QStringLiteral("FTP")));
        ui::testing::pumpMainQueue();
        ui::testing::pumpMainQueue();
        // Not signed in: the FTP service asks for its sign-in on the host.
        const auto login = vfktest::presentedScreen<VFKFTPLoginViewController>(*host);
        ASSERT_TRUE(login);
        // The sign-in screen's delegate is the service that opened it, which gives the test a way
        // to see what the menu passed on: the approved types and the import mode.
        const auto service = std::dynamic_pointer_cast<VFKService>(login->delegate());
        ASSERT_TRUE(service);
        EXPECT_EQ(service->utiArray(), QStringList {"public.plain-text"});
        EXPECT_EQ(service->operationMode(), unsigned(VFKService::Import));
        // Takes the host out of the window while the session and the keychain still exist; both go
        // at the end of the round.
        session.window().setRootViewController(nullptr);
    }
    VFKService::resetForTesting();
}
