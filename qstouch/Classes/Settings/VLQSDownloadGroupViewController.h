#pragma once

#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/web/WebViewDelegate.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

class DXPredefinedViewController;

namespace ui {
class WebView;
}

// "Locate Group": shows a downloaded web page (from its bytes, scripts off) so that the user can follow the link to
// the group file. Only the page itself loads here; the first link followed or form sent in the main frame, to an
// http(s) address, goes back to the predefined groups screen as a new download. Everything else is refused.
class VLQSDownloadGroupViewController : public ui::ViewController, public ui::WebViewDelegate
{
    Q_OBJECT

public:
    static std::shared_ptr<VLQSDownloadGroupViewController> downloadGroupViewControllerForData(const QByteArray &data,
        const QString &mimeType, const QString &encodingName, const QUrl &baseURL,
        std::shared_ptr<DXPredefinedViewController> predefViewCtrlr);
    ~VLQSDownloadGroupViewController() override;

    ui::WebView *webView() const { return m_webView; }
    const std::shared_ptr<DXPredefinedViewController> &predefViewCtrlr() const { return m_predefViewCtrlr; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void cancelLocate();

    bool shouldStartLoad(ui::WebView &view, const QUrl &url, bool mainFrame, ui::WebNavigationType type) override;
    void didFailLoad(ui::WebView &view, const platform::Error &error) override;

private:
    VLQSDownloadGroupViewController() = default;

    std::shared_ptr<DXPredefinedViewController> m_predefViewCtrlr;
    QByteArray m_pageData;
    QString m_mimeType;
    QString m_encodingName;
    QUrl m_baseURL;
    bool m_haveLoadedBase = false;
    bool m_toolbarWasVisible = false;
    ui::WebView *m_webView = nullptr;
};
