/*
 * Picks how a web view is made and passes load events on to its delegate. create() prefers a
 * factory set beforehand; without one it loads the engine library on first need and calls the
 * creation function that the library's entry point returned. The factory, that function, the
 * scheme names and the error of a failed load share one process-wide registry. Schemes have to be
 * set before the first create() that loads the engine, since the entry point is handed the list at
 * that moment.
 */
#include "Platform/UI/WebView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QThread>

#include <dlfcn.h>

namespace ui {

namespace {

struct Registry
{
    WebView::Factory factory;
    QsWebEngineCreateFunction engine = nullptr;
    platform::Error engineError;
    bool engineTried = false;
    QStringList schemes;
};

Registry &registry()
{
    static Registry state;
    return state;
}

// The folder of the module that holds this code: a shared platform_ui's, or the executable's for a static one.
QString moduleFolder()
{
    Dl_info info {};
    // For the main program the loader may give the name it was started with, possibly relative, so
    // a name that isn't absolute or doesn't exist falls through to the application's folder.
    if (dladdr(reinterpret_cast<void *>(&WebView::create), &info) && info.dli_fname) {
        const QFileInfo file(QString::fromLocal8Bit(info.dli_fname));
        if (file.isAbsolute() && file.exists())
            return file.absolutePath();
    }
    return QCoreApplication::applicationDirPath();
}

QsWebEngineCreateFunction loadEngine(platform::Error &error)
{
    QStringList folders {moduleFolder()};
#ifdef QS_WEBENGINE_BUILD_DIR
    // Programs run from the build tree find it where the build put it.
    folders.append(QStringLiteral(QS_WEBENGINE_BUILD_DIR));
#endif
    // One reason per folder tried, so that the final error explains each failure and not just the
    // last.
    QStringList reasons;
    for (const QString &folder : std::as_const(folders)) {
        const QString path = QDir(folder).filePath(QStringLiteral("platform_ui_webengine"));
        QLibrary library(path);
        if (!library.load()) {
            reasons.append(library.errorString());
            continue;
        }
        auto entry = reinterpret_cast<QsWebEngineEntryPoint>(library.resolve(QS_WEBENGINE_ENTRY_POINT));
        if (!entry) {
            reasons.append(library.errorString());
            continue;
        }
        // Stays loaded for the life of the process, as its views may.
        return entry(&registry().schemes);
    }
    error = platform::Error(WebView::ErrorDomain, WebView::EngineUnavailable,
        QStringLiteral("The web engine could not be loaded: %1").arg(reasons.join(QStringLiteral("; "))));
    return nullptr;
}

} // namespace

WebView *WebView::create(QWidget *parent)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    Registry &state = registry();
    if (state.factory)
        return state.factory(parent);
    // One attempt per process: the flag is set before loading, so after a failure later calls
    // return null without searching or warning again.
    if (!state.engineTried) {
        state.engineTried = true;
        state.engine = loadEngine(state.engineError);
        if (!state.engine)
            qWarning("%s", qPrintable(state.engineError.description()));
    }
    return state.engine ? state.engine(parent) : nullptr;
}

void WebView::setFactory(Factory factory)
{
    // An empty factory brings create() back to the engine.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    registry().factory = std::move(factory);
}

platform::Error WebView::engineLoadError()
{
    // Starts no load itself: the error stays at its default until a create() has tried the engine
    // and failed.
    return registry().engineError;
}

void WebView::setCustomSchemes(const QStringList &schemes)
{
    registry().schemes = schemes;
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
    // The local shared pointer keeps the delegate alive during the call. Without a delegate the
    // load is allowed.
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

} // namespace ui
