#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QUrl>

namespace ui {

class WebView;

// What made a navigation start. The engine cannot tell a resubmitted form from another navigation, so
// FormResubmitted comes only from fakes.
enum class WebNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// Told about a web view's navigations and loads; every call has the platform's default answer.
class WebViewDelegate
{
public:
    virtual ~WebViewDelegate() = default;

    // Before any navigation of the page or of one of its frames; false refuses it. A refused navigation is never
    // reported as a failed load.
    virtual bool shouldStartLoad(WebView &view, const QUrl &url, bool mainFrame, WebNavigationType type)
    {
        Q_UNUSED(view);
        Q_UNUSED(url);
        Q_UNUSED(mainFrame);
        Q_UNUSED(type);
        return true;
    }
    // Loads of the main frame only.
    virtual void didStartLoad(WebView &view) { Q_UNUSED(view); }
    virtual void didFinishLoad(WebView &view) { Q_UNUSED(view); }
    virtual void didFailLoad(WebView &view, const platform::Error &error)
    {
        Q_UNUSED(view);
        Q_UNUSED(error);
    }
    // A URL that the view's isolated scripts reported (WebView::evaluateIsolatedJavaScript); never a navigation.
    virtual void didReceiveReport(WebView &view, const QUrl &url)
    {
        Q_UNUSED(view);
        Q_UNUSED(url);
    }
};

} // namespace ui
