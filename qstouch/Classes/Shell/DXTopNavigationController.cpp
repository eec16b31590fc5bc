/*
 * Switches the tablet's split view between its two halves, presents the phone menu, web pages and
 * the introduction, and offers the shared key commands. The first call of showSnippets or
 * showNotes installs its two panes directly; later calls slide the old panes out and the new ones
 * in through animateSplitView. Web addresses pass through one replaceable opener, and in-app pages
 * share one modal sheet, m_iPadModalNavCtrlr, which decides whether a page is pushed or presented.
 * The controller acts as its own navigation and split view delegate, so it has to be held by a
 * shared_ptr before its view loads.
 */
#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Compose/DXSavedScrapsController.h"
#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"
#include "qstouch/Classes/Shell/DXIntroductionViewer.h"
#include "qstouch/Classes/Shell/DXWebViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/FilePreview.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/SegmentedControl.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURedirects.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewFirstResponder.h"

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what gives other files this same object.
const QString VLQSPoppedBackToGroupsNotification = QStringLiteral("VLQSPoppedBackToGroupsNotification");

namespace {

const QString kGroupsVsNotesKey = QStringLiteral("iPadGroupsVsNotes");
// A key command finds its handler by name, so the strings passed to registerAction and to the
// KeyCommand objects must match. Using these constants in both places keeps them equal.
const QString kAddAction = QStringLiteral("addViaKeyCommand");
const QString kToggleAction = QStringLiteral("toggleViaKeyCommand");
const QString kDoneAction = QStringLiteral("doneViaKeyCommand");
const QString kEscapeAction = QStringLiteral("escapeViaKeyCommand");
const QString kUpAction = QStringLiteral("upViaKeyCommand");
const QString kDownAction = QStringLiteral("downViaKeyCommand");
constexpr double kSlideDuration = 0.2;

// One opener for the whole process, since the functions that use it include static ones. As a
// local static it is built on first use, and it starts empty, which means the real browser.
DXTopNavigationController::Opener &opener()
{
    static DXTopNavigationController::Opener shared;
    return shared;
}

} // namespace

// With a split view, `root` is ignored. The base class is built first and copies
// splitViewController; only then does the member move from it. The parameter is null from there
// on, so the body must use m_splitViewController.
DXTopNavigationController::DXTopNavigationController(
    std::shared_ptr<ui::ViewController> root, std::shared_ptr<ui::SplitViewController> splitViewController)
    : ui::NavigationController(splitViewController ? splitViewController : std::move(root))
    , m_splitViewController(std::move(splitViewController))
{
    if (m_splitViewController) {
        m_groupsNotesSegmentCtl = new ui::SegmentedControl(
            {VLQSLocalizedString(QStringLiteral("Groups")), VLQSLocalizedString(QStringLiteral("Notes"))});
        m_groupsNotesSegmentCtl->addTarget(
            ui::Control::Event::ValueChanged, [this](QObject *sender) { groupsNotesValueChanged(sender); });

        m_iPadSettingsButton = std::make_unique<ui::BarButtonItem>(VLQSLocalizedString(QStringLiteral("Settings")));
        // The bar shows a copy of the item, so it is complete before it goes there.
        m_iPadSettingsButton->setAccessibilityLabel(VLQSLocalizedString(QStringLiteral("Settings")));
        m_iPadSettingsButton->setOnTap([this](const ui::BarButtonItem &) { showSettings(nullptr); });
        m_splitViewController->navigationItem().setRightBarButtonItem(*m_iPadSettingsButton);
    }

    // The end of the responder chain for the shared key commands.
    for (const QString &name : {kAddAction, kToggleAction, kDoneAction, kUpAction, kDownAction})
        registerAction(name, [](QObject *) {});
    registerAction(kEscapeAction, [this](QObject *sender) { escapeViaKeyCommand(sender); });

    m_introductionViewer = std::make_unique<DXIntroductionViewer>(*this);
    // The exchange hands the sheet over and clears the member in one step. The introduction's
    // retry then finds no sheet, and showURLInModalView can't push a page onto one that is
    // closing.
    m_introductionViewer->setModalSheetTaker(
        [this]() -> std::shared_ptr<ui::ViewController> { return std::exchange(m_iPadModalNavCtrlr, nullptr); });
    m_introductionViewer->setWrenchInStack([this] { return m_iPhoneWrenchInStack; });
}

DXTopNavigationController::~DXTopNavigationController()
{
    // A switch that has a parent widget is deleted by that parent, so only one without a parent is
    // freed here.
    if (m_groupsNotesSegmentCtl && !m_groupsNotesSegmentCtl->parent())
        delete m_groupsNotesSegmentCtl;
}

// Climbs by parent first and by presenter where there is no parent. The search doesn't stop at the
// first match: each later one replaces it, so for a top navigation presented from another the
// outer one is returned.
DXTopNavigationController *DXTopNavigationController::forController(const ui::ViewController *controller)
{
    DXTopNavigationController *found = nullptr;
    for (const ui::ViewController *link = controller; link;) {
        if (auto *top = dynamic_cast<DXTopNavigationController *>(const_cast<ui::ViewController *>(link)))
            found = top;
        link = link->parentViewController() ? link->parentViewController() : link->presentingViewController();
    }
    if (found)
        return found;
    // Reached when the climb met no top navigation, for instance from a null controller or one
    // that is neither contained nor presented.
    ui::Window *window = ui::Application::shared().keyWindow();
    return window ? dynamic_cast<DXTopNavigationController *>(window->rootViewController()) : nullptr;
}

DXIntroductionViewer &DXTopNavigationController::introductionViewer()
{
    return *m_introductionViewer;
}

void DXTopNavigationController::viewDidLoad()
{
    ui::NavigationController::viewDidLoad();
    // shared_from_this throws while no shared_ptr owns the object, which rules out doing this in
    // the constructor. The delegate is passed as a weak_ptr because a strong one would make the
    // controller keep itself alive.
    const auto self = std::static_pointer_cast<DXTopNavigationController>(shared_from_this());
    setDelegate(std::weak_ptr<ui::NavigationControllerDelegate>(self));

    // These stay empty until the view has loaded, and the arrow commands stay empty on phones;
    // keyCommands checks for that before it uses them.
    m_cmdNKeyCommand.emplace(QStringLiteral("n"), Qt::ControlModifier, kAddAction);
    m_cmdTKeyCommand.emplace(QStringLiteral("t"), Qt::ControlModifier, kToggleAction);
    m_cmdReturnKeyCommand.emplace(QStringLiteral("\r"), Qt::ControlModifier, kDoneAction);
    m_escapeKeyCommand.emplace(ui::KeyCommand::kInputEscape, Qt::NoModifier, kEscapeAction);
    if (DeviceIsPad()) {
        m_upArrowKeyCommand.emplace(ui::KeyCommand::kInputUpArrow, Qt::NoModifier, kUpAction);
        m_downArrowKeyCommand.emplace(ui::KeyCommand::kInputDownArrow, Qt::NoModifier, kDownAction);
    }
}

// Tablet halves

void DXTopNavigationController::showSnippets(QObject *sender)
{
    if (!m_splitViewController)
        return;
    auto master = std::make_shared<VLQSNavigationController>(std::make_shared<DXSnippetGroupViewController>());
    auto detail = std::make_shared<ui::NavigationController>(
        std::make_shared<DXSnippetViewController>(QStringLiteral("SnippetView-iPad")));
    fillSplitView(master, detail);
    // When the switch itself is the sender, its segment has already moved. For other senders it is
    // moved here, so that it matches the half on screen.
    if (m_groupsNotesSegmentCtl && sender != m_groupsNotesSegmentCtl)
        m_groupsNotesSegmentCtl->setSelectedSegment(0);
    // Records the half on show as one flag: true for groups here, false in showNotes.
    platform::UserDefaults::standardUserDefaults().setBool(true, kGroupsVsNotesKey);
}

void DXTopNavigationController::showNotes(QObject *sender)
{
    if (!m_splitViewController)
        return;
    auto notes = std::make_shared<DXSavedScrapsController>(QStringLiteral("SavedScraps"));
    auto master = std::make_shared<ui::NavigationController>(notes);
    master->setToolbarHidden(false);
    auto compose = std::make_shared<ComposeViewController>(QStringLiteral("ComposeView-iPad"));
    // The list and the compose screen each need the other, so both are made first and then linked
    // in both directions.
    notes->setComposeViewController(compose);
    compose->setSavedScrapsViewController(notes);
    fillSplitView(master, compose);
    if (m_groupsNotesSegmentCtl && sender != m_groupsNotesSegmentCtl)
        m_groupsNotesSegmentCtl->setSelectedSegment(1);
    platform::UserDefaults::standardUserDefaults().setBool(false, kGroupsVsNotesKey);
}

void DXTopNavigationController::fillSplitView(
    std::shared_ptr<ui::ViewController> master, std::shared_ptr<ui::ViewController> detail)
{
    // animateSplitView reads the first and last current pane, so it needs a filled split view. An
    // empty one gets its panes without animation and, this one time, its delegate.
    if (!m_splitViewController->viewControllers().isEmpty()) {
        animateSplitView(*m_splitViewController, std::move(master), std::move(detail));
        return;
    }
    m_splitViewController->setViewControllers({std::move(master), std::move(detail)});
    const auto self = std::static_pointer_cast<DXTopNavigationController>(shared_from_this());
    m_splitViewController->setDelegate(std::weak_ptr<ui::SplitViewControllerDelegate>(self));
}

void DXTopNavigationController::groupsNotesValueChanged(QObject *sender)
{
    // With no switch the value is -1, which takes the assertion branch just as an unknown segment
    // does.
    const int segment = m_groupsNotesSegmentCtl ? m_groupsNotesSegmentCtl->selectedSegment() : -1;
    if (segment == 0)
        showSnippets(sender);
    else if (segment == 1)
        showNotes(sender);
    else
        QS_ASSERTION_FAILURE(QStringLiteral("unexpected segment: %1").arg(segment));
}

// Works in three steps: the old panes slide out sideways, the panes are exchanged while out of
// sight, and the new ones slide in to the positions measured at the start.
void DXTopNavigationController::animateSplitView(ui::SplitViewController &split,
    std::shared_ptr<ui::ViewController> master, std::shared_ptr<ui::ViewController> detail)
{
    const QList<std::shared_ptr<ui::ViewController>> old = split.viewControllers();
    QWidget *oldMaster = old.constFirst()->view();
    QWidget *oldDetail = old.constLast()->view();
    const QRect masterBounds = ui::bounds(*oldMaster);
    const QPoint masterCenter = ui::center(*oldMaster);
    const QRect detailBounds = ui::bounds(*oldDetail);
    const QPoint detailCenter = ui::center(*oldDetail);
    // Moving a centre by the pane's full width puts it just past the edge. In a split 1024 wide, a
    // 320 master centred at 160 goes to -160, its right edge at 0; a 704 detail centred at 672
    // goes to 1376, its left edge at 1024.
    const QPoint masterOut(masterCenter.x() - masterBounds.width(), masterCenter.y());
    const QPoint detailOut(detailCenter.x() + detailBounds.width(), detailCenter.y());

    // The split view may be destroyed during the slide, so the completion checks this pointer
    // before it touches the panes.
    QPointer<ui::SplitViewController> splitView(&split);
    ui::Animations::animate(
        kSlideDuration, 0, ui::Animations::Option::CurveEaseIn,
        [=] {
            ui::setCenter(*oldMaster, masterOut);
            ui::setCenter(*oldDetail, detailOut);
        },
        [=](bool finished) {
            if (!splitView)
                return;
            // The exchange takes place even when the slide was interrupted, so the chosen half is
            // installed either way; an interruption only skips the slide in.
            splitView->setViewControllers({master, detail});
            if (!finished)
                return;
            QWidget *newMaster = master->view();
            QWidget *newDetail = detail->view();
            // The new panes take the old sizes and start from the outer positions, so the second
            // animation begins where the first one ended.
            ui::setBounds(*newMaster, masterBounds);
            ui::setCenter(*newMaster, masterOut);
            ui::setBounds(*newDetail, detailBounds);
            ui::setCenter(*newDetail, detailOut);
            ui::Animations::animate(kSlideDuration, 0, ui::Animations::Option::CurveEaseOut, [=] {
                ui::setCenter(*newMaster, masterCenter);
                ui::setCenter(*newDetail, detailCenter);
            });
        });
}

// Phones

void DXTopNavigationController::showWrench(QObject *sender)
{
    Q_UNUSED(sender);
    if (DeviceIsPad()) {
        QS_ASSERTION_FAILURE(QStringLiteral("iPhone-only method"));
        return;
    }
    // The menu controller is made once and reused, while the navigation around it is new for each
    // showing.
    auto navigation = std::make_shared<ui::NavigationController>(wrenchViewCtrlr());
    navigation->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    navigation->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    // Stays set until iPhoneWrenchDismissed clears it. The introduction reads it and raises an
    // assertion if asked to open meanwhile, so closing the menu must include that call.
    m_iPhoneWrenchInStack = true;
    present(navigation, true);
}

void DXTopNavigationController::iPhoneWrenchDismissed()
{
    m_iPhoneWrenchInStack = false;
}

// The maker's pages

std::optional<QUrl> DXTopNavigationController::redirectURL(const QString &query)
{
    const QString base = KRURedirects::redirectBaseURL();
    if (base.isEmpty())
        return std::nullopt;
    // The query is appended as it stands, so the base must end where a query can begin. Strict
    // mode makes a malformed address invalid instead of repairing it, and the result is then
    // empty.
    const QUrl url(base + query, QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

void DXTopNavigationController::setOpenerForTesting(Opener next)
{
    opener() = std::move(next);
}

bool DXTopNavigationController::openExternalURL(const QUrl &url)
{
    // An empty std::function tests false, which selects the platform's opener.
    return opener() ? opener()(url) : platform::UrlOpener::openURL(url);
}

void DXTopNavigationController::openPage(const QString &query)
{
    // A page that cannot be opened is simply not shown.
    if (const std::optional<QUrl> url = redirectURL(query))
        opener() ? opener()(*url) : platform::UrlOpener::openURL(*url);
}

void DXTopNavigationController::showHelp()
{
    openPage(DeviceIsPad() ? QStringLiteral("product=qstouch&cmd=ipadhelp&version=3.0")
                           : QStringLiteral("product=qstouch&cmd=iphonehelp&version=3.0"));
}

void DXTopNavigationController::showEnhancedApps()
{
    openPage(DeviceIsPad() ? QStringLiteral("product=qstouch&cmd=ipadapps&version=3.0")
                           : QStringLiteral("product=qstouch&cmd=iphoneapps&version=3.0"));
}

void DXTopNavigationController::emailSupport()
{
    QString osVersion;
    QString device;
    QString qsVersion;
    VLQSSnippetActionHandler::fetchIOSVersion(&osVersion, &device, &qsVersion);
    // Escapes all but letters, digits and "-._~": what URLs never allow and "!*'();:@&=+$,/?%#[]".
    const auto escaped = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The three-value arg fills all places in one pass. Chained calls would search the inserted
    // text again: a version "3.0+1" is escaped to "3.0%2B1", and its "%2" would be taken for the
    // next place.
    openPage(QStringLiteral("product=qstouch&cmd=support&version=%1&osversion=%2&device=%3")
                 .arg(escaped(qsVersion), escaped(osVersion), escaped(device)));
}

// Previews, the introduction and the in-app web view

void DXTopNavigationController::pushPreview(const QUrl &url)
{
    m_previewURL = url;
    ui::FilePreview::show(url);
}

void DXTopNavigationController::openIntroduction()
{
    m_introductionViewer->openIntroduction();
    // The viewer's URL is empty until it has found a file; in that case the earlier preview URL is
    // kept.
    if (!m_introductionViewer->previewURL().isEmpty())
        m_previewURL = m_introductionViewer->previewURL();
}

void DXTopNavigationController::showURLInModalView(const QUrl &url)
{
    auto web = std::make_shared<DXWebViewController>();
    web->setLinkURL(url);
    // With a sheet already open, the page joins its stack and Done goes back one screen. Without
    // one, the page becomes the root of a new sheet and Done closes that sheet.
    if (m_iPadModalNavCtrlr) {
        web->setPopVsDismissOnDone(true);
        m_iPadModalNavCtrlr->push(web, true);
        return;
    }
    // Done closes the sheet through dismissIPadModalView, so that the sheet is forgotten here too.
    QPointer<DXTopNavigationController> self(this);
    web->setDismissHandler([self](DXWebViewController &) {
        if (self)
            self->dismissIPadModalView(nullptr);
    });
    auto navigation = std::make_shared<ui::NavigationController>(web);
    navigation->setModalPresentationStyle(ModalPresentationStyle::PageSheet);
    // Remembered so that a later call pushes onto this sheet instead of presenting a second one.
    m_iPadModalNavCtrlr = navigation;
    present(navigation, true);
}

// Key commands

bool DXTopNavigationController::textViewIsFirstResponder() const
{
    if (!isViewLoaded())
        return false;
    QWidget *root = const_cast<DXTopNavigationController *>(this)->view();
    // Walks up from the focused widget because focus may sit on a child inside the text view. The
    // controller's own root view ends the walk and is not tested.
    for (QWidget *widget = findFirstResponder(root); widget && widget != root; widget = widget->parentWidget()) {
        if (dynamic_cast<ui::TextView *>(widget))
            return true;
    }
    return false;
}

QList<ui::KeyCommand> DXTopNavigationController::keyCommands() const
{
    QList<ui::KeyCommand> commands = ui::NavigationController::keyCommands();
    // Room for four shared commands and two arrows.
    commands.reserve(commands.size() + 6);
    for (const auto *command : {&m_cmdNKeyCommand, &m_cmdTKeyCommand, &m_cmdReturnKeyCommand, &m_escapeKeyCommand}) {
        if (*command)
            commands.append(**command);
    }
    // The arrows are decided afresh on each call, so they come and go as focus enters and leaves a
    // text view.
    if (DeviceIsPad() && m_upArrowKeyCommand && m_downArrowKeyCommand && !textViewIsFirstResponder()) {
        commands.append(*m_upArrowKeyCommand);
        commands.append(*m_downArrowKeyCommand);
    }
    return commands;
}

void DXTopNavigationController::escapeViaKeyCommand(QObject *sender)
{
    Q_UNUSED(sender);
    // One press closes one layer: a sheet or alert goes first, and the introduction waits for the
    // next press. Only a null identifier means that nothing is open; an empty but non-null one
    // still counts as open.
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isNull()) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
        return;
    }
    // The recognizer exists from opening until the dismissal completes, so it serves as the sign
    // that the introduction is up.
    if (m_introductionViewer->previewRecognizer())
        m_introductionViewer->close();
}

// Navigation delegate

void DXTopNavigationController::willShow(ui::NavigationController &, ui::ViewController &, bool animated)
{
    // Set here and cleared in didShow, for animated transitions only. An unanimated change leaves
    // the flag as it was, so it can't end an animated transition that is still running.
    if (animated)
        m_isAnimatingViewTransition = true;
}

void DXTopNavigationController::didShow(ui::NavigationController &, ui::ViewController &, bool animated)
{
    if (animated)
        m_isAnimatingViewTransition = false;
}
