/*
 * Keeps the OAuth data, session and folder identifier of an Alfresco sign-in, and turns nodes into
 * local file names and back. Connecting starts from OAuth data when there is some, refreshes it
 * once if it is stale, and otherwise goes through the browser; success on either way passes
 * through setSession. The keys and endpoint are shared by the whole process behind their own
 * mutex. The rest is guarded by m_mutex, which is not recursive, so it is not held across keychain
 * calls or calls of the locking accessors. Connection callbacks hold the service weakly and do
 * nothing once it is gone.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Alfresco/AlfrescoClient.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoDeleteOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoImportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoRenameOperation.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewControllerPopovers.h"

namespace {

struct Settings
{
    std::mutex mutex;
    platform::AlfrescoEndpoint endpoint;
};

// Built on the first call, which the language makes thread-safe, so the host can set its keys
// before any service exists.
Settings &settings()
{
    static Settings values;
    return values;
}

// What the cloud's sign-in grants the kit: its public API.
const QString kScope = QStringLiteral("public_api");

// The archive is kept as text and loadStoredData turns it back with toUtf8, so it has to be valid
// UTF-8 to survive the trip. Both callers pass storageKey() as the account, the same one that is
// read on loading and deleted on logout.
bool storeOAuthData(const QString &account, const platform::AlfrescoOAuthData &data, platform::Error *error)
{
    return platform::Keychain::shared().storePassword(
        VFKAlfrescoService::kOAuthDataKey, account, QString::fromUtf8(data.archivedData()), error);
}

// Asked before value<AlfrescoNode>(), which would quietly give a default node for a variant of
// another type.
bool isNode(const QVariant &object)
{
    return object.userType() == qMetaTypeId<platform::AlfrescoNode>();
}

} // namespace

// Names the keychain entry and is also the key under which older stored data held the OAuth data,
// so a change would cut off both.
const QString VFKAlfrescoService::kOAuthDataKey = QStringLiteral("VFKAlfrescoOAuthData");
const QString VFKAlfrescoService::kNodeKey = QStringLiteral("node");

// Pairs class names with factories that make a new object on each call. The names are plain
// strings, which the compiler does not check against the classes.
void VFKAlfrescoService::registerCompanions()
{
    VFKCompanions::registerService(
        QStringLiteral("VFKAlfrescoService"), [] { return std::make_shared<VFKAlfrescoService>(); });
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKAlfrescoDataSource"), [] { return std::make_shared<VFKAlfrescoDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKAlfrescoImportOperation"), [] { return std::make_shared<VFKAlfrescoImportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKAlfrescoExportOperation"), [] { return std::make_shared<VFKAlfrescoExportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKAlfrescoDeleteOperation"), [] { return std::make_shared<VFKAlfrescoDeleteOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKAlfrescoRenameOperation"), [] { return std::make_shared<VFKAlfrescoRenameOperation>(); });
}

// Both keys change under one lock, so a copy from endpoint() cannot pair a new API key with an old
// secret key.
void VFKAlfrescoService::setAPIKeySecretKey(const QString &apiKey, const QString &secretKey)
{
    const std::lock_guard lock(settings().mutex);
    settings().endpoint.apiKey = apiKey;
    settings().endpoint.secretKey = secretKey;
}

bool VFKAlfrescoService::setEndpointBase(const QUrl &base)
{
    const std::lock_guard lock(settings().mutex);
    return settings().endpoint.setBase(base);
}

void VFKAlfrescoService::setExtraCaCertificates(const QByteArray &pem)
{
    const std::lock_guard lock(settings().mutex);
    settings().endpoint.extraCaCertificates = pem;
}

// Gives a copy, so callers can build clients and URLs without holding the lock; later changes to
// the settings do not reach it.
platform::AlfrescoEndpoint VFKAlfrescoService::endpoint()
{
    const std::lock_guard lock(settings().mutex);
    return settings().endpoint;
}

bool VFKAlfrescoService::hasKeys()
{
    // One copy serves both tests, so the two keys are judged as they stood at the same moment.
    const platform::AlfrescoEndpoint current = endpoint();
    return !current.apiKey.isEmpty() && !current.secretKey.isEmpty();
}

// Defined here and not in the header because m_connectClient points to a class the header only
// declares, and deleting it needs the full type.
VFKAlfrescoService::VFKAlfrescoService() = default;

VFKAlfrescoService::~VFKAlfrescoService() = default;

void VFKAlfrescoService::serviceConfigureDataSource(VFKDataSource &dataSource)
{
    VFKService::serviceConfigureDataSource(dataSource);
    // A data source of another class gets the base configuration only. The session is null when
    // nothing has connected yet.
    if (auto *alfresco = dynamic_cast<VFKAlfrescoDataSource *>(&dataSource))
        alfresco->setSession(session());
}

std::shared_ptr<const platform::AlfrescoSession> VFKAlfrescoService::session() const
{
    const std::lock_guard lock(m_mutex);
    return m_session;
}

// A null session drops the current one but leaves the OAuth data, so a later connection can start
// from it. A session whose OAuth data is not valid is kept too, but it neither replaces the data
// held here nor saves anything.
void VFKAlfrescoService::setSession(std::shared_ptr<const platform::AlfrescoSession> session)
{
    bool save = false;
    {
        const std::lock_guard lock(m_mutex);
        m_session = session;
        if (session && session->oauthData().isValid()) {
            m_oauthData = session->oauthData();
            save = true;
        }
    }
    // Saved outside the lock: the keychain may turn the event loop.
    if (save)
        saveStoredData();
}

std::optional<platform::AlfrescoOAuthData> VFKAlfrescoService::oauthData() const
{
    const std::lock_guard lock(m_mutex);
    return m_oauthData;
}

void VFKAlfrescoService::setOauthData(std::optional<platform::AlfrescoOAuthData> data)
{
    const std::lock_guard lock(m_mutex);
    m_oauthData = std::move(data);
}

QString VFKAlfrescoService::folderIdentifier() const
{
    const std::lock_guard lock(m_mutex);
    return m_folderIdentifier;
}

void VFKAlfrescoService::serviceLogout()
{
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(defaultStorageKey());
    platform::Error error;
    const bool deleted = platform::Keychain::shared().deletePassword(kOAuthDataKey, storageKey(), &error);
    // A missing keychain entry is no failure when signing out. Other errors are logged, and the
    // session and OAuth data in memory are dropped all the same.
    if (!deleted && error.code() != platform::Keychain::NotFound)
        platform::SystemLog::write(QStringLiteral("Alfresco sign-out: %1").arg(error.description()));
    const std::lock_guard lock(m_mutex);
    m_session.reset();
    m_oauthData.reset();
}

// True only when a session is already there. False also covers a connection that has just been
// started, whose success arrives later through userDidSuccessfullyAuthenticate.
bool VFKAlfrescoService::authorize()
{
    if (session())
        return true;
    if (const std::optional<platform::AlfrescoOAuthData> data = oauthData()) {
        const std::weak_ptr<VFKService> weak = weak_from_this();
        connectWithOAuthData(*data, [weak](bool connected) {
            const auto self = std::static_pointer_cast<VFKAlfrescoService>(weak.lock());
            if (!self)
                return;
            if (connected) {
                self->userDidSuccessfullyAuthenticate();
            } else {
                // Cleared before prompting: with the refused data still in place,
                // promptAuthorization would connect with it again and not reach the browser.
                self->setOauthData(std::nullopt);
                self->promptAuthorization();
            }
        });
        return false;
    }
    promptAuthorization();
    return false;
}

// With a stale access token the path is connect, refresh, connect: the first round runs with
// refreshAfter true, the second with false, so another stale answer ends in done(false). `done` is
// not called if the service goes away meanwhile. Each call replaces the client of the one before.
void VFKAlfrescoService::connectWithOAuthData(
    const platform::AlfrescoOAuthData &data, std::function<void(bool connected)> done)
{
    m_connectClient = std::make_unique<platform::AlfrescoClient>(endpoint());
    const std::weak_ptr<VFKService> weak = weak_from_this();
    // A lambda cannot name itself, so it is handed itself as `again`. The callbacks keep a copy,
    // since the local `connect` may be gone by the time they run.
    const auto connect = [weak, done](const platform::AlfrescoOAuthData &tokens, bool refreshAfter, auto &&again) {
        const auto self = std::static_pointer_cast<VFKAlfrescoService>(weak.lock());
        if (!self)
            return;
        self->m_connectClient->connectSession(tokens,
            [weak, done, tokens, refreshAfter, again](
                std::shared_ptr<const platform::AlfrescoSession> session, const platform::Error &error) {
                const auto self = std::static_pointer_cast<VFKAlfrescoService>(weak.lock());
                if (!self)
                    return;
                if (session) {
                    self->setSession(std::move(session));
                    done(true);
                    return;
                }
                // An expired access token: the refresh token makes a new one, once.
                if (!refreshAfter || error.code() != platform::AlfrescoClient::kStaleSessionCode) {
                    done(false);
                    return;
                }
                self->m_connectClient->refreshOAuthData(tokens,
                    [weak, done, again](std::optional<platform::AlfrescoOAuthData> renewed, const platform::Error &) {
                        const auto self = std::static_pointer_cast<VFKAlfrescoService>(weak.lock());
                        if (!self)
                            return;
                        if (!renewed) {
                            done(false);
                            return;
                        }
                        // The renewed data replaces the old in memory before the second round, so
                        // oauthData() no longer gives the expired token.
                        self->setOauthData(renewed);
                        again(*renewed, false, again);
                    });
            });
    };
    connect(data, true, connect);
}

void VFKAlfrescoService::promptAuthorization()
{
    const std::weak_ptr<VFKService> weak = weak_from_this();
    const auto connected = [weak](bool ok) {
        const auto self = std::static_pointer_cast<VFKAlfrescoService>(weak.lock());
        if (!self || !ok)
            return;
        platform::SystemLog::write(QStringLiteral("Finished"));
        self->userDidSuccessfullyAuthenticate();
    };
    // OAuth data at hand is tried without the browser, which opens only when there is none and the
    // host has set both keys.
    if (const std::optional<platform::AlfrescoOAuthData> data = oauthData()) {
        connectWithOAuthData(*data, connected);
        return;
    }
    if (!hasKeys()) {
        platform::SystemLog::write(QStringLiteral("error_no_keys"));
        return;
    }
    const platform::AlfrescoEndpoint current = endpoint();
    platform::OAuthSignIn::Settings signIn;
    signIn.authorizeUrl = current.authorizeURL();
    signIn.tokenUrl = current.tokenURL();
    signIn.clientId = current.apiKey;
    signIn.clientSecret = current.secretKey;
    signIn.scope = kScope;
    signIn.extraCaCertificates = current.extraCaCertificates;
    platform::OAuthSignIn::signIn(signIn, [weak, connected](const platform::OAuthSignIn::Result &result) {
        const auto self = std::static_pointer_cast<VFKAlfrescoService>(weak.lock());
        if (!self)
            return;
        // An empty access token counts as a failure even when no error text came; the logged
        // message is then empty.
        if (!result.error.isEmpty() || result.accessToken.isEmpty()) {
            self->signInFailedWithError(result.error);
            return;
        }
        platform::AlfrescoOAuthData data;
        data.accessToken = result.accessToken;
        data.refreshToken = result.refreshToken;
        data.expiresAt = result.expiresAt;
        // The result supplies the tokens and the expiry. The type and scope are filled in here,
        // the scope being the one that was asked for.
        data.tokenType = QStringLiteral("Bearer");
        data.scope = kScope;
        self->connectWithOAuthData(data, connected);
    });
}

// The failure comes as text only, so the code in the log is a constant 0. Without a host
// controller there is nothing to dismiss.
void VFKAlfrescoService::signInFailedWithError(const QString &error)
{
    platform::SystemLog::write(
        QStringLiteral("Failed to authenticate, error message is %1 and code is %2").arg(error).arg(0));
    if (const auto host = hostController())
        kr_dismissViewControllerIfNeededAnimated(*host, true, {});
}

// Reads the keychain first, but an entry in the older stored data wins over it. The second
// argument is not used: loading only fills the members, and connecting is left to authorize.
void VFKAlfrescoService::loadStoredData(const QVariantMap &storedData, bool)
{
    platform::Error error;
    QByteArray archived;
    const std::optional<QString> stored
        = platform::Keychain::shared().readPassword(kOAuthDataKey, storageKey(), &error);
    if (stored)
        archived = stored->toUtf8();
    else if (error.code() != platform::Keychain::NotFound)
        platform::SystemLog::write(
            QStringLiteral("Alfresco credentials could not be read: %1").arg(error.description()));
    // Stored data written before the keychain kept the OAuth data: moved there, and out of the defaults.
    bool migrate = false;
    if (storedData.contains(kOAuthDataKey)) {
        const QVariant old = storedData.value(kOAuthDataKey);
        // The old entry may be bytes or text; both become the bytes that unarchive takes.
        archived = old.userType() == QMetaType::QByteArray ? old.toByteArray() : old.toString().toUtf8();
        migrate = true;
    }
    std::optional<platform::AlfrescoOAuthData> data = platform::AlfrescoOAuthData::unarchive(archived);
    {
        // Set before the move to the keychain, so the OAuth data can be used in this run even if
        // the move fails.
        const std::lock_guard lock(m_mutex);
        m_oauthData = data;
        m_folderIdentifier = storedData.value(kNodeKey).toString();
    }
    // The keychain is written before the defaults are touched, and a failure returns before the
    // removal, so the old entry stays in the defaults. An entry that did not unarchive is removed
    // without being stored.
    if (migrate) {
        if (data && !storeOAuthData(storageKey(), *data, &error)) {
            // Left where it was rather than lost.
            platform::SystemLog::write(
                QStringLiteral("Alfresco credentials could not be moved to the keychain: %1").arg(error.description()));
            return;
        }
        QVariantMap rest = storedData;
        rest.remove(kOAuthDataKey);
        auto &defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(rest, storageKey());
        defaults.synchronize();
    }
}

// Although const, this writes the OAuth data to the keychain; the returned map holds the node
// identifier at most. Must not be called with m_mutex held, since folderIdentifier and oauthData
// take it.
QVariantMap VFKAlfrescoService::generateStoredData() const
{
    QVariantMap data;
    QString node;
    if (const auto &base = baseRemoteFileObject(); base && isNode(base->remoteDataObject()))
        node = base->remoteDataObject().value<platform::AlfrescoNode>().identifier;
    // The identifier read by loadStoredData stands in while the base object is missing or carries
    // no node, so saving early does not lose the chosen folder.
    if (node.isEmpty())
        node = folderIdentifier();
    if (!node.isEmpty())
        data.insert(kNodeKey, node);
    const std::optional<platform::AlfrescoOAuthData> current = oauthData();
    if (!current) {
        platform::SystemLog::write(QStringLiteral("oauthData is empty!"));
        return data;
    }
    platform::Error error;
    if (!storeOAuthData(storageKey(), *current, &error))
        platform::SystemLog::write(
            QStringLiteral("Alfresco credentials could not be stored: %1").arg(error.description()));
    return data;
}

QString VFKAlfrescoService::generateStorageKey() const
{
    // The identifier goes in whole, with any part after ";": "abc;1.0" gives "Alfresco-abc;1.0".
    if (const auto &base = baseRemoteFileObject(); base && isNode(base->remoteDataObject()))
        return QStringLiteral("Alfresco-%1").arg(base->remoteDataObject().value<platform::AlfrescoNode>().identifier);
    return storageKey();
}

QString VFKAlfrescoService::baseRemoteFileObjectTitle() const
{
    const auto &base = baseRemoteFileObject();
    if (!base || !isNode(base->remoteDataObject()))
        return QString();
    const platform::AlfrescoNode node = base->remoteDataObject().value<platform::AlfrescoNode>();
    // Prefers the title, unlike titleForRemoteObject, which goes by the name.
    return node.title.isEmpty() ? node.name : node.title;
}

QString VFKAlfrescoService::titleForRemoteObject(const QVariant &object) const
{
    return isNode(object) ? object.value<platform::AlfrescoNode>().name : QString();
}

// Judged by the name alone, whatever its case: "Report.PDF" counts, and so would a folder called
// "old.pdf". An object that is not a node has an empty name and gives false.
bool VFKAlfrescoService::remoteObjectIsPDFDocument(const QVariant &object) const
{
    return titleForRemoteObject(object).toLower().endsWith(QLatin1String(".pdf"));
}

// Cuts at the first ";": "abc;1.0" gives "abc", and an identifier without one comes back whole.
QString VFKAlfrescoService::identifierForRemoteObject(const QVariant &object) const
{
    if (!isNode(object))
        return QString();
    const QString identifier = object.value<platform::AlfrescoNode>().identifier;
    return identifier.section(QLatin1Char(';'), 0, 0);
}

// "abc;1.0" gives "1.0". An identifier without ";" gives a null string, which can be told from the
// empty version by isNull.
QString VFKAlfrescoService::versionForRemoteObject(const QVariant &object) const
{
    if (!isNode(object))
        return QString();
    const QString identifier = object.value<platform::AlfrescoNode>().identifier;
    const qsizetype at = identifier.indexOf(QLatin1Char(';'));
    if (at < 0)
        return QString();
    // An empty version, not none, after a final ";".
    const QString version = identifier.mid(at + 1);
    return version.isNull() ? QString(QLatin1String("")) : version;
}

QDateTime VFKAlfrescoService::modificationDateForRemoteObject(const QVariant &object) const
{
    if (!isNode(object))
        return QDateTime();
    const platform::AlfrescoNode node = object.value<platform::AlfrescoNode>();
    // Falls back to the creation date, which may itself be invalid.
    return node.modifiedAt.isValid() ? node.modifiedAt : node.createdAt;
}

// The version is left out, so a new version of a document keeps its file name: "abc;1.0" named
// "Report.pdf" gives "abc;-*Report.pdf". Folders go by their title when they have one.
QString VFKAlfrescoService::filenameForRemoteObject(const QVariant &object) const
{
    if (!isNode(object))
        return QString();
    const platform::AlfrescoNode node = object.value<platform::AlfrescoNode>();
    const QString display = node.isFolder && !node.title.isEmpty() ? node.title : node.name;
    return filenameFromIdentifierTitle(identifierForRemoteObject(object), display);
}

// The functions below split at the first delimiter, so the title may contain ";-*" but the
// identifier must not.
QString VFKAlfrescoService::filenameFromIdentifierTitle(const QString &identifier, const QString &title) const
{
    return identifier + filenameDelimiter() + title;
}

// A null result means that the name has no delimiter and so carries no identifier.
QString VFKAlfrescoService::datachunkForFilename(const QString &fileName) const
{
    const qsizetype at = fileName.indexOf(filenameDelimiter());
    return at < 0 ? QString() : fileName.left(at);
}

// In "abc;-*Report.pdf" the delimiter is at 3, the text from 6 on is "Report.pdf", and the result
// is "Report". Only a lower-case ".pdf" is cut; "Notes.txt" and "Report.PDF" stay whole.
QString VFKAlfrescoService::displayNameForFilename(const QString &fileName) const
{
    const qsizetype at = fileName.indexOf(filenameDelimiter());
    if (at < 0)
        return QString();
    QString display = fileName.mid(at + filenameDelimiter().size());
    if (display.endsWith(QLatin1String(".pdf")))
        display.chop(4);
    return display;
}

// "abc;1.0;-*Report.pdf" has the chunk "abc;1.0" and gives "abc", so a name with a version and one
// without lead to the same identifier.
QString VFKAlfrescoService::identifierForFilename(const QString &fileName) const
{
    const QString chunk = datachunkForFilename(fileName);
    if (chunk.isNull())
        return QString();
    return chunk.section(QLatin1Char(';'), 0, 0);
}
