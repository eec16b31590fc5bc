#pragma once

#include "Platform/UI/web/OAuthSignInViewController.h"

// The OAuth 2 sign-in screen of the kit's services, with its texts from the kit's resource bundle.
class VFKOAuth2ViewControllerTouch : public ui::OAuthSignInViewController
{
    Q_OBJECT

public:
    using ui::OAuthSignInViewController::OAuthSignInViewController;

    std::shared_ptr<platform::Bundle> authNibBundle() const override;
};
