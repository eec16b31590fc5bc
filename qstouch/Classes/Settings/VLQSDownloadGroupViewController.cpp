/*
 * Shows downloaded bytes as a web page and turns one choice made in it into a new download. The
 * factory stores the bytes with their type, encoding and base URL; viewWillAppear feeds them to
 * the web view, whose navigation requests come back here through its delegate. The first request
 * passes as the page itself, and later ones are refused, a chosen http(s) address being handed to
 * the predefined groups screen first. Cancelling and a failed load end alike, in cancelLocate.
 */
#include "qstouch/Classes/Settings/VLQSDownloadGroupViewController.h"

#include "qstouch/Classes/Settings/DXPredefinedViewController.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/web/WebView.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

// The constructor is private, so screens are made here and start out owned by a shared pointer,
// which viewDidLoad needs for shared_from_this.
std::shared_ptr<VLQSDownloadGroupViewController> VLQSDownloadGroupViewController::downloadGroupViewControllerForData(
    const QByteArray &data, const QString &mimeType, const QString &encodingName, const QUrl &baseURL,
    std::shared_ptr<DXPredefinedViewController> predefViewCtrlr)
{
    std::shared_ptr<VLQSDownloadGroupViewController> screen(new VLQSDownloadGroupViewController);
    screen->m_predefViewCtrlr = std::move(predefViewCtrlr);
    screen->m_pageData = data;
    screen->m_mimeType = mimeType;
    screen->m_encodingName = encodingName;
    screen->m_baseURL = baseURL;
    return screen;
}

VLQSDownloadGroupViewController::~VLQSDownloadGroupViewController() = default;

void VLQSDownloadGroupViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // When the engine cannot supply a view, the label shows its error instead and m_webView stays
    // null, so later uses test the pointer first.
    m_webView = ui::WebView::create(root);
    if (m_webView) {
        layout->addWidget(m_webView);
        m_webView->setJavaScriptEnabled(false);
    } else {
        layout->addWidget(new QLabel(ui::WebView::engineLoadError().description()));
    }
    setView(root);
}

void VLQSDownloadGroupViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    if (!DeviceIsPad()) {
        ui::BarButtonItem cancel(ui::BarButtonItem::SystemItem::Cancel);
        const QPointer<VLQSDownloadGroupViewController> guard(this);
        cancel.setOnTap([guard](const ui::BarButtonItem &) {
            if (guard)
                guard->cancelLocate();
        });
        navigationItem().setRightBarButtonItem(cancel);
    }
    setTitle(VLQSLocalizedString(QStringLiteral("Locate Group")));
    if (m_webView)
        m_webView->setDelegate(std::static_pointer_cast<VLQSDownloadGroupViewController>(shared_from_this()));
}

void VLQSDownloadGroupViewController::viewWillAppear(bool animated)
{
    ui::NavigationController *navigation = navigationController();
    // Remembers whether the toolbar was showing, so that viewWillDisappear brings it back only if
    // it was hidden here.
    m_toolbarWasVisible = navigation && !navigation->isToolbarHidden();
    if (m_toolbarWasVisible)
        navigation->setToolbarHidden(true, false);
    ui::ViewController::viewWillAppear(animated);
    // Must be cleared before loadData: shouldStartLoad lets one request pass per clearing, and on
    // a second appearance the old true would refuse the page's own load.
    m_haveLoadedBase = false;
    if (m_webView)
        m_webView->loadData(m_pageData, m_mimeType, m_encodingName, m_baseURL);
}

void VLQSDownloadGroupViewController::viewWillDisappear(bool animated)
{
    if (m_toolbarWasVisible)
        if (ui::NavigationController *navigation = navigationController())
            navigation->setToolbarHidden(false, false);
    ui::ViewController::viewWillDisappear(animated);
}

void VLQSDownloadGroupViewController::cancelLocate()
{
    // Phones pop this screen themselves, without animation; on tablets only the groups screen's
    // cancel is called.
    if (!DeviceIsPad())
        if (ui::NavigationController *navigation = navigationController())
            navigation->pop(false);
    if (m_predefViewCtrlr)
        m_predefViewCtrlr->cancel();
}

bool VLQSDownloadGroupViewController::shouldStartLoad(
    ui::WebView &, const QUrl &url, bool mainFrame, ui::WebNavigationType type)
{
    if (!m_haveLoadedBase) {
        m_haveLoadedBase = true;
        return true;
    }
    // Only what the user chose in the page itself goes back: no frame or script of the page picks a download.
    const bool chosen = type == ui::WebNavigationType::LinkClicked || type == ui::WebNavigationType::FormSubmitted;
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    // A clicked https link in the main frame gets in here; a mailto link, or any navigation inside
    // a subframe, falls through to the log and is refused.
    if (mainFrame && chosen && web && m_predefViewCtrlr) {
        m_predefViewCtrlr->beginDownloadingURL(url.toString(QUrl::FullyEncoded));
        const QPointer<VLQSDownloadGroupViewController> guard(this);
        // The pop waits for a later turn of the main queue, since this call still runs inside the
        // web view's callback and popping could destroy that view.
        platform::DispatchQueue::main().async([guard] {
            if (guard && guard->navigationController())
                guard->navigationController()->pop(true);
        });
        return false;
    }
    if (VLQSLogEnabled())
        VLQSLog(QStringLiteral("Group finder denying load: %1").arg(url.toString(QUrl::FullyEncoded)));
    return false;
}

void VLQSDownloadGroupViewController::didFailLoad(ui::WebView &, const platform::Error &error)
{
    VLQSLog(QStringLiteral("Download group view failed to load from data: %1").arg(error.description()));
    const QPointer<VLQSDownloadGroupViewController> guard(this);
    platform::DispatchQueue::main().async([guard] {
        if (guard)
            guard->cancelLocate();
    });
}
