/*
 * Plays the part of a web engine without fetching anything: it records what it is asked to load or
 * run, and the test decides how a load ends. Load calls note their arguments and pass through
 * simulateNavigation() to startLoad(), which asks for permission before it changes the URL or the
 * loading flag. The view then counts as loading until finishLoad() or failLoad() is called.
 * History is a list with an index, moved only after a start was permitted.
 */
#include "Platform/UI/Testing/FakeWebView.h"

#include <QPointer>
#include <QTimer>

namespace ui {

namespace {

// Weak pointers keep the list from dangling: a destroyed view stays in it as a null entry, which
// instances() passes on, until forgetInstances() empties it.
QList<QPointer<FakeWebView>> &madeViews()
{
    static QList<QPointer<FakeWebView>> views;
    return views;
}

} // namespace

FakeWebView::FakeWebView(QWidget *parent)
    : WebView(parent)
{
    madeViews().append(this);
}

QList<FakeWebView *> FakeWebView::instances()
{
    QList<FakeWebView *> views;
    for (const QPointer<FakeWebView> &view : std::as_const(madeViews()))
        views.append(view.data());
    return views;
}

void FakeWebView::forgetInstances()
{
    madeViews().clear();
}

bool FakeWebView::startLoad(const QUrl &url, WebNavigationType type)
{
    if (!askShouldStartLoad(url, true, type))
        return false;
    m_url = url;
    m_loading = true;
    reportStartLoad();
    return true;
}

bool FakeWebView::simulateNavigation(const QUrl &url, WebNavigationType type, bool mainFrame)
{
    // A subframe navigation only asks for permission; the URL, the loading flag and the history
    // stay as they are.
    if (!mainFrame)
        return askShouldStartLoad(url, false, type);
    if (!startLoad(url, type))
        return false;
    if (type != WebNavigationType::BackForward && type != WebNavigationType::Reload) {
        // A new navigation discards the entries ahead of the current one: from [A, B, C] at index
        // 0, going to D gives [A, D] at index 1.
        m_history.resize(m_historyIndex + 1);
        m_history.append(url);
        m_historyIndex = m_history.size() - 1;
    }
    return true;
}

void FakeWebView::finishLoad()
{
    m_loading = false;
    reportFinishLoad();
}

void FakeWebView::failLoad(const platform::Error &error)
{
    m_loading = false;
    reportFailLoad(error);
}

void FakeWebView::loadHTMLString(const QString &html, const QUrl &baseURL)
{
    // Recorded before permission is asked, so a refused load is listed too.
    m_loads.append({Load::Kind::HTML, html, {}, QStringLiteral("text/html"), baseURL});
    simulateNavigation(baseURL, WebNavigationType::Other);
}

void FakeWebView::loadData(
    const QByteArray &data, const QString &mimeType, const QString &encoding, const QUrl &baseURL)
{
    Q_UNUSED(encoding);
    m_loads.append({Load::Kind::Data, {}, data, mimeType, baseURL});
    simulateNavigation(baseURL, WebNavigationType::Other);
}

void FakeWebView::load(const QUrl &url)
{
    m_loads.append({Load::Kind::URL, {}, {}, {}, url});
    simulateNavigation(url, WebNavigationType::Other);
}

void FakeWebView::evaluateJavaScript(const QString &script, ScriptResult done)
{
    m_scripts.append(script);
    // The result is looked up now, so changing it before the callback runs has no effect on this
    // call. Disabled JavaScript gives an invalid value.
    const QVariant result = m_javaScriptEnabled ? m_scriptResults.value(script) : QVariant();
    // As the engine does: on a later turn, and not at all once the view is gone.
    QTimer::singleShot(0, this, [done = std::move(done), result] {
        if (done)
            done(result);
    });
}

void FakeWebView::evaluateIsolatedJavaScript(const QString &script, ScriptResult done)
{
    m_isolatedScripts.append(script);
    // Isolated scripts answer with an invalid value whatever results are set, and even when
    // JavaScript is disabled.
    QTimer::singleShot(0, this, [done = std::move(done)] {
        if (done)
            done(QVariant());
    });
}

void FakeWebView::simulateReport(const QUrl &url)
{
    reportReceived(url);
}

void FakeWebView::reload()
{
    if (m_historyIndex >= 0)
        startLoad(m_history.at(m_historyIndex), WebNavigationType::Reload);
}

void FakeWebView::goBack()
{
    // The index moves only once the load has started, so a refused step keeps the current entry.
    // From [A, B] at index 1, A is loaded and the index becomes 0.
    if (canGoBack() && startLoad(m_history.at(m_historyIndex - 1), WebNavigationType::BackForward))
        --m_historyIndex;
}

void FakeWebView::goForward()
{
    if (canGoForward() && startLoad(m_history.at(m_historyIndex + 1), WebNavigationType::BackForward))
        ++m_historyIndex;
}

} // namespace ui
