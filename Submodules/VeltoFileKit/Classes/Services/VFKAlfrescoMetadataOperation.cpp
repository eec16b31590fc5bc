/*
 * Turns a file object into a list of entries, taken from a folder's children or from the user's
 * sites. The folder is sought in the file object's remote data, then by the identifier in its
 * local name, then in the service's base file object; if none gives one, the sites are listed. The
 * entries gather in a member during performAction, and reportOutcome hands them over at the end.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoMetadataOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Alfresco/AlfrescoClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"

namespace {

// A name as one component of a remote path: the file object shows it decoded.
QString component(const QString &name)
{
    // A "/" inside a name must not split the path: "Q1/Q2" becomes "Q1%2FQ2" and stays one
    // component.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

} // namespace

VFKAlfrescoOperation::Outcome VFKAlfrescoMetadataOperation::performAction()
{
    // The base class's main may call this again after a stale session, so each round starts with
    // an empty list.
    m_entries.clear();
    std::optional<platform::AlfrescoNode> folder;
    const QVariant object = fileObject()->remoteDataObject();
    if (object.userType() == qMetaTypeId<platform::AlfrescoNode>() && object.value<platform::AlfrescoNode>().isFolder) {
        folder = object.value<platform::AlfrescoNode>();
    } else if (object.userType() == qMetaTypeId<platform::AlfrescoSite>()) {
        folder = folderForSite(object.value<platform::AlfrescoSite>());
    } else if (object.isValid()) {
        // A node that is not a folder ends here too. It is only logged, and the search goes on
        // with the local name.
        platform::SystemLog::write(QStringLiteral("ERROR - Unrecognized remote object - %1").arg(object.toString()));
    }
    if (!folder) {
        const auto alfresco = alfrescoService();
        const QString identifier = alfresco
            ? alfresco->identifierForFilename(VFKLastPathComponent(fileObject()->filePathURL().toLocalFile()))
            : QString();
        if (!identifier.isEmpty()) {
            folder = loadNodeForIdentifier(identifier);
            // An identifier that cannot be loaded ends the round with its error; going on would
            // list the sites in place of the folder asked for.
            if (!folder)
                return nodeMissing();
        } else if (const auto base = alfresco ? alfresco->baseRemoteFileObject() : nullptr;
                   base && base->remoteDataObject().userType() == qMetaTypeId<platform::AlfrescoNode>()) {
            folder = base->remoteDataObject().value<platform::AlfrescoNode>();
        }
    }
    return folder ? retrieveFolderListing(*folder) : retrieveSitesListing();
}

// Returns nothing both when no answer came in time and when the server gave no library; an error
// is logged and not passed on as an Outcome.
std::optional<platform::AlfrescoNode> VFKAlfrescoMetadataOperation::folderForSite(const platform::AlfrescoSite &site)
{
    const auto found = awaitAnswer<std::optional<platform::AlfrescoNode>>(
        [&](auto answer) { client().documentLibrary(site.shortName, answer); });
    if (!found)
        return std::nullopt;
    if (!found->error.isNull())
        platform::SystemLog::write(QStringLiteral("error retrieving folder for site - %1 -- %2")
                                       .arg(site.shortName, found->error.description()));
    return found->value;
}

VFKAlfrescoOperation::Outcome VFKAlfrescoMetadataOperation::retrieveFolderListing(const platform::AlfrescoNode &folder)
{
    const auto children = awaitAnswer<QList<platform::AlfrescoNode>>(
        [&](auto answer) { client().listChildren(folder.identifier, answer); });
    if (!children)
        return Outcome::Failed;
    if (!children->error.isNull())
        return processError(children->error);
    // The server's order.
    for (const platform::AlfrescoNode &node : children->value) {
        auto entry = VFKFileObject::initWithRemotePath(
            VFKAppendingPathComponent(fileObject()->remotePath(), component(node.name)), node.isFolder);
        // The entry carries its node, so a later operation on it gets the node from alfrescoNode
        // without a request.
        entry->setRemoteDataObject(QVariant::fromValue(node));
        m_entries.push_back(entry);
    }
    return Outcome::Succeeded;
}

// Asks for each site's library in turn, each with a wait of its own: 20 sites take 21 requests,
// one after the other.
VFKAlfrescoOperation::Outcome VFKAlfrescoMetadataOperation::retrieveSitesListing()
{
    platform::SystemLog::write(QStringLiteral("Retrieving site listings"));
    const auto sites = awaitAnswer<QList<platform::AlfrescoSite>>([&](auto answer) { client().listSites(answer); });
    if (!sites)
        return Outcome::Failed;
    if (!sites->error.isNull())
        return processError(sites->error);
    for (const platform::AlfrescoSite &site : sites->value) {
        auto entry = VFKFileObject::initWithRemotePath(
            VFKAppendingPathComponent(fileObject()->remotePath(), component(site.title)), true);
        // A site whose library cannot be fetched is still listed, without a folder.
        if (const std::optional<platform::AlfrescoNode> library = folderForSite(site))
            entry->setRemoteDataObject(QVariant::fromValue(*library));
        m_entries.push_back(entry);
    }
    return Outcome::Succeeded;
}

// The metadata block runs before reportCompletion, so the entries are delivered by the time the
// completion block is called. A failure passes an empty list.
void VFKAlfrescoMetadataOperation::reportOutcome(bool success)
{
    if (m_metadataCompletion)
        m_metadataCompletion(
            success, success ? m_entries : std::vector<std::shared_ptr<VFKFileObject>>(), fileObject());
    reportCompletion(success);
}
