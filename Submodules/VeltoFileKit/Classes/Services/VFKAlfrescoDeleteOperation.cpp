/*
 * Resolves the file object to its node and asks the client to delete it, leaving retries after a
 * stale session to the base class's main.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoDeleteOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Alfresco/AlfrescoClient.h"

VFKAlfrescoOperation::Outcome VFKAlfrescoDeleteOperation::performAction()
{
    const std::optional<platform::AlfrescoNode> node = alfrescoNode();
    if (!node)
        return nodeMissing();
    return deleteNode(*node);
}

VFKAlfrescoOperation::Outcome VFKAlfrescoDeleteOperation::deleteNode(const platform::AlfrescoNode &node)
{
    const auto answer = awaitAnswer([&](auto done) { client().deleteNode(node.identifier, done); });
    if (!answer)
        return Outcome::Failed;
    // A stale session comes back as Outcome::Stale, and main then runs performAction again from
    // the node lookup.
    if (!answer->error.isNull())
        return processError(answer->error);
    platform::SystemLog::write(
        QStringLiteral("Success deleting document on Alfresco - %1").arg(fileObject()->fileName()));
    return Outcome::Succeeded;
}
