/*
 * Fills a menu with the services named in a property list and starts the one the user taps. For
 * each entry, a populate method builds a class name, makes a short-lived service to ask for the
 * row's title, and adds a row. The tap collects the presenter and the anchor button, dismisses the
 * menu, and only then creates and starts a fresh service, so that block does not use the menu
 * itself. The anchor button travels as a plain pointer and must therefore outlive the dismissal.
 */
#include "Submodules/VeltoFileKit/Classes/UI/VFKSharingTableViewController.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

#include <QFile>
#include <QLabel>

namespace {

// An empty path, a file that cannot be opened and a list whose root is not a dictionary all give
// an empty map, so the caller needs just one test.
QVariantMap readServices(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return platform::PropertyList::read(file.readAll()).toMap();
}

} // namespace

VFKSharingTableViewController::VFKSharingTableViewController(ui::TableView::Style style)
    : KRUStaticTableViewController(style)
{ }

// Images are named after the class: "VFKFTPService" looks for "VFKFTPService.png", with a general
// picture as the fallback.
ui::Image VFKSharingTableViewController::imageForServiceName(const QString &className)
{
    const ui::Image image = VFKImageNamed(className + QStringLiteral(".png"));
    return image.isNull() ? VFKImageNamed(QStringLiteral("VFKUnknownService.png")) : image;
}

// The app's own list replaces the kit's as a whole; the two are not merged, so it has to name each
// service it wants. The kit's list is used when the app's is missing, unreadable or empty.
QVariantMap VFKSharingTableViewController::servicesDictionary()
{
    const QString name = QStringLiteral("Services.plist");
    QVariantMap services = readServices(platform::Bundle::main().pathForResource(name));
    if (services.isEmpty()) {
        if (const auto bundle = VFKBundle())
            services = readServices(bundle->bundlePath() + QLatin1Char('/') + name);
    }
    return services;
}

void VFKSharingTableViewController::populateExportMenuWithFileList(const Files &files)
{
    const std::weak_ptr<VFKSharingTableViewController> weakSelf
        = std::static_pointer_cast<VFKSharingTableViewController>(shared_from_this());
    for (const QVariant &entry : servicesDictionary().value(QStringLiteral("Export")).toList()) {
        const QString base = entry.toString();
        // An entry "FTP" gives the class name "VFKFTPService".
        const QString className = QStringLiteral("VFK%1Service").arg(base);
        const std::shared_ptr<VFKService> probe = VFKCompanions::makeService(className);
        // With two or more files, a service stays in the menu only if it can be created and
        // supports multi-file export. With fewer, this test is not applied.
        if (files.size() >= 2 && !(probe && probe->supportsMultiFileExport()))
            continue;
        auto row = addRowWithTitle(probe ? probe->exportTitle() : QString(), [weakSelf, className, files] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            ui::ViewController *presenter = self->presentingViewController();
            // Taken before dismiss(), while the menu still has a presenter, and held weakly so
            // that a presenter closed meanwhile is not kept alive.
            const std::weak_ptr<ui::ViewController> host = presenter
                ? std::weak_ptr<ui::ViewController>(presenter->shared_from_this())
                : std::weak_ptr<ui::ViewController>();
            const ui::BarButtonItem *item = self->m_anchorItem;
            const ExportURLTransformerBlock transformer = self->m_transformer;
            self->dismiss(true, [host, item, className, files, transformer] {
                Files chosen = files;
                // Runs after the tap, not while the menu is filled. No value calls the export off,
                // whereas an empty list counts as a result and is passed on.
                if (transformer) {
                    std::optional<Files> changed = transformer(files);
                    if (!changed)
                        return;
                    chosen = *changed;
                }
                const std::shared_ptr<VFKService> service = VFKCompanions::makeService(className);
                if (!service)
                    return;
                // beginExport() takes no arguments, so files, host and button must be set before
                // it.
                service->setUpWithDefaultStorageKey();
                service->setDocumentsArray(chosen);
                service->setHostController(host);
                service->setPresentingButtonItem(item);
                service->beginExport();
            });
        });
        // Built from the list entry, as in "Export - FTP", so the tag does not change with the
        // language.
        row->setTag(QStringLiteral("Export - %1").arg(base));
        row->cell()->imageView()->setPixmap(imageForServiceName(className).toPixmap());
    }
}

void VFKSharingTableViewController::populateImportMenuWithApprovedUTIs(const std::optional<QStringList> &types)
{
    addSectionWithTitle(VFKLocalizedString(QStringLiteral("VFKCopyFrom"), QStringLiteral("Copy from:")));
    const std::weak_ptr<VFKSharingTableViewController> weakSelf
        = std::static_pointer_cast<VFKSharingTableViewController>(shared_from_this());
    for (const QVariant &entry : servicesDictionary().value(QStringLiteral("Import")).toList()) {
        const QString base = entry.toString();
        const QString className = QStringLiteral("VFK%1Service").arg(base);
        const std::shared_ptr<VFKService> probe = VFKCompanions::makeService(className);
        if (probe)
            probe->setUtiArray(types);
        auto row = addRowWithTitle(probe ? probe->serviceName() : QString(), [weakSelf, className, types] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            ui::ViewController *presenter = self->presentingViewController();
            // An import goes to the screen the user sees, not to the navigation controller holding it.
            if (auto *navigation = dynamic_cast<ui::NavigationController *>(presenter))
                presenter = navigation->topViewController();
            const std::weak_ptr<ui::ViewController> host = presenter
                ? std::weak_ptr<ui::ViewController>(presenter->shared_from_this())
                : std::weak_ptr<ui::ViewController>();
            const ui::BarButtonItem *item = self->m_anchorItem;
            // The order is the same as for an export: dismiss, create, set up, start.
            self->dismiss(true, [host, item, className, types] {
                const std::shared_ptr<VFKService> service = VFKCompanions::makeService(className);
                if (!service)
                    return;
                service->setUpWithDefaultStorageKey();
                service->setHostController(host);
                service->setPresentingButtonItem(item);
                // The types given to the probe do not reach this new service, so they are set
                // again before the import begins.
                service->setUtiArray(types);
                service->beginImport();
            });
        });
        row->setTag(QStringLiteral("Import - %1").arg(base));
        row->cell()->imageView()->setPixmap(imageForServiceName(className).toPixmap());
    }
}
