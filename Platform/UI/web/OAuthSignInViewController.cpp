/*
 * Shows a waiting screen while a sign-in runs in the browser, and passes on at most one result.
 * viewDidAppear starts the sign-in and keeps its cancel function in m_cancel, which is set while
 * the sign-in runs; finish, viewDidDisappear and the destructor empty it. m_done records that a
 * result came, so the screen neither starts again nor reports twice. The callbacks hold a
 * QPointer, so one that comes after the screen is gone does nothing.
 */
#include "Platform/UI/web/OAuthSignInViewController.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/Label.h"

#include <QVBoxLayout>
#include <QWidget>

namespace ui {

OAuthSignInViewController::OAuthSignInViewController(platform::OAuthSignIn::Settings settings)
    : m_settings(std::move(settings))
{ }

OAuthSignInViewController::~OAuthSignInViewController()
{
    // Emptying m_cancel before the call means the function runs once, here or in viewDidDisappear,
    // whichever comes first.
    if (const auto cancel = std::exchange(m_cancel, nullptr))
        cancel();
}

std::shared_ptr<platform::Bundle> OAuthSignInViewController::authNibBundle() const
{
    return nullptr;
}

QString OAuthSignInViewController::text(const QString &key, const QString &english) const
{
    const auto bundle = authNibBundle();
    // A bundle given by a subclass replaces the main one: a key missing from it falls back to the
    // English text, not to the main bundle.
    const std::optional<QString> found = bundle
        ? bundle->localizedString(key, QStringLiteral("OAuthSignIn"))
        : platform::Bundle::main().localizedString(key, QStringLiteral("OAuthSignIn"));
    return found.value_or(english);
}

void OAuthSignInViewController::loadView()
{
    auto *root = new QWidget;
    setBackgroundColor(*root, Qt::white);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 32, 24, 24);
    layout->setSpacing(16);
    auto *heading = new Label(text(QStringLiteral("OAuthSignInWaiting"), QStringLiteral("Continue in Your Browser")));
    heading->setFont(Font::boldSystemFont(17));
    heading->setAlignment(Qt::AlignHCenter);
    auto *detail = new Label(text(QStringLiteral("OAuthSignInDetail"),
        QStringLiteral("Sign in on the page that opened in your browser and allow access. This window closes by itself "
                       "when you are done.")));
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignHCenter);
    m_activity = new ActivityIndicator;
    m_openAgain = new Button(text(QStringLiteral("OAuthSignInOpenAgain"), QStringLiteral("Open the Page Again")));
    // There is no page to open until the second callback in viewDidAppear delivers one and enables
    // the button.
    m_openAgain->setEnabled(false);
    m_openAgain->addTarget(Control::Event::TouchUpInside, [this](QObject *) { openPageAgain(); });
    layout->addWidget(heading);
    layout->addWidget(detail);
    layout->addWidget(m_activity, 0, Qt::AlignHCenter);
    layout->addWidget(m_openAgain, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setView(root);
    // A title set before the view loads is kept.
    if (title().isEmpty())
        setTitle(text(QStringLiteral("OAuthSignInTitle"), QStringLiteral("Sign In")));
}

void OAuthSignInViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    // Appearing again during a sign-in or after its result starts nothing. If leaving cancelled
    // the sign-in without a result, both are unset and the next appearance starts a new one.
    if (m_cancel || m_done)
        return;
    if (m_activity)
        m_activity->startAnimating();
    const QPointer<OAuthSignInViewController> guard(this);
    m_cancel = platform::OAuthSignIn::signIn(
        m_settings,
        [guard](const Result &result) {
            if (guard)
                guard->finish(result);
        },
        [guard](const QUrl &page) {
            if (!guard)
                return;
            // Kept for openPageAgain, which ignores an invalid address.
            guard->m_page = page;
            if (guard->m_openAgain)
                guard->m_openAgain->setEnabled(true);
        });
}

void OAuthSignInViewController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    // Gone before the browser came back (Cancel): the listener closes, and nothing is signed in behind the user.
    if (const auto cancel = std::exchange(m_cancel, nullptr))
        cancel();
    if (m_activity)
        m_activity->stopAnimating();
}

void OAuthSignInViewController::openPageAgain()
{
    if (m_page.isValid())
        platform::OAuthSignIn::openPage(m_page);
}

void OAuthSignInViewController::finish(const Result &result)
{
    if (m_done)
        return;
    m_done = true;
    // Emptied before the screen goes, or the viewDidDisappear that follows would cancel a sign-in
    // that has already ended.
    m_cancel = nullptr;
    if (m_activity)
        m_activity->stopAnimating();
    // Keeps this screen alive through its handlers, which may let go of it.
    const std::shared_ptr<ViewController> self = shared_from_this();
    if (m_popViewBlock)
        m_popViewBlock();
    else
        dismiss(true);
    if (m_finished)
        m_finished(*this, result);
}

} // namespace ui
