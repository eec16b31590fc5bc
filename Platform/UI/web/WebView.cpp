/*
 * Creates web views through a backend chosen at run time and passes their load events to a
 * delegate. create uses an installed factory if there is one; otherwise the engine module is
 * loaded on first need and supplies the function that makes views. The factory, engine functions,
 * load error and custom schemes share one process-wide Registry that has no lock, so these calls
 * belong on the main thread. Custom schemes have to be set before the engine loads.
 */
#include "Platform/UI/web/WebView.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/ModuleLoader.h"

#include <QCoreApplication>
#include <QThread>

namespace ui {

namespace {

struct Registry
{
    WebView::Factory factory;
    QsWebEngineCreateFunction engine = nullptr;
    QsWebEngineAdoptFunction adopt = nullptr;
    platform::Error engineError;
    // Kept apart from engine so that a failed load is remembered as well as a successful one.
    bool engineTried = false;
    QStringList schemes;
};

Registry &registry()
{
    // Built on first use, so it is ready for whichever static function is called first.
    static Registry state;
    return state;
}

QsWebEngineCreateFunction loadEngine(platform::Error &error)
{
    QString reasons;
    // The cast is not checked by the compiler, so the entry point types used here must match what
    // the module exports.
    if (auto entry = reinterpret_cast<QsWebEngineEntryPoint>(platform::loadModuleEntryPoint(
            QStringLiteral("platform_ui_webengine"), QS_WEBENGINE_ENTRY_POINT, &reasons))) {
        // Adopting is optional: no reasons are collected for its absence, and with a null pointer
        // adopt() returns null while create() still works.
        registry().adopt = reinterpret_cast<QsWebEngineAdoptFunction>(platform::loadModuleEntryPoint(
            QStringLiteral("platform_ui_webengine"), QS_WEBENGINE_ADOPT_ENTRY_POINT, nullptr));
        // The module gets the address of the list and not a copy. The Registry is static, so the
        // address outlives the engine's start.
        return entry(&registry().schemes);
    }
    error = platform::Error(WebView::ErrorDomain, WebView::EngineUnavailable,
        QStringLiteral("The web engine could not be loaded: %1").arg(reasons));
    return nullptr;
}

// Loads the engine once; false when it could not be loaded.
bool engineLoaded()
{
    Registry &state = registry();
    if (!state.engineTried) {
        // Set before loading, so a failure is not retried: later calls return false at once and
        // the warning is printed a single time.
        state.engineTried = true;
        state.engine = loadEngine(state.engineError);
        if (!state.engine)
            qWarning("%s", qPrintable(state.engineError.description()));
    }
    return state.engine != nullptr;
}

} // namespace

WebView *WebView::create(QWidget *parent)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    Registry &state = registry();
    // A factory wins even when the engine is already loaded, and using it never triggers a load.
    if (state.factory)
        return state.factory(parent);
    return engineLoaded() ? state.engine(parent) : nullptr;
}

WebView *WebView::adopt(QWidget *engineView)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // The order matters: engineLoaded() is what fills in the adopt pointer tested after it. An
    // installed factory plays no part here.
    if (!engineView || !engineLoaded() || !registry().adopt)
        return nullptr;
    return registry().adopt(engineView);
}

void WebView::setFactory(Factory factory)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    registry().factory = std::move(factory);
}

platform::Error WebView::engineLoadError()
{
    // Reads the stored error without trying a load, so it tells nothing until create or adopt has
    // needed the engine.
    return registry().engineError;
}

void WebView::setCustomSchemes(const QStringList &schemes)
{
    Registry &state = registry();
    // The engine learns schemes only as it starts. A scheme added later is unknown to it: a page that submits or
    // navigates to it fails (net::ERR_ABORTED) without its delegate ever being asked.
    if (state.engine && schemes != state.schemes) {
        // If the engine has "a b" and "b c" is asked, late holds "c". Asking for "b" or "b a" is
        // refused too, with late empty, because the lists are compared whole and in order.
        QStringList late;
        for (const QString &scheme : schemes) {
            if (!state.schemes.contains(scheme))
                late << scheme;
        }
        QS_ASSERTION_FAILURE(QStringLiteral("Custom URL schemes set after the web engine started are not taken "
                                            "(engine: %1; asked: %2; unknown to the engine: %3)")
                                 .arg(state.schemes.join(QLatin1Char(' ')), schemes.join(QLatin1Char(' ')),
                                     late.join(QLatin1Char(' '))));
        return;
    }
    // Reached with no engine, or with a list equal to the engine's, so a running engine's schemes
    // never change.
    state.schemes = schemes;
}

QStringList WebView::customSchemes()
{
    return registry().schemes;
}

WebView::WebView(QWidget *parent)
    : QWidget(parent)
{ }

WebView::~WebView() = default;

bool WebView::askShouldStartLoad(const QUrl &url, bool mainFrame, WebNavigationType type)
{
    // The local shared pointer keeps the delegate alive through the call, even if its owner lets
    // go of it meanwhile; the report methods do the same. Without a delegate the load goes ahead.
    const std::shared_ptr<WebViewDelegate> target = delegate();
    return !target || target->shouldStartLoad(*this, url, mainFrame, type);
}

void WebView::reportStartLoad()
{
    if (const std::shared_ptr<WebViewDelegate> target = delegate())
        target->didStartLoad(*this);
}

void WebView::reportFinishLoad()
{
    if (const std::shared_ptr<WebViewDelegate> target = delegate())
        target->didFinishLoad(*this);
}

void WebView::reportFailLoad(const platform::Error &error)
{
    if (const std::shared_ptr<WebViewDelegate> target = delegate())
        target->didFailLoad(*this, error);
}

void WebView::reportReceived(const QUrl &url)
{
    if (const std::shared_ptr<WebViewDelegate> target = delegate())
        target->didReceiveReport(*this, url);
}

} // namespace ui
