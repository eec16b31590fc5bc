#pragma once

#include "Platform/UI/WebEngine/RefusedLoadFilter.h"
#include "Platform/UI/web/WebView.h"

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace ui {

class EnginePage;

// A web view on Qt WebEngine, with a profile of its own that keeps nothing on disk. Made only through the
// library's entry point, which registers the custom schemes first.
class EngineWebView : public WebView
{
public:
    explicit EngineWebView(QWidget *parent);
    // Over a host's view and page, which stay the host's: this object is a hidden child of the view.
    explicit EngineWebView(QWebEngineView *hostView);
    ~EngineWebView() override;

    // Once, after the QApplication exists and before any engine object.
    static void registerSchemes(const QStringList &schemes);

    void loadHTMLString(const QString &html, const QUrl &baseURL) override;
    void loadData(
        const QByteArray &data, const QString &mimeType, const QString &encoding, const QUrl &baseURL) override;
    void load(const QUrl &url) override;
    void evaluateJavaScript(const QString &script, ScriptResult done) override;
    void evaluateIsolatedJavaScript(const QString &script, ScriptResult done) override;
    void stopLoading() override;
    void reload() override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    bool isLoading() const override;
    QUrl currentURL() const override;
    void setJavaScriptEnabled(bool enabled) override;

private:
    friend class EnginePage;
    friend class ReportBridge;

    // The isolated world's report function and the channel that only that world sees.
    void installReportTransport();
    void watchPage();

    bool navigationRequested(const QUrl &url, int type, bool mainFrame);
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void report(RefusedLoadFilter::Report report, const QWebEngineLoadingInfo &info);

    QWebEngineProfile *m_profile = nullptr;
    // Guarded: a host's view deletes its page before its children, this view among them.
    QPointer<QWebEnginePage> m_page;
    QWebEngineView *m_view = nullptr;
    QWebChannel *m_channel = nullptr;
    // The page, view and profile are the host's.
    bool m_adopted = false;
    bool m_loading = false;
    RefusedLoadFilter m_refusals;
};

} // namespace ui
