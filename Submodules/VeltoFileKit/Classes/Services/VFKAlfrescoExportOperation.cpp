#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoExportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Alfresco/AlfrescoClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"

#include <QMimeDatabase>

VFKAlfrescoOperation::Outcome VFKAlfrescoExportOperation::performAction()
{
    const auto alfresco = alfrescoService();
    const QString component = VFKLastPathComponent(fileObject()->filePathURL().toLocalFile());
    if (alfresco && !alfresco->identifierForFilename(component).isEmpty())
        return updateExistingFile();
    return uploadNewFile();
}

VFKAlfrescoOperation::Outcome VFKAlfrescoExportOperation::uploadNewFile()
{
    const std::optional<platform::AlfrescoNode> node = alfrescoNode(true);
    if (!node)
        return nodeMissing();
    if (!node->isFolder)
        return Outcome::Failed;
    return uploadDocumentToFolder(*node);
}

VFKAlfrescoOperation::Outcome VFKAlfrescoExportOperation::uploadDocumentToFolder(const platform::AlfrescoNode &folder)
{
    QString name = VFKLastPathComponent(fileObject()->remotePath());
    if (name.isEmpty())
        name = fileObject()->fileName();
    std::optional<platform::AlfrescoNode> created;
    platform::Error failure;
    bool answered = false;
    client().createDocument(
        folder.identifier, name, fileObject()->filePathURL().toLocalFile(), QStringLiteral("application/pdf"),
        {{QStringLiteral("cm:title"), name}},
        [this](qint64 done, qint64 total) {
            if (total > 0)
                reportProgress(double(done) / double(total));
        },
        [&](std::optional<platform::AlfrescoNode> node, const platform::Error &error) {
            created = std::move(node);
            failure = error;
            answered = true;
        });
    if (!waitUntil([&] { return answered; }))
        return Outcome::Failed;
    if (!failure.isNull())
        return processError(failure);
    platform::SystemLog::write(
        QStringLiteral("Success exporting document to Alfresco - %1").arg(fileObject()->fileName()));
    fileObject()->setRemoteDataObject(QVariant::fromValue(*created));
    return Outcome::Succeeded;
}

VFKAlfrescoOperation::Outcome VFKAlfrescoExportOperation::updateExistingFile()
{
    const std::optional<platform::AlfrescoNode> node = alfrescoNode();
    if (!node)
        return nodeMissing();
    if (!node->isDocument) {
        platform::SystemLog::write(
            QStringLiteral("ERROR - Wrong type passed to upload - %1").arg(fileObject()->fileName()));
        return Outcome::Failed;
    }
    const QString path = fileObject()->filePathURL().toLocalFile();
    const QString mimeType = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    std::optional<platform::AlfrescoNode> updated;
    platform::Error failure;
    bool answered = false;
    client().updateContent(
        node->identifier, path, mimeType,
        [this](qint64 done, qint64 total) {
            if (total > 0)
                reportProgress(double(done) / double(total));
        },
        [&](std::optional<platform::AlfrescoNode> answer, const platform::Error &error) {
            updated = std::move(answer);
            failure = error;
            answered = true;
        });
    if (!waitUntil([&] { return answered; }))
        return Outcome::Failed;
    reportProgress(1.0);
    if (!failure.isNull())
        return processError(failure);
    platform::SystemLog::write(
        QStringLiteral("Success updating document to Alfresco - %1").arg(fileObject()->fileName()));
    const auto alfresco = alfrescoService();
    const QString identifier
        = alfresco ? alfresco->identifierForRemoteObject(QVariant::fromValue(*updated)) : QString();
    if (const std::optional<platform::AlfrescoNode> fresh = loadNodeForIdentifier(identifier);
        fresh && fresh->isDocument)
        fileObject()->setRemoteDataObject(QVariant::fromValue(*fresh));
    return Outcome::Succeeded;
}
