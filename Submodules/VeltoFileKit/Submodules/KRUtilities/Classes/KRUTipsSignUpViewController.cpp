/*
 * Puts a sign-up view under a navigation bar with a close button and passes the typed address on
 * for registration. The sign-up view is made in the constructor, before the screen's own view is
 * loaded; viewDidLoad then places it in that view, which owns it from there on. Styling the bar
 * waits for viewWillAppear and focusing the field for viewDidAppear. The screen closes through
 * signUp, when the address is accepted, or through cancel.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTipsSignUpViewController.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUColors.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURegisterEmailController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSignUpView.h"

#include <QVBoxLayout>

// These two get external linkage from the extern declarations in the header; without them a const
// at namespace scope would be visible in this file only.
const QString kKRLaunchEmptyNavigationPlaceholderImageName = QStringLiteral("EmptyNavigationPlaceholder");
const QString kKRLaunchCancelImageName = QStringLiteral("xbarbuttonitem");
const QString KRUTipsSignUpViewController::kRetryPlaceholder = QStringLiteral("Please enter a valid email");

KRUTipsSignUpViewController::KRUTipsSignUpViewController()
    : m_signUpView(new KRUSignUpView)
{
    m_signUpView->signUpButton()->addTarget(ui::Control::Event::TouchUpInside, [this](QObject *) { signUp(); });
    setModalPresentationStyle(ModalPresentationStyle::FormSheet);
}

KRUTipsSignUpViewController::~KRUTipsSignUpViewController()
{
    // Until the view is loaded nothing else owns it.
    if (m_signUpView && !m_signUpView->parent())
        delete m_signUpView;
}

void KRUTipsSignUpViewController::viewDidLoad()
{
    configureNavigation();
    configureConstraints();
}

void KRUTipsSignUpViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    // Typing starts at once; a field takes the focus only once it shows.
    m_signUpView->emailTextField()->becomeFirstResponder();
}

void KRUTipsSignUpViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // The bar is its navigation controller's, made once that controller's view is.
    ui::NavigationController *navigation = navigationController();
    // Shown without a navigation controller, the screen has no bar to colour.
    if (!navigation)
        return;
    ui::NavigationBar *bar = navigation->navigationBar();
    // The veil's blue shows through the empty bar, with white title and items.
    bar->setBarTintColor(kru_blue());
    bar->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
}

void KRUTipsSignUpViewController::configureNavigation()
{
    // The translated text needs a %1, which the app's display name replaces.
    setTitle(KRULocalizedString(QStringLiteral("AppTipsSignUp")).arg(platform::Bundle::main().displayName()));
    ui::BarButtonItem close;
    close.setImage(QIcon(KRUImageNamed(kKRLaunchCancelImageName).toPixmap()));
    close.setStyle(ui::BarButtonItem::Style::Plain);
    close.setAccessibilityLabel(KRULocalizedString(QStringLiteral("Close")));
    close.setOnTap([this](const ui::BarButtonItem &) { cancel(); });
    navigationItem().setLeftBarButtonItems({close});
}

void KRUTipsSignUpViewController::configureConstraints()
{
    auto *layout = new QVBoxLayout(view());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding it to the layout makes the view its parent, which is how the destructor knows not to
    // delete it.
    layout->addWidget(m_signUpView);
}

void KRUTipsSignUpViewController::signUp()
{
    ui::TextField *field = m_signUpView->emailTextField();
    field->resignFirstResponder();
    // The result tells only whether the address was accepted.
    if (KRURegisterEmailController().validateAndRegisterEmail(field->text())) {
        dismiss(true);
        return;
    }
    // A placeholder shows only in an empty field, so the rejected text is cleared next, and the
    // field takes the focus back for another try.
    m_signUpView->showRetryPlaceholder(kRetryPlaceholder);
    field->setText(QString());
    field->becomeFirstResponder();
}

void KRUTipsSignUpViewController::cancel()
{
    m_signUpView->emailTextField()->resignFirstResponder();
    dismiss(true);
}
