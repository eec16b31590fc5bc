/*
 * Implements WebView on Qt WebEngine, either with a profile, page and view of its own or around a
 * view the host already has. Navigation requests are put to the delegate, and both its answers and
 * the page's loading signals pass through m_refusals, which decides which start, finish and fail
 * reports go out. Scripts in the isolated world send URLs back over a web channel. Custom schemes
 * have to be registered before any engine object exists, which the factory at the end does on its
 * first call.
 */
#include "Platform/UI/WebEngine/EngineWebView.h"
#include "Platform/Foundation/System/ModuleEntry.h"

#include <QFile>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <utility>

namespace ui {

namespace {

// Written by registerSchemes() and read by both constructors, which install a handler for each
// name. As a function static it exists from its first use.
QStringList &registeredSchemes()
{
    static QStringList schemes;
    return schemes;
}

// The custom schemes are answered by the delegate's refusal, never loaded; a registered scheme without a handler
// would be blocked before the page is asked.
class FailingSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// Takes a plain int because the page's override and the navigation signal use two different enums
// whose values have the same numbers. Kinds without a case, such as typed addresses and redirects,
// become Other.
WebNavigationType navigationType(int type)
{
    switch (static_cast<QWebEnginePage::NavigationType>(type)) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return WebNavigationType::LinkClicked;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return WebNavigationType::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return WebNavigationType::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return WebNavigationType::Reload;
    default:
        return WebNavigationType::Other;
    }
}

// Error codes are numbered per domain, so the name is needed to tell equal codes apart. A domain
// without a case falls to WebEngine.Internal.
QString errorDomain(QWebEngineLoadingInfo::ErrorDomain domain)
{
    switch (domain) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        return QStringLiteral("WebEngine.Connection");
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return QStringLiteral("WebEngine.Certificate");
    case QWebEngineLoadingInfo::HttpErrorDomain:
        return QStringLiteral("WebEngine.HTTP");
    case QWebEngineLoadingInfo::FtpErrorDomain:
        return QStringLiteral("WebEngine.FTP");
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return QStringLiteral("WebEngine.DNS");
    default:
        return QStringLiteral("WebEngine.Internal");
    }
}

} // namespace

// The one object the isolated world's channel offers: its reports go to the view's delegate.
class ReportBridge : public QObject
{
    Q_OBJECT
public:
    // The owner is also the parent, so the bridge is destroyed with it and the reference stays
    // valid.
    explicit ReportBridge(EngineWebView &owner)
        : QObject(&owner)
        , m_owner(owner)
    { }

    // Invokable so that the channel can offer it to JavaScript, where the bootstrap script calls
    // it with the URL as a string.
    Q_INVOKABLE void report(const QString &url) { m_owner.reportReceived(QUrl(url)); }

private:
    EngineWebView &m_owner;
};

class EnginePage : public QWebEnginePage
{
public:
    // Has no QObject parent: the view's destructor deletes the page itself, at the right moment
    // between view and profile.
    EnginePage(QWebEngineProfile *profile, EngineWebView &owner)
        : QWebEnginePage(profile, nullptr)
        , m_owner(owner)
    { }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // The engine asks here before it navigates, and false cancels. An adopted page is not of
        // this class, so its requests arrive by signal instead.
        return m_owner.navigationRequested(url, type, isMainFrame);
    }

private:
    EngineWebView &m_owner;
};

void EngineWebView::registerSchemes(const QStringList &schemes)
{
    for (const QString &name : schemes) {
        QWebEngineUrlScheme scheme(name.toLatin1());
        // Host syntax means that the part after the slashes is a host name alone, without port or
        // user information.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
    // Replaces the list rather than adding to it; views made from now on install handlers for
    // exactly these names.
    registeredSchemes() = schemes;
}

// A profile made without a storage name is off the record: cookies and cache stay in memory and
// are not shared with other views. The handlers belong to the profile and are in place before the
// page is made.
EngineWebView::EngineWebView(QWidget *parent)
    : WebView(parent)
    , m_profile(new QWebEngineProfile(this))
{
    for (const QString &scheme : std::as_const(registeredSchemes()))
        m_profile->installUrlSchemeHandler(scheme.toLatin1(), new FailingSchemeHandler(m_profile));
    m_page = new EnginePage(m_profile, *this);
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    watchPage();
}

EngineWebView::EngineWebView(QWebEngineView *hostView)
    : WebView(hostView)
    , m_profile(hostView->page()->profile())
    , m_page(hostView->page())
    , m_view(hostView)
    , m_adopted(true)
{
    // The host's view already shows the page; this object only watches it, and as a visible child
    // it would lie over that view.
    hide();
    // Without a handler the engine would block the custom schemes before anyone is asked.
    for (const QString &scheme : std::as_const(registeredSchemes())) {
        // A handler the host installed for a scheme is kept.
        if (!m_profile->urlSchemeHandler(scheme.toLatin1()))
            m_profile->installUrlSchemeHandler(scheme.toLatin1(), new FailingSchemeHandler(m_profile));
    }
    // The host's page answers its own navigation requests first; what it accepts is then ours to refuse.
    connect(m_page, &QWebEnginePage::navigationRequested, this, [this](QWebEngineNavigationRequest &request) {
        if (!navigationRequested(request.url(), request.navigationType(), request.isMainFrame()))
            request.reject();
    });
    watchPage();
}

// Both constructors call this last, since it needs m_page. With this view as the connection's
// context, the signal is cut when the view goes, even if an adopted page lives on.
void EngineWebView::watchPage()
{
    connect(m_page, &QWebEnginePage::loadingChanged, this,
        [this](const QWebEngineLoadingInfo &info) { loadingChanged(info); });
    installReportTransport();
}

void EngineWebView::installReportTransport()
{
    // A page has one channel; a host that set its own keeps it, and this view then receives no reports.
    if (m_page->webChannel()) {
        qWarning("The web page has a channel of its own: its view cannot receive reports");
        return;
    }
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!library.open(QIODevice::ReadOnly)) {
        qWarning("The web channel's script is missing: the view cannot receive reports");
        return;
    }
    // Reports sent before the channel is up wait for it, in order.
    static const QString bootstrap = QStringLiteral(R"JS(
(function () {
    var pending = [], reports = null;
    window.qsReport = function (url) {
        if (reports)
            reports.report(String(url));
        else
            pending.push(String(url));
    };
    new QWebChannel(qt.webChannelTransport, function (channel) {
        reports = channel.objects.reports;
        pending.forEach(function (url) { reports.report(url); });
        pending = [];
    });
})();
)JS");
    // The library and the bootstrap form one script, because the bootstrap uses the QWebChannel
    // the library defines. It runs at document creation, so qsReport exists before later scripts
    // want it, and in the main frame only. The destructor finds it again by its name.
    QWebEngineScript script;
    script.setName(QStringLiteral("qs-report-transport"));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromUtf8(library.readAll()) + bootstrap);
    m_page->scripts().insert(script);
    m_channel = new QWebChannel(this);
    // The name must match channel.objects.reports in the script.
    m_channel->registerObject(QStringLiteral("reports"), new ReportBridge(*this));
    // The transport object appears only in the world named here, so it has to be the script's own
    // world. The page's scripts run in another and see neither the channel nor qsReport.
    m_page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
}

EngineWebView::~EngineWebView()
{
    if (m_adopted) {
        // A host's page that outlives this view keeps none of its scripts or its channel.
        if (!m_page)
            return;
        // Only a channel that is still this view's is taken off; one the host has set since then
        // stays.
        if (m_channel && m_page->webChannel() == m_channel)
            m_page->setWebChannel(nullptr, QWebEngineScript::ApplicationWorld);
        for (const QWebEngineScript &script : m_page->scripts().find(QStringLiteral("qs-report-transport")))
            m_page->scripts().remove(script);
        return;
    }
    // The page must go before its profile, and the view before its page.
    delete m_view;
    // The profile is a child of this view, so it is deleted by the base destructor, after both of
    // these.
    delete m_page;
}

// The delegate is asked for every frame, but only the main frame affects the loading state. A
// refused main frame URL is handed to the filter, which also sees the engine's later signals for
// it.
bool EngineWebView::navigationRequested(const QUrl &url, int type, bool mainFrame)
{
    const bool accepted = askShouldStartLoad(url, mainFrame, navigationType(type));
    if (!mainFrame)
        return accepted;
    if (!accepted) {
        m_refusals.refused(url);
        return false;
    }
    // Accepting can itself call for the start report, ahead of the engine's signal. The flag is
    // set first, so isLoading() is already true inside the callback.
    if (m_refusals.accepted() == RefusedLoadFilter::Report::Start) {
        m_loading = true;
        reportStartLoad();
    }
    return true;
}

void EngineWebView::loadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        report(m_refusals.started(info.url()), info);
        return;
    // A stopped load is passed on as ended without success, just like a failed one.
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        report(m_refusals.ended(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus), info);
        return;
    }
}

// Carries out what the filter decided. The flag changes before each callback, so a delegate that
// asks isLoading() gets the new state; Nothing leaves it as it was.
void EngineWebView::report(RefusedLoadFilter::Report report, const QWebEngineLoadingInfo &info)
{
    switch (report) {
    case RefusedLoadFilter::Report::Nothing:
        return;
    case RefusedLoadFilter::Report::Start:
        m_loading = true;
        reportStartLoad();
        return;
    case RefusedLoadFilter::Report::Finish:
        m_loading = false;
        reportFinishLoad();
        return;
    case RefusedLoadFilter::Report::Fail:
        m_loading = false;
        reportFailLoad(platform::Error(errorDomain(info.errorDomain()), info.errorCode(), info.errorString(),
            {{WebView::FailingURLKey, info.url()}}));
        return;
    }
}

void EngineWebView::loadHTMLString(const QString &html, const QUrl &baseURL)
{
    m_page->setHtml(html, baseURL);
}

void EngineWebView::loadData(
    const QByteArray &data, const QString &mimeType, const QString &encoding, const QUrl &baseURL)
{
    // For example "text/plain" with encoding "utf-8" becomes "text/plain;charset=utf-8". An empty
    // type counts as HTML, and an empty encoding adds no charset.
    QString type = mimeType.isEmpty() ? QStringLiteral("text/html") : mimeType;
    if (!encoding.isEmpty())
        type += QStringLiteral(";charset=") + encoding;
    m_page->setContent(data, type, baseURL);
}

void EngineWebView::load(const QUrl &url)
{
    m_page->load(url);
}

// Runs in the page's own world and returns at once; the result arrives later through the callback,
// which may be empty.
void EngineWebView::evaluateJavaScript(const QString &script, ScriptResult done)
{
    m_page->runJavaScript(script, [done = std::move(done)](const QVariant &result) {
        if (done)
            done(result);
    });
}

// The isolated world shares the document with the page but not its JavaScript variables. It is
// also where qsReport lives, so a script run here can call it.
void EngineWebView::evaluateIsolatedJavaScript(const QString &script, ScriptResult done)
{
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [done = std::move(done)](const QVariant &result) {
        if (done)
            done(result);
    });
}

void EngineWebView::stopLoading()
{
    m_page->triggerAction(QWebEnginePage::Stop);
}

void EngineWebView::reload()
{
    m_page->triggerAction(QWebEnginePage::Reload);
}

void EngineWebView::goBack()
{
    m_page->triggerAction(QWebEnginePage::Back);
}

void EngineWebView::goForward()
{
    m_page->triggerAction(QWebEnginePage::Forward);
}

bool EngineWebView::canGoBack() const
{
    return m_page->history()->canGoBack();
}

bool EngineWebView::canGoForward() const
{
    return m_page->history()->canGoForward();
}

bool EngineWebView::isLoading() const
{
    // The view's own flag, which follows the reports sent and not the engine: a load the filter
    // keeps quiet about does not change it.
    return m_loading;
}

QUrl EngineWebView::currentURL() const
{
    return m_page->url();
}

void EngineWebView::setJavaScriptEnabled(bool enabled)
{
    // Set on the page and not on its profile, so other pages of an adopted host's profile keep
    // their setting.
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, enabled);
}

} // namespace ui

QS_MODULE_ENTRY_POINT QsWebEngineCreateFunction qsWebEngineFactory(const QStringList *customSchemes)
{
    // Schemes are registered once per process: the first call's list counts and later ones are
    // ignored. Null stands for no custom schemes.
    static bool registered = false;
    if (!registered) {
        registered = true;
        ui::EngineWebView::registerSchemes(customSchemes ? *customSchemes : QStringList());
    }
    return [](QWidget *parent) -> ui::WebView * { return new ui::EngineWebView(parent); };
}

QS_MODULE_ENTRY_POINT ui::WebView *qsWebEngineAdopt(QWidget *engineView)
{
    // Null or a widget of another type gives null. Otherwise the new view is a child of the host's
    // view and is destroyed with it.
    auto *view = qobject_cast<QWebEngineView *>(engineView);
    return view ? new ui::EngineWebView(view) : nullptr;
}

#include "EngineWebView.moc"
