/*
 * Lists one folder of the WebDAV server: a refresh builds a client from the stored credentials,
 * asks for the folder's members and turns the reply into directory items. The reply arrives later,
 * through a callback that replaces the old items and then reports either a failed update or a
 * finished refresh.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVDataSource.h"

#include "Platform/Services/Network/WebDavClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQAlertView.h"

VFKWebDAVDataSource::VFKWebDAVDataSource() = default;

VFKWebDAVDataSource::~VFKWebDAVDataSource() = default;

QString VFKWebDAVDataSource::folderPath() const
{
    QString path = remoteFileObject()->remotePath();
    // The root "/" stays as it is, while "/Docs" becomes "/Docs/", so a member "a.pdf" gives
    // "/Docs/a.pdf" and not "/Docsa.pdf".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QUrl VFKWebDAVDataSource::directoryURL() const
{
    return VFKWebDAVService::directoryURL(folderPath());
}

void VFKWebDAVDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    // The flag is ignored, since the remote path alone decides what is listed. Assigning a new
    // client destroys the one left from an earlier refresh.
    m_refreshRequest = std::make_unique<platform::WebDavClient>(
        VFKWebDAVService::usernameFromDefaults(), VFKWebDAVService::password());
    // Weak: the request belongs to the data source, and a strong hold from its answer would free the request from
    // inside its own reply.
    const std::weak_ptr<VFKWebDAVDataSource> weakSelf
        = std::static_pointer_cast<VFKWebDAVDataSource>(shared_from_this());
    m_refreshRequest->list(directoryURL(), [weakSelf](const platform::WebDavClient::Listing &listing) {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // Cleared before the error checks, so a failed refresh leaves an empty list and not the
        // old items.
        self->clearDirectoryItems();
        if (listing.transportFailure) {
            UIAlertViewQuick(VFKLocalizedString(QStringLiteral("VFKErrorRefresh"), QStringLiteral("Error Refreshing")),
                listing.error, VFKLocalizedString(QStringLiteral("OK")));
        }
        if (!listing.error.isEmpty()) {
            self->reportFailedUpdate(platform::Error(QStringLiteral("VFKWebDAVErrorDomain"), listing.status,
                listing.error, {{platform::Error::FailureReasonKey, listing.error}}));
            return;
        }
        const QString folder = self->folderPath();
        for (const platform::WebDavClient::Member &member : listing.members) {
            QString path = folder + member.name;
            // A collection's path keeps its closing slash: "Sub" in "/Docs/" becomes "/Docs/Sub/".
            if (member.collection)
                path += QLatin1Char('/');
            self->addDirectoryItem(VFKFileObject::initWithRemotePath(path, member.collection));
        }
        self->sortDirectoryItems();
        self->reportDidRefresh();
    });
}
