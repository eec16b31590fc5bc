/*
 * Turns the form's values into one WebDAV folder listing and lets its outcome decide what follows.
 * login() completes the address, starts the listing and shows the overlay; the answer takes the
 * overlay away and either stores the credentials or hands a status to handleResponseCode(), which
 * picks the alert. The screen owns the client, while the callback holds the screen only weakly.
 */
#include "Submodules/VeltoFileKit/Classes/UI/VFKWebDAVLoginViewController.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Network/WebDavClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

VFKWebDAVLoginViewController::VFKWebDAVLoginViewController()
    : VFKLoginFormViewController(
        Texts {QStringLiteral("VFKWebDavSignIn"), QStringLiteral("WebDAV Sign In"), QStringLiteral("VFKWebDavAddress"),
            QStringLiteral("VFKWebDavExample"), QStringLiteral("https://dav.example.com/user/"),
            QStringLiteral("VFKWebDavSigningIn"), QStringLiteral("Signing In...")})
{ }

// Defined here, where WebDavClient is a complete type: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
VFKWebDAVLoginViewController::~VFKWebDAVLoginViewController() = default;

QString VFKWebDAVLoginViewController::serverAddress()
{
    // The typed "host/dav/" loses its last slash and then gets the scheme, so it ends up the same
    // as "host/dav".
    QString address = cellStringForRow(0);
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    if (!address.startsWith(QLatin1String("http://")) && !address.startsWith(QLatin1String("https://")))
        address = QStringLiteral("https://") + address;
    return address;
}

void VFKWebDAVLoginViewController::login()
{
    // Tests the address as typed, because serverAddress() puts a scheme before an empty one and so
    // would not come back empty.
    if (cellStringForRow(1).isEmpty() || cellStringForRow(0).isEmpty())
        return;
    const QString address = serverAddress();
    const QString user = username();
    platform::SystemLog::write(
        QStringLiteral("About to request an authenticate to WebDAV server [%1] with username: [%2]")
            .arg(address, user));
    // A member, since a local client would be destroyed on return, before the listing is answered.
    // A further login replaces it.
    m_request = std::make_unique<platform::WebDavClient>(user, password());
    const std::weak_ptr<VFKWebDAVLoginViewController> weakSelf
        = std::static_pointer_cast<VFKWebDAVLoginViewController>(shared_from_this());
    m_request->list(QUrl(address), [weakSelf](const platform::WebDavClient::Listing &listing) {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        self->showAuthOverlay(false);
        if (listing.transportFailure) {
            platform::SystemLog::write(QStringLiteral("did fail with error: %1").arg(listing.error));
            // A transport failure brings no usable status, so 0 stands in for it and selects the
            // first entry of the message table.
            self->handleResponseCode(0);
        } else if (listing.status >= 400) {
            // A challenge left unanswered (no values, or a second one) ends here as 401: one message.
            self->handleResponseCode(listing.status);
        } else {
            self->storeCredentials(VFKWebDAVService::kKeychainService, VFKWebDAVService::kDefaultsWebDAVURL,
                VFKWebDAVService::kDefaultsWebDAVUsername);
        }
    });
    showAuthOverlay(true);
}

void VFKWebDAVLoginViewController::handleResponseCode(int status)
{
    struct Message
    {
        int status;
        const char *titleKey, *title, *messageKey, *message;
    };
    static const Message messages[] = {
        {0, "VFKWebDAVInvalid", "Invalid URL", "VFKWebDAVInvalidDesc",
            "Check the server address to ensure it is a valid URL."},
        {401, "VFKWebDAVUnauthorized", "Unauthorized", "VFKWebDAVUnauthorizedDesc",
            "Unable to authenticate account.  Check your username and password and try again."},
        {402, "VFKWebDAVAccount", "Account Not Found", "VFKWebDAVAccountDesc",
            "The WebDAV server could not find an account with that name. Please check your credentials and try "
            "again."},
        {403, "VFKWebDAVForbidden", "Forbidden", "VFKWebDAVForbiddenDesc",
            "You don't have access to this asset.  Please check your credentials and try again"},
        {404, "VFKWebDAVNotFound", "Not Found", "VFKWebDAVNotFoundDesc", "Couldn't find what you are looking for."},
    };
    QString titleKey = QStringLiteral("VFKWebDAVError");
    QString title = QStringLiteral("Error Received");
    // The placeholder is in printf style, which QString::arg() would not fill, so it is replaced
    // by hand.
    QString message = VFKLocalizedString(QStringLiteral("VFKWebDAVErrorDesc"),
        QStringLiteral("We were unable to complete your request because of error status: %d"))
                          .replace(QStringLiteral("%d"), QString::number(status));
    // Each status occurs once in the table, so at most one entry replaces the general text; 500
    // matches none and keeps it.
    for (const Message &entry : messages) {
        if (entry.status == status) {
            titleKey = QString::fromLatin1(entry.titleKey);
            title = QString::fromLatin1(entry.title);
            message = VFKLocalizedString(QString::fromLatin1(entry.messageKey), QString::fromLatin1(entry.message));
        }
    }
    showAlert(titleKey, title, message);
    focusPasswordField();
}
