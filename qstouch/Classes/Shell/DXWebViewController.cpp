/*
 * Loads the stored address each time the screen appears and keeps its bar in step with the load.
 * Load events travel from the web view through the Delegate to the webViewDid... methods, which
 * swap Reload and the spinner and count network activity. A finished load also updates Back and
 * Forward and stores the address reached, so a later appearance resumes there. loadView() must
 * have built the toolbar before viewDidLoad() puts it in the navigation bar and adds the spinner.
 * The web view can be null, which the code that drives it checks.
 */
#include "qstouch/Classes/Shell/DXWebViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"
#include "Platform/UI/web/WebView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/BarButtonItemUtilities.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/WQActivityButton.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQActivityIndicator.h"

#include <QVBoxLayout>

namespace {

// The platform's code for a load cancelled by a newer one or by stopLoading.
constexpr qint64 kCancelledLoadCode = -999;

} // namespace

// Passes the web view's load events on to the screen. It is a separate object so that the web view
// can hold it without owning the screen.
class DXWebViewController::Delegate : public ui::WebViewDelegate
{
public:
    explicit Delegate(DXWebViewController &owner)
        : m_owner(&owner)
    { }

    void didStartLoad(ui::WebView &) override
    {
        if (m_owner)
            m_owner->webViewDidStartLoad();
    }
    void didFinishLoad(ui::WebView &) override
    {
        if (m_owner)
            m_owner->webViewDidFinishLoad();
    }
    void didFailLoad(ui::WebView &, const platform::Error &error) override
    {
        if (m_owner)
            m_owner->webViewDidFailLoad(error);
    }

private:
    // Becomes null when the screen is destroyed, so an event that arrives later is dropped.
    QPointer<DXWebViewController> m_owner;
};

DXWebViewController::DXWebViewController()
    : m_delegate(std::make_shared<Delegate>(*this))
{ }

DXWebViewController::~DXWebViewController()
{
    // A screen that goes while its page loads hears no end of the load.
    while (m_activityCounts > 0)
        countActivity(false);
    // Bars let their custom views go rather than delete them, so these are ours to delete.
    delete m_spinner;
    // Both are guarded pointers: one that was already deleted along with its parent widget reads
    // null here, and deleting null does nothing.
    delete m_leftToolbar;
}

// Asks for view() first because loadView() is what creates the web view. The result is still null
// when no engine could be made.
ui::WebView *DXWebViewController::webView()
{
    view();
    return m_webView;
}

ui::Toolbar *DXWebViewController::leftToolbar()
{
    view();
    return m_leftToolbar;
}

void DXWebViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without an engine the screen still shows its bars; the failure is logged by the web view.
    m_webView = ui::WebView::create(root);
    if (m_webView) {
        m_webView->setDelegate(m_delegate);
        layout->addWidget(m_webView);
    }

    m_backButton = ui::BarButtonItem(VLQSLocalizedString(QStringLiteral("Back")));
    m_backButton.setOnTap([this](const ui::BarButtonItem &) { back(); });
    m_forwardButton = ui::BarButtonItem(VLQSLocalizedString(QStringLiteral("Forward")));
    m_forwardButton.setOnTap([this](const ui::BarButtonItem &) { forward(); });
    m_refreshButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Refresh);
    m_refreshButton.setOnTap([this](const ui::BarButtonItem &) { reload(); });
    m_doneButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Done);
    m_doneButton.setOnTap([this](const ui::BarButtonItem &) { done(); });

    m_leftToolbar = new ui::Toolbar(root);
    // The order fixes the slots: webViewDidFinishLoad() writes Back to 0 and Forward to 1, and
    // kReloadSlot is 2.
    m_leftToolbar->setItems({m_backButton, m_forwardButton, m_refreshButton});
    // At least 150 wide and one bar high, more if the buttons ask for it: a hint 120 wide gives
    // 150, a hint 180 wide stays 180.
    m_leftToolbar->setFixedSize(m_leftToolbar->sizeHint().expandedTo(QSize(150, ui::Toolbar::barHeight)));
    setView(root);
}

void DXWebViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    navigationItem().setRightBarButtonItem(m_doneButton);
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(m_leftToolbar));
    // Comes after loadView(), since the spinner is created as a child of the toolbar.
    setupToolbar();
}

void DXWebViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // Runs on each appearance, so returning from a screen pushed above loads m_linkURL again, by
    // then the last address that finished loading.
    if (m_webView)
        m_webView->load(m_linkURL);
    if (ui::NavigationController *navigation = navigationController())
        navigation->setToolbarHidden(true, false);
}

void DXWebViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    // The cancelled load comes back as a failure with kCancelledLoadCode, which
    // webViewDidFailLoad() swallows without an alert.
    if (m_webView && m_webView->isLoading())
        m_webView->stopLoading();
}

void DXWebViewController::didReceiveMemoryWarning()
{
    ViewController::didReceiveMemoryWarning();
    if (m_webView && m_webView->isLoading()) {
        m_webView->stopLoading();
        platform::SystemLog::write(QStringLiteral("Stopped loading webView due to memory pressure"));
    }
}

void DXWebViewController::back()
{
    if (m_webView)
        m_webView->goBack();
}

void DXWebViewController::forward()
{
    if (m_webView)
        m_webView->goForward();
}

void DXWebViewController::reload()
{
    if (m_webView)
        m_webView->reload();
}

// Tries three ways to close, in this order: pop when the flag is set, then the dismiss handler,
// then the navigation controller's own dismissal. A handler is therefore not called while
// popVsDismissOnDone is set.
void DXWebViewController::done()
{
    ui::NavigationController *navigation = navigationController();
    if (m_popVsDismissOnDone) {
        if (navigation)
            navigation->pop(true);
        return;
    }
    if (m_dismissHandler) {
        m_dismissHandler(*this);
        return;
    }
    if (navigation)
        navigation->dismiss(true);
}

// Pairs each hold on the shared indicator with one release. After two starts and one finish the
// count is 1, and the destructor gives that one back. An end at zero is ignored, so this screen
// cannot release a hold that belongs to someone else.
void DXWebViewController::countActivity(bool loading)
{
    if (loading) {
        ++m_activityCounts;
        WQActivityIndicator::enable();
    } else if (m_activityCounts > 0) {
        --m_activityCounts;
        WQActivityIndicator::disable();
    }
}

void DXWebViewController::webViewDidStartLoad()
{
    showActivityButton(true);
    countActivity(true);
}

// Brings the bar up to date with the page just loaded. The buttons are changed in the members
// first and then written back into the toolbar's list.
void DXWebViewController::webViewDidFinishLoad()
{
    m_backButton.setEnabled(m_webView->canGoBack());
    m_forwardButton.setEnabled(m_webView->canGoForward());
    // The slot keeps whichever of Reload and the spinner it shows; the other two take their new state.
    QList<ui::BarButtonItem> items = m_leftToolbar->items();
    items[0] = m_backButton;
    items[1] = m_forwardButton;
    m_leftToolbar->setItems(items, false);
    // The title comes back on a later turn; the screen may be gone by then.
    QPointer<DXWebViewController> self(this);
    m_webView->evaluateJavaScript(QStringLiteral("document.title"), [self](const QVariant &result) {
        if (self)
            self->navigationItem().setTitle(result.toString());
    });
    // After a redirect this differs from the address asked for.
    m_linkURL = m_webView->currentURL();
    showActivityButton(false);
    countActivity(false);
}

// Ends the activity and the spinner before looking at the error, because a cancelled load has to
// give up its hold too.
void DXWebViewController::webViewDidFailLoad(const platform::Error &error)
{
    countActivity(false);
    showActivityButton(false);
    if (error.code() == kCancelledLoadCode || error.isNull())
        return;
    // The failure reason becomes the message; an error without one gives an empty message under
    // its description.
    const auto alert
        = ui::AlertView::make(error.description(), error.userInfo().value(platform::Error::FailureReasonKey).toString(),
            {}, VLQSLocalizedString(QStringLiteral("OK")));
    if (m_alertPresenter)
        m_alertPresenter(alert);
    else
        alert->show();
}

ui::BarButtonItem DXWebViewController::createFixedWidthButtonItem()
{
    ui::BarButtonItem item = wq_fixedSpaceButtonItem();
    item.setWidth(20.0);
    return item;
}

ui::BarButtonItem DXWebViewController::createFlexibleWidthButtonItem()
{
    return wq_flexibleSpaceButtonItem();
}

void DXWebViewController::setupToolbar()
{
    // Parented to the toolbar but hidden, as it does not belong in the bar until
    // showActivityButton() puts its item into the reload slot.
    m_spinner = new WQActivityButton(QRect(0, 0, 32, 32), m_leftToolbar);
    m_spinner->hide();
    m_spinnerButton = ui::BarButtonItem::withCustomView(m_spinner);
}

// Swaps the item in the reload slot and writes the whole list back without animation. It does
// nothing before loadView() has made the toolbar.
void DXWebViewController::showActivityButton(bool show)
{
    if (!m_leftToolbar)
        return;
    QList<ui::BarButtonItem> items = m_leftToolbar->items();
    // With two items or fewer there is no slot 2 to write to.
    if (items.size() <= kReloadSlot)
        return;
    items[kReloadSlot] = show ? m_spinnerButton : m_refreshButton;
    if (m_spinner) {
        if (show)
            m_spinner->startAnimating();
        else
            m_spinner->stopAnimating();
    }
    m_leftToolbar->setItems(items, false);
}
