/*
 * Shows one remote folder as a table and passes the user's choice on to the service. A refresh
 * starts whenever the screen is about to appear; the data source answers through a delegate
 * callback, which on success stops the indicators and reloads the table, and on failure goes back
 * to the root screen. Opening a sub-folder creates a new data source and pushes another screen of
 * this class, so the navigation stack mirrors the folder path. Import, export and folder choices
 * leave through endWith(), which dismisses first and reports afterwards. Screens are to be created
 * with make(), which supplies the data source the table methods depend on.
 */
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQActivityIndicator.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQAlertView.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QThread>
#include <QUrl>

#include <chrono>

namespace {

const QString kCellIdentifier = QStringLiteral("Cell");

// Draws the pixmap at half opacity, for rows that cannot be picked. The transparent fill comes
// first because a new QPixmap holds undefined pixels, which would show through the half-opaque
// drawing. The pixmap must not be null, as a painter cannot start on an empty one.
QPixmap faded(const QPixmap &pixmap)
{
    QPixmap result(pixmap.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setOpacity(0.5);
    painter.drawPixmap(0, 0, pixmap);
    return result;
}

} // namespace

// m_activityView is a QPointer, so the delete does nothing when the view was never loaded or the
// spinner has already been destroyed.
VFKRemoteDirectoryViewController::~VFKRemoteDirectoryViewController()
{
    // The bar shows the spinner but does not own it.
    delete m_activityView.data();
}

// Registering as the delegate happens here and not in the constructor, because a weak_ptr to the
// screen can only be taken once a shared_ptr owns it. The data source must not be null.
std::shared_ptr<VFKRemoteDirectoryViewController> VFKRemoteDirectoryViewController::make(
    const QString &title, std::shared_ptr<VFKDataSource> dataSource, std::weak_ptr<VFKService> service)
{
    auto screen = std::make_shared<VFKRemoteDirectoryViewController>();
    // Remote names may be percent-encoded: "My%20Files" is shown as "My Files".
    screen->setTitle(QUrl::fromPercentEncoding(title.toUtf8()));
    screen->m_dataSource = std::move(dataSource);
    screen->m_service = std::move(service);
    // Weak, because the screen owns the data source and a strong pointer back would keep both
    // alive.
    screen->m_dataSource->setDelegate(std::weak_ptr<VFKDataSourceDelegate>(screen));
    return screen;
}

ui::TableView *VFKRemoteDirectoryViewController::tableView()
{
    return static_cast<ui::TableView *>(view());
}

void VFKRemoteDirectoryViewController::loadView()
{
    auto *table = new ui::TableView(ui::TableView::Style::Plain);
    setView(table);
    const auto self = std::static_pointer_cast<VFKRemoteDirectoryViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    table->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
}

void VFKRemoteDirectoryViewController::viewDidLoad()
{
    const auto owner = service();
    ui::NavigationController *navigation = navigationController();
    // Sign Out belongs to the root screen, where the stack holds exactly one controller, and is
    // left out for a service that needs no authorization.
    if (owner && navigation && navigation->viewControllers().size() == 1 && owner->requiresAuthorization()) {
        ui::BarButtonItem signOut(VFKLocalizedString(QStringLiteral("VFKSignOut"), QStringLiteral("Sign Out")));
        const std::weak_ptr<VFKService> weakService = m_service;
        signOut.setOnTap([weakService](const ui::BarButtonItem &) {
            if (const auto service = weakService.lock())
                service->logout();
        });
        navigationItem().setLeftBarButtonItems({signOut});
    }

    ui::BarButtonItem cancelItem(ui::BarButtonItem::SystemItem::Cancel);
    const std::weak_ptr<VFKRemoteDirectoryViewController> weakSelf
        = std::static_pointer_cast<VFKRemoteDirectoryViewController>(shared_from_this());
    cancelItem.setOnTap([weakSelf](const ui::BarButtonItem &) {
        if (const auto self = weakSelf.lock())
            self->cancel();
    });
    m_activityView = new ui::ActivityIndicator(ui::ActivityIndicator::Style::Gray);
    m_activityView->setHidesWhenStopped(true);
    // The spinner is a square as high as the toolbar, or 44 when there is no navigation controller
    // to ask.
    const int side = navigation ? navigation->toolbar()->height() : 44;
    m_activityView->setFixedSize(side, side);
    navigationItem().setRightBarButtonItems({cancelItem, ui::BarButtonItem::withCustomView(m_activityView)});

    QList<ui::BarButtonItem> items;
    const unsigned mode = owner ? owner->operationMode() : 0;
    // Export and folder selection each get one button, pushed to the far end by the flexible
    // space. In other modes, or when the service does not support selecting folders, the list
    // stays empty and the toolbar is hidden below.
    if (mode == VFKService::Export) {
        QString title = m_dataSource->currentFolderExportTitle();
        if (title.isEmpty())
            title = VFKLocalizedString(QStringLiteral("VFKExport"), QStringLiteral("Export"));
        ui::BarButtonItem exportItem(title, ui::BarButtonItem::Style::Done);
        // Title and enabled state are read once, while the view loads, so the data source has to
        // know them by then.
        exportItem.setEnabled(m_dataSource->currentFolderIsExportable());
        exportItem.setOnTap([weakSelf](const ui::BarButtonItem &) {
            if (const auto self = weakSelf.lock())
                self->exportToFolder();
        });
        items = {ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace), exportItem};
    } else if (mode == VFKService::FolderSelection && owner->supportsFolderSelecting()) {
        ui::BarButtonItem syncItem(VFKLocalizedString(QStringLiteral("VFKSyncFolder"), QStringLiteral("Sync Folder")),
            ui::BarButtonItem::Style::Done);
        syncItem.setEnabled(m_dataSource->currentFolderIsSyncable());
        syncItem.setOnTap([weakSelf](const ui::BarButtonItem &) {
            if (const auto self = weakSelf.lock())
                self->selectedFolderForSync();
        });
        items = {ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace), syncItem};
    }
    if (!items.isEmpty())
        setToolbarItems(items, false);
    // Set both ways, because the toolbar belongs to the navigation controller and keeps the state
    // that the previous screen left.
    if (navigation)
        navigation->setToolbarHidden(items.isEmpty(), false);
}

void VFKRemoteDirectoryViewController::viewWillAppear(bool)
{
    // Also runs on the way back from a sub-folder, so the parent's list is fetched again.
    refreshDataSource();
}

// The enable() here is paired with the disable() in whichever of the two data source callbacks
// ends the refresh. The root flag is true when this screen is alone on the stack, and false
// without a navigation controller.
void VFKRemoteDirectoryViewController::refreshDataSource()
{
    WQActivityIndicator::enable();
    if (m_activityView)
        m_activityView->startAnimating();
    ui::NavigationController *navigation = navigationController();
    m_dataSource->refreshDataSourceIsExpectedToBeRoot(navigation && navigation->viewControllers().size() == 1);
}

void VFKRemoteDirectoryViewController::metaDataLoaded()
{
    if (m_activityView)
        m_activityView->stopAnimating();
    // A result may arrive before the view exists; there is then no table to reload.
    if (isViewLoaded())
        tableView()->reloadData();
}

// May be called on the main thread or on a worker. On the main thread the report runs at once;
// otherwise it is queued there, because widgets may be touched only from that thread.
void VFKRemoteDirectoryViewController::dataSourceDidRefresh(VFKDataSource &)
{
    const std::weak_ptr<VFKRemoteDirectoryViewController> weakSelf
        = std::static_pointer_cast<VFKRemoteDirectoryViewController>(shared_from_this());
    const auto report = [weakSelf] {
        // Placed before the lock, so the shared indicator is switched off even when the screen is
        // gone.
        WQActivityIndicator::disable();
        if (const auto self = weakSelf.lock())
            self->metaDataLoaded();
    };
    if (QThread::currentThread() == qApp->thread())
        report();
    else
        platform::DispatchQueue::main().async(report);
}

// Waits 300 ms on the main queue, then stops the indicators and returns to the root screen without
// showing the error. The screen can be closed during the wait, so the block holds it weakly, and
// it disables the shared indicator before checking.
void VFKRemoteDirectoryViewController::dataSourceFailedUpdateWithError(VFKDataSource &, const platform::Error &)
{
    const std::weak_ptr<VFKRemoteDirectoryViewController> weakSelf
        = std::static_pointer_cast<VFKRemoteDirectoryViewController>(shared_from_this());
    platform::DispatchQueue::main().after(std::chrono::milliseconds(300), [weakSelf] {
        WQActivityIndicator::disable();
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (self->m_activityView)
            self->m_activityView->stopAnimating();
        if (ui::NavigationController *navigation = self->navigationController())
            navigation->popToRoot(false);
    });
}

void VFKRemoteDirectoryViewController::cancel()
{
    const auto owner = service();
    // This empties the service's whole queue. The sub-folder screens share the same service, so
    // their pending operations are cancelled too.
    if (owner)
        owner->metadataQueue().cancelAllOperations();
    const std::weak_ptr<VFKRemoteDirectoryViewController> weakSelf
        = std::static_pointer_cast<VFKRemoteDirectoryViewController>(shared_from_this());
    dismiss(true, [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        const auto service = self->service();
        // Folder selection is the one mode that reports a cancel, as false with no folder, so that
        // its caller learns the outcome. Import and export end silently here.
        if (service && service->operationMode() == VFKService::FolderSelection && service->folderSelectionBlock())
            service->folderSelectionBlock()(false, nullptr);
    });
}

// Common exit for a completed choice. The report runs when the dismissal is done, and is skipped
// if the service no longer exists by then.
void VFKRemoteDirectoryViewController::endWith(
    std::function<void(VFKService &, VFKRemoteDirectoryViewController &)> report)
{
    // The screen stays alive until the service has read its navigation stack.
    const auto self = std::static_pointer_cast<VFKRemoteDirectoryViewController>(shared_from_this());
    ui::NavigationController *navigation = navigationController();
    std::shared_ptr<ui::ViewController> keepNavigation;
    // navigationController() gives a plain pointer that keeps nothing alive, so the lambda carries
    // a strong reference of its own until the report has run.
    if (navigation)
        keepNavigation = navigation->shared_from_this();
    dismiss(true, [self, keepNavigation, report] {
        if (const auto owner = self->service())
            report(*owner, *self);
    });
}

void VFKRemoteDirectoryViewController::importFile(std::shared_ptr<VFKFileObject> file)
{
    endWith([file](VFKService &service, VFKRemoteDirectoryViewController &screen) {
        service.remoteDirectoryViewControllerDidSelectItemToImport(screen, file);
    });
}

void VFKRemoteDirectoryViewController::exportToFolder()
{
    // The target is the folder this screen shows, not a selected row. It is fetched before the
    // dismissal and travels with the lambda.
    const auto folder = m_dataSource->remoteFileObject();
    endWith([folder](VFKService &service, VFKRemoteDirectoryViewController &screen) {
        service.remoteDirectoryViewControllerDidSelectFolderToExportTo(screen, folder);
    });
}

// Takes the same route as exportToFolder() but ends in the service's sync call; cancel() is the
// counterpart that reports no folder.
void VFKRemoteDirectoryViewController::selectedFolderForSync()
{
    const auto folder = m_dataSource->remoteFileObject();
    endWith([folder](VFKService &service, VFKRemoteDirectoryViewController &screen) {
        service.remoteDirectoryViewControllerDidSelectFolderToSync(screen, folder);
    });
}

// Creates the data source by class name, derived from the service's base class name, so this
// screen needs no knowledge of the concrete service. Nothing is pushed when the service is gone or
// no data source can be made for that name.
void VFKRemoteDirectoryViewController::didSelectSubFolder(const std::shared_ptr<VFKFileObject> &folder)
{
    const auto owner = service();
    if (!owner)
        return;
    auto dataSource = VFKCompanions::makeDataSource(VFKCompanions::dataSourceClassName(owner->serviceBaseClassname()));
    if (!dataSource)
        return;
    // The type filter, the service and the files to export are handed down from the current data
    // source, so a deeper screen works under the same conditions as this one.
    dataSource->initWithRemoteFileObject(folder, m_dataSource->utiArray(), m_dataSource->service());
    m_dataSource->configureNewDataSource(*dataSource);
    dataSource->setFilesToExport(m_dataSource->filesToExport());
    auto screen = make(VFKLastPathComponent(folder->remotePath()), dataSource, m_service);
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(screen, true);
}

// Decides whether a file row can be chosen: the mode must be neither export nor folder selection,
// and the data source must call the item importable. cellForRow() and willSelectRow() both use it,
// so a row's look and its response to a tap agree. Folders are not covered; both callers test for
// them first.
bool VFKRemoteDirectoryViewController::canPickRow(int row) const
{
    const auto owner = service();
    const unsigned mode = owner ? owner->operationMode() : 0;
    return mode != VFKService::Export && mode != VFKService::FolderSelection
        && m_dataSource->itemIsImportableAtIndex(row);
}

int VFKRemoteDirectoryViewController::numberOfRows(ui::TableView &, int)
{
    return m_dataSource->numberOfDirectoryItems();
}

ui::TableViewCell *VFKRemoteDirectoryViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    ui::TableViewCell *cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kCellIdentifier);
    const QPixmap image = m_dataSource->itemImageAtIndex(path.row).toPixmap();
    cell->textLabel()->setText(m_dataSource->itemTitleAtIndex(path.row));
    // Each branch sets accessory, selection style, colour and image, because a reused cell still
    // has those of its previous row. Leaving one out would, for example, put a folder's arrow on a
    // file.
    if (m_dataSource->itemIsFolderAtIndex(path.row)) {
        cell->setAccessoryType(ui::TableViewCell::AccessoryType::DisclosureIndicator);
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::Blue);
        cell->textLabel()->setStyleSheet(QStringLiteral("color: black"));
        cell->imageView()->setPixmap(image);
    } else if (canPickRow(path.row)) {
        cell->setAccessoryType(ui::TableViewCell::AccessoryType::None);
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::Blue);
        cell->textLabel()->setStyleSheet(QStringLiteral("color: black"));
        cell->imageView()->setPixmap(image);
    } else {
        cell->setAccessoryType(ui::TableViewCell::AccessoryType::None);
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
        cell->textLabel()->setStyleSheet(QStringLiteral("color: gray"));
        // A null image is passed through, since faded() needs a real pixmap to paint on.
        cell->imageView()->setPixmap(image.isNull() ? image : faded(image));
    }
    return cell;
}

// Names the delegate calls that this class answers; a further TableDelegate override has to be
// added here as well.
bool VFKRemoteDirectoryViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::WillSelectRow || call == ui::TableDelegate::Call::DidSelectRow;
}

std::optional<ui::IndexPath> VFKRemoteDirectoryViewController::willSelectRow(ui::TableView &, ui::IndexPath path)
{
    if (m_dataSource->itemIsFolderAtIndex(path.row) || canPickRow(path.row))
        return path;
    // Refuses the selection for the rows that cellForRow() draws in gray, so they do not lead to
    // an import.
    return std::nullopt;
}

void VFKRemoteDirectoryViewController::didSelectRow(ui::TableView &, ui::IndexPath path)
{
    const auto item = m_dataSource->fileObjectAtIndex(path.row);
    if (!item)
        return;
    if (m_dataSource->itemIsFolderAtIndex(path.row)) {
        didSelectSubFolder(item);
        return;
    }
    const QUrl local = item->localImportURL();
    // The question is asked only when the item has a local target and a file is already there;
    // otherwise the import starts directly.
    if (!local.isEmpty() && QFileInfo::exists(local.toLocalFile())) {
        // The localized text marks the name with "%@", which QString::arg() does not recognise, so
        // it is filled in with replace().
        const QString message = VFKLocalizedString(QStringLiteral("VFKAlreadyExists"),
            QStringLiteral("A document already exists with the name \"%@.\" Do you want to replace it?"))
                                    .replace(QStringLiteral("%@"), item->fileName());
        const auto self = std::static_pointer_cast<VFKRemoteDirectoryViewController>(shared_from_this());
        // The alert is not given the file. The row stays selected while it is up, and
        // clickedButton() finds the item again through that selection.
        ui::AlertView::make(QString(), message, std::weak_ptr<ui::AlertViewDelegate>(self),
            VFKLocalizedString(QStringLiteral("Cancel"), QStringLiteral("Cancel")),
            {VFKLocalizedString(QStringLiteral("VFKReplace"), QStringLiteral("Replace"))})
            ->show();
        return;
    }
    importFile(item);
}

void VFKRemoteDirectoryViewController::clickedButton(ui::AlertView &, int index)
{
    const std::optional<ui::IndexPath> selected = tableView()->indexPathForSelectedRow();
    // Index 0 is the Cancel button: it clears the selection and keeps the local file. A different
    // index means Replace, which needs the row to be still selected and does nothing otherwise.
    if (index == 0) {
        if (selected)
            tableView()->deselectRow(*selected, true);
        return;
    }
    if (!selected)
        return;
    const auto item = m_dataSource->fileObjectAtIndex(selected->row);
    if (!item)
        return;
    // The import writes the new copy beside the old one and renames it over, so the old copy stays until then.
    importFile(item);
}
