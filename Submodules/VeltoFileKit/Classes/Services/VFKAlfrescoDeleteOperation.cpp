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
    platform::Error failure;
    bool answered = false;
    client().deleteNode(node.identifier, [&](const platform::Error &error) {
        failure = error;
        answered = true;
    });
    if (!waitUntil([&] { return answered; }))
        return Outcome::Failed;
    if (!failure.isNull())
        return processError(failure);
    platform::SystemLog::write(
        QStringLiteral("Success deleting document on Alfresco - %1").arg(fileObject()->fileName()));
    return Outcome::Succeeded;
}
