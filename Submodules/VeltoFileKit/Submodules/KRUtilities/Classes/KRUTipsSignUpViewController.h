#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <QPointer>

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSignUpView.h"

extern const QString kKRLaunchEmptyNavigationPlaceholderImageName; // "EmptyNavigationPlaceholder"
extern const QString kKRLaunchCancelImageName; // "xbarbuttonitem"

// Offers the maker's tips mailing list: an e-mail address and a sign-up button over a picture, with a close button.
// An accepted address closes the screen at once (the sign-up goes on in the background); a rejected one asks again.
class KRUTipsSignUpViewController : public ui::ViewController
{
    Q_OBJECT

public:
    // The text the field asks with after a rejected address.
    static const QString kRetryPlaceholder; // "Please enter a valid email"

    KRUTipsSignUpViewController();
    ~KRUTipsSignUpViewController() override;

    KRUSignUpView *signUpView() const { return m_signUpView; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    void signUp();
    void cancel();
    void configureNavigation();
    void configureConstraints();

    QPointer<KRUSignUpView> m_signUpView;
};
