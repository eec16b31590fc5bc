#pragma once

#include "Platform/UI/web/WebViewDelegate.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

namespace ui {

// A web page with JavaScript. Made through create(): in tests the fake that ui::testing installs, otherwise the
// browser engine, whose library (platform_ui_webengine) is loaded at the first web view so that programs that show
// none never pay for it. Main thread only.
class WebView : public QWidget
{
public:
    using Factory = std::function<WebView *(QWidget *parent)>;
    using ScriptResult = std::function<void(const QVariant &result)>;

    // Loading the engine failed (its library is missing or broken); the code is one of these.
    inline static const QString ErrorDomain = QStringLiteral("ui.WebView");
    enum ErrorCode { EngineUnavailable = 1 };
    // In a failed load's user info: the URL that failed.
    inline static const QString FailingURLKey = QStringLiteral("FailingURL");

    // A view from the process-wide factory, or null when the engine could not be loaded (logged, and the reason
    // kept in engineLoadError()).
    static WebView *create(QWidget *parent = nullptr);
    // A view over a host's own engine view (a QWebEngineView, or null when it is none or the engine could not be
    // loaded). The answer is a hidden child of `engineView` and goes with it; the host keeps showing its view.
    static WebView *adopt(QWidget *engineView);
    // Replaces the factory (tests install their fake); an empty factory puts back the engine's.
    static void setFactory(Factory factory);
    static platform::Error engineLoadError();
    // URL schemes the pages submit to and navigate to without ever loading them. Set before the first web view:
    // the engine learns schemes only before its first object, so a different list once it runs is reported as a
    // programming error and not taken (customSchemes() keeps answering what the engine knows).
    static void setCustomSchemes(const QStringList &schemes);
    static QStringList customSchemes();

    ~WebView() override;

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<WebViewDelegate> delegate() const { return m_delegate.lock(); }

    virtual void loadHTMLString(const QString &html, const QUrl &baseURL) = 0;
    virtual void loadData(const QByteArray &data, const QString &mimeType, const QString &encoding, const QUrl &baseURL)
        = 0;
    virtual void load(const QUrl &url) = 0;
    // Asynchronous: `done` gets the result on a later turn (an invalid QVariant when the script failed or
    // answered nothing), never inside the call.
    virtual void evaluateJavaScript(const QString &script, ScriptResult done) = 0;
    // Like evaluateJavaScript, in a world of the view's own that shares the page's document but none of its script
    // globals. Only that world sees `qsReport(url)`, which hands the URL to the delegate's didReceiveReport: page
    // scripts can neither call it nor replace what the world defines.
    virtual void evaluateIsolatedJavaScript(const QString &script, ScriptResult done) = 0;
    virtual void stopLoading() = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual bool isLoading() const = 0;
    virtual QUrl currentURL() const = 0;
    virtual void setJavaScriptEnabled(bool enabled) = 0;

protected:
    explicit WebView(QWidget *parent);

    // For implementations: the delegate's calls, with its default answers when there is none.
    bool askShouldStartLoad(const QUrl &url, bool mainFrame, WebNavigationType type);
    void reportStartLoad();
    void reportFinishLoad();
    void reportFailLoad(const platform::Error &error);
    void reportReceived(const QUrl &url);

private:
    std::weak_ptr<WebViewDelegate> m_delegate;
};

} // namespace ui

// The engine library's entry point, looked up by this name: it registers the custom schemes (so it is called once,
// after the QApplication exists and before any engine object) and answers the function that makes its views.
using QsWebEngineCreateFunction = ui::WebView *(*)(QWidget *parent);
using QsWebEngineEntryPoint = QsWebEngineCreateFunction (*)(const QStringList *customSchemes);
#define QS_WEBENGINE_ENTRY_POINT "qsWebEngineFactory"
// The second entry point, called after the first: wraps a host's engine view, or answers null for another widget.
using QsWebEngineAdoptFunction = ui::WebView *(*)(QWidget *engineView);
#define QS_WEBENGINE_ADOPT_ENTRY_POINT "qsWebEngineAdopt"
