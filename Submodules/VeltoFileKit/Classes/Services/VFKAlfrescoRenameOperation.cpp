/*
 * Takes the name from the local copy, finds the node and sends the name as its cm:name property.
 * Local name and remote name differ because the service puts an identifier in front, so the
 * display name is what counts here. The node in the answer becomes the file object's remote data
 * object.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoRenameOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Alfresco/AlfrescoClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"

QString VFKAlfrescoRenameOperation::newNameForLocalFile() const
{
    const auto alfresco = alfrescoService();
    const QString path = fileObject()->filePathURL().toLocalFile();
    QString name = alfresco ? alfresco->displayNameForFilename(VFKLastPathComponent(path)) : QString();
    if (name.isEmpty())
        return QString();
    // The display name has lost a lower-case ".pdf", which is put back here: "abc;-*Report.pdf"
    // gives "Report", then "Report.pdf". "Report.PDF" was not cut and matches whatever the case,
    // so nothing is doubled.
    const QString extension = VFKPathExtension(path);
    if (!extension.isEmpty() && !name.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive))
        name += QLatin1Char('.') + extension;
    return name;
}

VFKAlfrescoOperation::Outcome VFKAlfrescoRenameOperation::performAction()
{
    const std::optional<platform::AlfrescoNode> node = alfrescoNode();
    if (!node)
        return nodeMissing();
    const QString name = newNameForLocalFile();
    if (name.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("No new name for %1").arg(fileObject()->fileName()));
        return Outcome::Failed;
    }
    return renameNodeToName(*node, name);
}

VFKAlfrescoOperation::Outcome VFKAlfrescoRenameOperation::renameNodeToName(
    const platform::AlfrescoNode &node, const QString &name)
{
    const auto updated = awaitAnswer<std::optional<platform::AlfrescoNode>>([&](auto answer) {
        client().updateProperties(node.identifier, {{QStringLiteral("cm:name"), name}}, answer);
    });
    // No answer within the wait limit is a plain failure. An answered error goes to processError,
    // whose Stale makes the base run performAction again.
    if (!updated)
        return Outcome::Failed;
    if (!updated->error.isNull())
        return processError(updated->error);
    platform::SystemLog::write(QStringLiteral("Success renaming node on Alfresco - %1").arg(fileObject()->fileName()));
    fileObject()->setRemoteDataObject(QVariant::fromValue(*updated->value));
    return Outcome::Succeeded;
}
