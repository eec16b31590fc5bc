/*
 * Sends a local file to the server, either as new content for a known document or as a new
 * document in a folder. The local file name decides: if the service finds an identifier in it, the
 * document is updated, otherwise the file is uploaded to the folder. Both ways report progress
 * while they wait and leave the resulting node in the file object.
 */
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
    // A node already held by the file object wins; otherwise the name of the folder around the
    // local file is looked up. The node may therefore be a document, which is refused below.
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
    const auto created = awaitAnswer<std::optional<platform::AlfrescoNode>>([&](auto answer) {
        client().createDocument(
            folder.identifier, name, fileObject()->filePathURL().toLocalFile(), QStringLiteral("application/pdf"),
            {{QStringLiteral("cm:title"), name}},
            [this](qint64 done, qint64 total) {
                // An unknown total would divide by zero. The casts keep the fraction: 512 of 2048
                // bytes reports 0.25, where integer division would give 0.
                if (total > 0)
                    reportProgress(double(done) / double(total));
            },
            answer);
    });
    if (!created)
        return Outcome::Failed;
    if (!created->error.isNull())
        return processError(created->error);
    platform::SystemLog::write(
        QStringLiteral("Success exporting document to Alfresco - %1").arg(fileObject()->fileName()));
    fileObject()->setRemoteDataObject(QVariant::fromValue(*created->value));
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
    // Goes by the extension alone and does not read the content: "report.pdf" gives
    // application/pdf.
    const QString mimeType = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    const auto updated = awaitAnswer<std::optional<platform::AlfrescoNode>>([&](auto answer) {
        client().updateContent(
            node->identifier, path, mimeType,
            [this](qint64 done, qint64 total) {
                if (total > 0)
                    reportProgress(double(done) / double(total));
            },
            answer);
    });
    if (!updated)
        return Outcome::Failed;
    reportProgress(1.0);
    if (!updated->error.isNull())
        return processError(updated->error);
    platform::SystemLog::write(
        QStringLiteral("Success updating document to Alfresco - %1").arg(fileObject()->fileName()));
    const auto alfresco = alfrescoService();
    const QString identifier
        = alfresco ? alfresco->identifierForRemoteObject(QVariant::fromValue(*updated->value)) : QString();
    // The content is already on the server here, so a failed reload leaves the old node in place
    // and still counts as success. Returning its error could make main upload the file a second
    // time.
    if (const std::optional<platform::AlfrescoNode> fresh = loadNodeForIdentifier(identifier);
        fresh && fresh->isDocument)
        fileObject()->setRemoteDataObject(QVariant::fromValue(*fresh));
    return Outcome::Succeeded;
}
