/*
 * Connects the kit's browsing and transfer flow to Google Drive. The host's client settings are
 * kept for the whole process and copied into a GoogleAuthorization when a service is made, so they
 * have to be set first. promptAuthorization() shows the sign-in screen, whose result is stored in
 * that authorisation before the flow resumes. The data sources made or configured here share the
 * same authorisation object, and folders are addressed by identifier, with the title serving as
 * path and heading.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleService.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Google/GoogleAuthorization.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleImportOperation.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKOAuth2ViewControllerTouch.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"

#include <algorithm>

namespace {

// Process-wide values that the constructor reads. A change made later does not reach the
// authorisation of a service that already exists.
struct ClientSettings
{
    QString clientId;
    QString clientSecret;
    QUrl base;
    QByteArray extraCa;
};

// A function-local static is built on first use, so the setters work however early the host calls
// them.
ClientSettings &settings()
{
    static ClientSettings values;
    return values;
}

const QString kNotConfigured = QStringLiteral(
    "clientID and secret not set. Please use +[VFKGoogleService setClientID: clientSecret:] before initializing");

// The full Drive scope: read and write access to all of the user's files.
const QString kDriveScope = QStringLiteral("https://www.googleapis.com/auth/drive");

} // namespace

const QString VFKGoogleService::kGoogleDriveFolderMimeType = QStringLiteral("application/vnd.google-apps.folder");
const QString VFKGoogleService::kGoogleDriveRootFolderKey = QStringLiteral("root");
const QString VFKGoogleService::kGoogleDriveSharedFolderKey = QStringLiteral("sharedWithMe");
// Stands between title and identifier in the saved folder entries;
// remoteDirectoryViewControllersForRemoteDataObjects() splits at its first occurrence.
const QString VFKGoogleService::kDataObjectDelimiter = QStringLiteral("#%&^#$%");
// Names the stored authorisation, so a changed value would no longer find sign-ins kept under the
// old one.
const QString VFKGoogleService::kKeychainItemName = QStringLiteral("VeltoFileKit");

// Registers factories under class-name strings; nothing is created until a factory is called, and
// each call then makes a new object.
void VFKGoogleService::registerCompanions()
{
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKGoogleDataSource"), [] { return std::make_shared<VFKGoogleDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKGoogleImportOperation"), [] { return std::make_shared<VFKGoogleImportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKGoogleExportOperation"), [] { return std::make_shared<VFKGoogleExportOperation>(); });
}

// "Q1/Q2" becomes "Q1\rQ2", so that the slash cannot split the name into two path components.
// Names such as ".." pass through unchanged, and the import leaves their refusal to
// localImportURLWithFilename().
QString VFKGoogleService::localNameForTitle(const QString &title)
{
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('\r'));
    name.remove(QChar(0));
    return name;
}

// Turns "Q1\rQ2" back into "Q1/Q2". A NUL that localNameForTitle() dropped does not come back.
QString VFKGoogleService::titleForLocalName(const QString &name)
{
    QString title = name;
    title.replace(QLatin1Char('\r'), QLatin1Char('/'));
    return title;
}

void VFKGoogleService::setClientIDClientSecret(const QString &clientId, const QString &clientSecret)
{
    settings().clientId = clientId;
    settings().clientSecret = clientSecret;
    // The share menu makes every service it lists, and this one cannot be made without the host's client: until
    // then it has no class to find, and its row starts nothing.
    const bool configured = !clientId.isEmpty() && !clientSecret.isEmpty();
    // With an empty id or secret the name is registered with an empty factory, which cannot make a
    // service.
    VFKCompanions::registerService(QStringLiteral("VFKGoogleService"),
        configured ? VFKCompanions::ServiceFactory([] { return std::make_shared<VFKGoogleService>(); })
                   : VFKCompanions::ServiceFactory());
}

void VFKGoogleService::setEndpointBase(const QUrl &base)
{
    settings().base = base;
}

void VFKGoogleService::setExtraCaCertificates(const QByteArray &pem)
{
    settings().extraCa = pem;
}

// Needs both client values. The endpoint base and the extra certificates are handed over here as
// well, which is why their setters affect only services made afterwards.
VFKGoogleService::VFKGoogleService()
{
    if (settings().clientId.isEmpty() || settings().clientSecret.isEmpty())
        QS_ASSERTION_FAILURE(kNotConfigured);
    m_driveService = std::make_shared<platform::GoogleAuthorization>(
        settings().clientId, settings().clientSecret, kKeychainItemName);
    m_driveService->setEndpointBase(settings().base);
    m_driveService->setExtraCaCertificates(settings().extraCa);
}

VFKGoogleService::~VFKGoogleService() = default;

// The null check matters because setDriveService() can replace the authorisation with any pointer,
// including none.
bool VFKGoogleService::isAuthorized() const
{
    return m_driveService && m_driveService->canAuthorize();
}

void VFKGoogleService::promptAuthorization()
{
    if (settings().clientId.isEmpty() || settings().clientSecret.isEmpty()) {
        QS_ASSERTION_FAILURE(kNotConfigured);
        return;
    }
    // Done before the screen goes up, because the flow resumes only later, from
    // continueAfterSignIn().
    storeInfoForPostAuthorization();
    platform::OAuthSignIn::Settings signIn;
    // Addresses, client and certificates come from the authorisation object and not from
    // settings(), so the tokens are requested with the same client and endpoints that this object
    // was set up with.
    signIn.authorizeUrl = m_driveService->authorizeURL();
    signIn.tokenUrl = m_driveService->tokenURL();
    signIn.clientId = m_driveService->clientId();
    signIn.clientSecret = m_driveService->clientSecret();
    signIn.scope = kDriveScope;
    // A refresh token, so that the sign-in outlives the hour an access token lasts.
    signIn.extraAuthorizeParameters = {{QStringLiteral("access_type"), QStringLiteral("offline")}};
    signIn.extraCaCertificates = m_driveService->extraCaCertificates();

    auto screen = std::make_shared<VFKOAuth2ViewControllerTouch>(signIn);
    // The screen's handlers hold the service weakly: they do not keep it alive, and once it has
    // gone they do nothing.
    const std::weak_ptr<VFKService> weak = weak_from_this();
    screen->setFinishedHandler(
        [weak](ui::OAuthSignInViewController &controller, const ui::OAuthSignInViewController::Result &result) {
            if (const auto self = std::static_pointer_cast<VFKGoogleService>(weak.lock()))
                self->viewControllerFinishedWithAuthError(controller, result);
        });
    ui::BarButtonItem cancel(ui::BarButtonItem::SystemItem::Cancel);
    cancel.setOnTap([weak](const ui::BarButtonItem &) {
        if (const auto self = std::static_pointer_cast<VFKGoogleService>(weak.lock()))
            self->doDismiss();
    });
    screen->navigationItem().setLeftBarButtonItem(cancel);
    // Leaving the screen by this route ends in doDismiss(), just as Cancel does.
    screen->setPopViewBlock([weak] {
        if (const auto self = std::static_pointer_cast<VFKGoogleService>(weak.lock()))
            self->doDismiss();
    });
    presentSignInScreen(screen);
}

void VFKGoogleService::doDismiss()
{
    if (const auto host = hostController())
        host->dismiss(true);
}

void VFKGoogleService::viewControllerFinishedWithAuthError(
    ui::OAuthSignInViewController &, const ui::OAuthSignInViewController::Result &result)
{
    // After an error the flow is not resumed, so the user has to start the sign-in again.
    if (!result.error.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Google Drive sign-in failed: %1").arg(result.error));
        m_driveService->clear();
        return;
    }
    // The tokens must be stored before the flow goes on, since its next steps use this
    // authorisation.
    m_driveService->store({QString(), result.accessToken, result.refreshToken, result.expiresAt});
    continueAfterSignIn();
}

// Polls until the host is free, then resumes the flow. If the dismissal takes 0.5 s, the checks at
// 0, 0.2 and 0.4 s are put off and the one at 0.6 s goes on. Without a host, or with nothing
// presented, it goes on at once.
void VFKGoogleService::continueAfterSignIn()
{
    const auto host = hostController();
    const ui::ViewController *presented = host ? host->presentedViewController() : nullptr;
    // The flow presents its next screen on the host, which refuses it while the sign-in screen is still leaving.
    if (presented && presented->isBeingDismissed()) {
        // A weak pointer lets the polling stop when the service is released in the meantime.
        const std::weak_ptr<VFKService> weak = weak_from_this();
        platform::DispatchQueue::main().after(std::chrono::milliseconds(200), [weak] {
            if (const auto self = std::static_pointer_cast<VFKGoogleService>(weak.lock()))
                self->continueAfterSignIn();
        });
        return;
    }
    userDidSuccessfullyAuthenticate();
}

void VFKGoogleService::serviceLogout()
{
    m_driveService->remove();
}

// Passes on the shared authorisation itself, so a later sign-in on this service applies to the
// data source too. Data sources of other types are left as they are.
void VFKGoogleService::serviceConfigureDataSource(VFKDataSource &dataSource)
{
    if (auto *google = dynamic_cast<VFKGoogleDataSource *>(&dataSource))
        google->setDriveService(m_driveService);
}

// Builds the screen for one folder. The identifier travels as the folder's remote data object,
// while the title is its remote path and the screen's title. The data source gets its folder, file
// types and documents before the authorisation, and is complete when the screen receives it.
std::shared_ptr<VFKRemoteDirectoryViewController> VFKGoogleService::remoteViewControllerWithTitle(
    const QString &title, const QString &folderID)
{
    auto folder = VFKFileObject::initWithRemotePath(title, true);
    folder->setRemoteDataObject(folderID);
    auto dataSource = std::make_shared<VFKGoogleDataSource>();
    dataSource->initWithRemoteFileObject(folder, utiArray().value_or(QStringList()), weak_from_this());
    dataSource->setFilesToExport(documentsArray());
    serviceConfigureDataSource(*dataSource);
    return VFKRemoteDirectoryViewController::make(title, dataSource, weak_from_this());
}

// Rebuilds a saved folder stack as screens, outermost folder first. "Reports#%&^#$%abc1" splits at
// index 7: the title is "Reports", and the identifier "abc1" starts after the seven delimiter
// characters, at 14. Entries without a delimiter, or with either part empty, are skipped.
std::vector<std::shared_ptr<VFKRemoteDirectoryViewController>>
VFKGoogleService::remoteDirectoryViewControllersForRemoteDataObjects(const QVariantList &remoteDataObjects)
{
    std::vector<std::shared_ptr<VFKRemoteDirectoryViewController>> screens;
    // The stack holds the deepest folder first.
    for (auto it = remoteDataObjects.rbegin(); it != remoteDataObjects.rend(); ++it) {
        const QString entry = it->toString();
        const qsizetype at = entry.indexOf(kDataObjectDelimiter);
        if (at < 0)
            continue;
        const QString title = entry.left(at);
        const QString identifier = entry.mid(at + kDataObjectDelimiter.size());
        if (!title.isEmpty() && !identifier.isEmpty())
            screens.push_back(remoteViewControllerWithTitle(title, identifier));
    }
    // The result is never empty: with no usable entry, browsing starts at the Drive root under the
    // service's name.
    if (screens.empty())
        screens.push_back(remoteViewControllerWithTitle(serviceName(), kGoogleDriveRootFolderKey));
    return screens;
}
