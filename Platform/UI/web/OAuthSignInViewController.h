#pragma once

#include "Platform/Services/Network/OAuthSignIn.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {
class Bundle;
}

namespace ui {

class ActivityIndicator;
class Button;
class Label;

// The sign-in screen of an OAuth 2 client. Browsers are where people sign in to such services (and some refuse
// pages shown inside applications), so the service's page opens in the desktop's browser through
// platform::OAuthSignIn (code flow, state and PKCE, one loopback redirect) while this screen waits for it, with a
// way to open the page again. When the sign-in ends the screen asks to go (the pop-view block, else it dismisses
// itself) and then tells its finish handler, once. Going away before then cancels the sign-in. Main thread.
class OAuthSignInViewController : public ViewController
{
    Q_OBJECT

public:
    using Result = platform::OAuthSignIn::Result;
    using Finished = std::function<void(OAuthSignInViewController &, const Result &)>;

    explicit OAuthSignInViewController(platform::OAuthSignIn::Settings settings);
    ~OAuthSignInViewController() override;

    void setFinishedHandler(Finished handler) { m_finished = std::move(handler); }
    void setPopViewBlock(std::function<void()> block) { m_popViewBlock = std::move(block); }

    // Where the screen's texts come from (the table "OAuthSignIn"); none is the application's own.
    virtual std::shared_ptr<platform::Bundle> authNibBundle() const;

    // Whether the sign-in runs and the screen waits for the browser.
    bool isWaiting() const { return bool(m_cancel); }
    // Opens the page again, for a browser that lost it.
    void openPageAgain();

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void finish(const Result &result);
    QString text(const QString &key, const QString &english) const;

    platform::OAuthSignIn::Settings m_settings;
    platform::OAuthSignIn::Cancel m_cancel;
    Finished m_finished;
    std::function<void()> m_popViewBlock;
    QUrl m_page;
    bool m_done = false;
    QPointer<ActivityIndicator> m_activity;
    QPointer<Button> m_openAgain;
};

} // namespace ui
