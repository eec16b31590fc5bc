#pragma once

#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/web/WebViewDelegate.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/WQActivityButton.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

namespace ui {
class AlertView;
class Toolbar;
class WebView;
} // namespace ui

// A small in-app browser: one address, Back, Forward and Reload at the left of the bar (Reload turns into a spinner
// while a page loads), Done at the right and the page's own title in the bar.
class DXWebViewController : public ui::ViewController
{
    Q_OBJECT

public:
    // How Done closes the sheet this screen was presented in; the top navigation routes it through its own
    // dismissal so that it forgets the sheet.
    using DismissHandler = std::function<void(DXWebViewController &controller)>;
    // Shows an alert that closes on its only button.
    using AlertPresenter = std::function<void(const std::shared_ptr<ui::AlertView> &alert)>;

    // The toolbar slot that shows Reload or the spinner.
    static constexpr int kReloadSlot = 2;

    DXWebViewController();
    ~DXWebViewController() override;

    ui::WebView *webView();
    ui::Toolbar *leftToolbar();
    ui::BarButtonItem backButton() const { return m_backButton; }
    ui::BarButtonItem forwardButton() const { return m_forwardButton; }
    ui::BarButtonItem refreshButton() const { return m_refreshButton; }
    ui::BarButtonItem doneButton() const { return m_doneButton; }
    ui::BarButtonItem spinnerButton() const { return m_spinnerButton; }
    WQActivityButton *spinner() const { return m_spinner; }

    bool popVsDismissOnDone() const { return m_popVsDismissOnDone; }
    void setPopVsDismissOnDone(bool pop) { m_popVsDismissOnDone = pop; }
    // After each finished load, the address actually loaded.
    QUrl linkURL() const { return m_linkURL; }
    void setLinkURL(const QUrl &url) { m_linkURL = url; }

    // Without one, Done asks the navigation controller to dismiss itself.
    void setDismissHandler(DismissHandler handler) { m_dismissHandler = std::move(handler); }
    // Without one, the alert shows by itself.
    void setAlertPresenter(AlertPresenter presenter) { m_alertPresenter = std::move(presenter); }

    void back();
    void forward();
    void reload();
    void done();

    static ui::BarButtonItem createFixedWidthButtonItem();
    static ui::BarButtonItem createFlexibleWidthButtonItem();
    void showActivityButton(bool show);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;

private:
    void countActivity(bool loading);
    class Delegate;

    void webViewDidStartLoad();
    void webViewDidFinishLoad();
    void webViewDidFailLoad(const platform::Error &error);
    void setupToolbar();

    QPointer<ui::WebView> m_webView;
    QPointer<ui::Toolbar> m_leftToolbar;
    QPointer<WQActivityButton> m_spinner;
    ui::BarButtonItem m_backButton;
    ui::BarButtonItem m_forwardButton;
    ui::BarButtonItem m_refreshButton;
    ui::BarButtonItem m_doneButton;
    ui::BarButtonItem m_spinnerButton;
    bool m_popVsDismissOnDone = false;
    // The counts of the network activity indicator this screen's loads hold.
    int m_activityCounts = 0;
    QUrl m_linkURL;
    DismissHandler m_dismissHandler;
    AlertPresenter m_alertPresenter;
    std::shared_ptr<Delegate> m_delegate;
};
