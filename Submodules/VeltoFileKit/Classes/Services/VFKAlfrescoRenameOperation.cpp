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
    std::optional<platform::AlfrescoNode> updated;
    platform::Error failure;
    bool answered = false;
    client().updateProperties(node.identifier, {{QStringLiteral("cm:name"), name}},
        [&](std::optional<platform::AlfrescoNode> answer, const platform::Error &error) {
            updated = std::move(answer);
            failure = error;
            answered = true;
        });
    if (!waitUntil([&] { return answered; }))
        return Outcome::Failed;
    if (!failure.isNull())
        return processError(failure);
    platform::SystemLog::write(QStringLiteral("Success renaming node on Alfresco - %1").arg(fileObject()->fileName()));
    fileObject()->setRemoteDataObject(QVariant::fromValue(*updated));
    return Outcome::Succeeded;
}
