#pragma once

#include "Platform/UI/web/WebView.h"

#include <QHash>
#include <QList>

namespace ui {

// The web view of unit tests: loads nothing, records what it is asked, answers scripts from a table and lets the
// test play the page's navigations. ui::testing::Session makes every WebView::create() answer one.
class FakeWebView : public WebView
{
public:
    struct Load
    {
        enum class Kind { HTML, Data, URL } kind;
        QString html;
        QByteArray data;
        QString mimeType;
        QUrl url; // the base URL of HTML and data
    };

    explicit FakeWebView(QWidget *parent = nullptr);

    // The views made since the session began, oldest first (deleted ones are null).
    static QList<FakeWebView *> instances();
    static void forgetInstances();

    QList<Load> loads() const { return m_loads; }
    QStringList scripts() const { return m_scripts; }
    // Scripts run in the isolated world; they answer nothing.
    QStringList isolatedScripts() const { return m_isolatedScripts; }
    // The answer to an exact script; others answer an invalid QVariant.
    void setScriptResult(const QString &script, const QVariant &result) { m_scriptResults.insert(script, result); }
    bool javaScriptEnabled() const { return m_javaScriptEnabled; }

    // A navigation as the page would make it: asks the delegate and, for an accepted main-frame one, starts
    // loading `url`. Answers the delegate's answer.
    bool simulateNavigation(const QUrl &url, WebNavigationType type, bool mainFrame = true);
    // Ends the current load.
    void finishLoad();
    void failLoad(const platform::Error &error);
    // A report as the isolated world's scripts send it.
    void simulateReport(const QUrl &url);

    void loadHTMLString(const QString &html, const QUrl &baseURL) override;
    void loadData(
        const QByteArray &data, const QString &mimeType, const QString &encoding, const QUrl &baseURL) override;
    void load(const QUrl &url) override;
    void evaluateJavaScript(const QString &script, ScriptResult done) override;
    void evaluateIsolatedJavaScript(const QString &script, ScriptResult done) override;
    void stopLoading() override { m_loading = false; }
    void reload() override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override { return m_historyIndex > 0; }
    bool canGoForward() const override { return m_historyIndex + 1 < m_history.size(); }
    bool isLoading() const override { return m_loading; }
    QUrl currentURL() const override { return m_url; }
    void setJavaScriptEnabled(bool enabled) override { m_javaScriptEnabled = enabled; }

private:
    bool startLoad(const QUrl &url, WebNavigationType type);

    QList<Load> m_loads;
    QStringList m_scripts;
    QStringList m_isolatedScripts;
    QHash<QString, QVariant> m_scriptResults;
    QList<QUrl> m_history;
    qsizetype m_historyIndex = -1;
    QUrl m_url;
    bool m_loading = false;
    bool m_javaScriptEnabled = true;
};

} // namespace ui
