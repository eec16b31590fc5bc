/*
 * Checks typed account details with the storage device before they count as a sign-in. The values
 * are read on the calling thread, the blocking check runs on a serial queue, and the outcome
 * returns to the main queue, which alone touches the screen. The delegate must be the transporter
 * service: it performs the check and is told of a success.
 */
#include "Submodules/VeltoFileKit/Classes/UI/VFKTransporterLoginViewController.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

// The three texts that the WebDAV form fills with its address caption and example stay empty,
// matching the empty serverAddress().
VFKTransporterLoginViewController::VFKTransporterLoginViewController()
    : VFKLoginFormViewController(Texts {QStringLiteral("VFKTransporterSignIn"), QStringLiteral("Transporter Sign In"),
        QString(), QString(), QString(), QStringLiteral("VFKSigningIn"), QStringLiteral("Signing In..."), false})
{ }

void VFKTransporterLoginViewController::login()
{
    const QString user = username();
    const QString secret = password();
    if (user.isEmpty() || secret.isEmpty()) {
        showAlert(QStringLiteral("VFKPasswordRequired"), QStringLiteral("Password Required"),
            VFKLocalizedString(QStringLiteral("VFKGoogleRetry"),
                QStringLiteral("Please check your username and password and try again.")));
        return;
    }
    // Null for a missing delegate or one of another type; leaving here, before the overlay is
    // shown, keeps the form usable.
    const auto service = std::dynamic_pointer_cast<VFKTransporterService>(delegate());
    if (!service)
        return;
    const std::weak_ptr<VFKTransporterLoginViewController> weakSelf
        = std::static_pointer_cast<VFKTransporterLoginViewController>(shared_from_this());
    showAuthOverlay(true);
    // Registering blocks until the device answers.
    platform::DispatchQueue::serial(QStringLiteral("VFKTransporterLogin")).async([service, user, secret, weakSelf] {
        const bool ok = service->validateUsernamePassword(user, secret);
        platform::DispatchQueue::main().async([weakSelf, service, ok] {
            if (const auto self = weakSelf.lock())
                self->showAuthOverlay(false);
            // Not tied to the screen's lifetime: the service is held strongly, so it learns of a
            // success even when the form has closed.
            if (ok) {
                service->userDidSuccessfullyAuthenticate();
                return;
            }
            showAlert(QStringLiteral("VFKWebDAVUnauthorized"), QStringLiteral("Unauthorized"),
                VFKLocalizedString(QStringLiteral("VFKWebDAVUnauthorizedDesc"),
                    QStringLiteral(
                        "Unable to authenticate account.  Check your username and password and try again.")));
        });
    });
}
