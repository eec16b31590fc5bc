/*
 * Shows two child controllers side by side in a sheet, a narrow master and a wide detail, each in
 * a holder widget of its own. A controller presented before the view has loaded is just remembered
 * and installed by viewDidLoad; one presented later replaces the current child at once. Installing
 * and removing follow a fixed order of containment calls, and the members must still name the old
 * child while it is being removed. The sheet's size is set again at each appearance.
 */
#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"

#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/views/NavigationBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int kMasterWidth = 320;

// The holder needs a layout from the start, because install adds the child's view through it.
QWidget *makeHolder(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return holder;
}

// Does nothing when the controller is not inside a navigation controller.
void makeBarOpaque(ui::NavigationController *navigation)
{
    if (navigation)
        navigation->navigationBar()->setTranslucent(false);
}

} // namespace

VLQSModalSplitViewController::VLQSModalSplitViewController() = default;

VLQSModalSplitViewController::~VLQSModalSplitViewController()
{
    m_masterViewController.reset();
    m_detailViewController.reset();
}

void VLQSModalSplitViewController::loadView()
{
    auto *root = new QWidget;
    root->resize(kSheetWidth, kSheetHeight);
    // Pages without a background of their own show the sheet's, not the dimmed window behind it.
    ui::setBackgroundColor(*root, Qt::white);
    auto *layout = new QHBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_masterHolder = makeHolder(root);
    m_masterHolder->setFixedWidth(kMasterWidth);
    auto *separator = new QFrame(root);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setStyleSheet(QStringLiteral("color: #c8c7cc;"));
    // The detail holder takes the rest and grows with the sheet (the layout's flexible width and height).
    m_detailHolder = makeHolder(root);
    layout->addWidget(m_masterHolder);
    layout->addWidget(separator);
    // The stretch of 1 sends spare width here: in a root 900 wide the master keeps 320 and the
    // detail gets the other 580 less the separator.
    layout->addWidget(m_detailHolder, 1);
    setView(root);
}

void VLQSModalSplitViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    makeBarOpaque(navigationController());
    // Nothing is removed here, as the member already names the controller being installed; asking
    // for removal would uninstall that same controller and empty the member.
    if (m_masterViewController)
        setupMasterController(m_masterViewController, false);
    if (m_detailViewController)
        setupDetailController(m_detailViewController, false);
    // Set after both children are in place. From now on presenting a controller installs it, where
    // before it was just stored.
    m_haveLoaded = true;
}

void VLQSModalSplitViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    const QSize size(kSheetWidth, kSheetHeight);
    ui::NavigationController *navigation = navigationController();
    // Inside a navigation controller that one is the sheet, so the size has to go to it and not to
    // this page.
    ui::ViewController *sheet = navigation ? static_cast<ui::ViewController *>(navigation) : this;
    if (QWidget *container = sheet->view()->parentWidget())
        container->resize(size);
    sheet->setPreferredContentSize(size);
    // Repeated from viewDidLoad, since the view may have loaded before there was a navigation
    // controller.
    makeBarOpaque(navigation);
}

namespace {

// The platform's child-containment order: add child, add view, did-move.
void install(ui::ViewController &parent, const std::shared_ptr<ui::ViewController> &child, QWidget *holder)
{
    parent.addChild(child);
    QWidget *view = child->view();
    holder->layout()->addWidget(view);
    // Fills the holder right away, without waiting for the layout's next pass.
    view->setGeometry(holder->rect());
    view->show();
    child->didMoveToParent(&parent);
}

// And its reverse: will-move to none, remove view, remove from parent.
void uninstall(const std::shared_ptr<ui::ViewController> &child)
{
    child->willMoveToParent(nullptr);
    // A child whose view was not loaded has nothing to take out, and its view is not asked for.
    if (child->isViewLoaded()) {
        child->view()->hide();
        // Without a parent the view is no longer deleted along with the holder, so the controller
        // can be shown again elsewhere.
        child->view()->setParent(nullptr);
    }
    child->removeFromParent();
}

} // namespace

void VLQSModalSplitViewController::setupMasterController(
    std::shared_ptr<ui::ViewController> controller, bool removeExisting)
{
    if (removeExisting && m_masterViewController)
        removeCurrentMasterViewController();
    install(*this, controller, m_masterHolder);
}

void VLQSModalSplitViewController::setupDetailController(
    std::shared_ptr<ui::ViewController> controller, bool removeExisting)
{
    if (removeExisting && m_detailViewController)
        removeCurrentDetailViewController();
    install(*this, controller, m_detailHolder);
}

void VLQSModalSplitViewController::removeCurrentMasterViewController()
{
    // The member is emptied first, so code run by the removal finds no master; the pointer handed
    // over keeps the controller alive until the removal is done.
    uninstall(std::exchange(m_masterViewController, nullptr));
}

void VLQSModalSplitViewController::removeCurrentDetailViewController()
{
    uninstall(std::exchange(m_detailViewController, nullptr));
}

void VLQSModalSplitViewController::presentMasterController(std::shared_ptr<ui::ViewController> controller)
{
    // Installed before it is stored, because the removal of the old child reads the member. Stored
    // first, the new controller would be the one removed. Once loaded, the controller must not be
    // null, as install uses it without a test.
    if (m_haveLoaded)
        setupMasterController(controller, true);
    m_masterViewController = std::move(controller);
}

void VLQSModalSplitViewController::presentDetailController(std::shared_ptr<ui::ViewController> controller)
{
    // The order matters as for the master: the old detail has to be in the member until it has
    // been removed.
    if (m_haveLoaded)
        setupDetailController(controller, true);
    m_detailViewController = std::move(controller);
}
