#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoImportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Alfresco/AlfrescoClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

VFKAlfrescoOperation::Outcome VFKAlfrescoImportOperation::performAction()
{
    std::optional<platform::AlfrescoNode> node = alfrescoNode();
    // A node known only by its identifier (a host's record of it) is fetched whole: its name names the file.
    if (node && node->name.isEmpty())
        node = loadNodeForIdentifier(node->identifier);
    if (!node)
        return nodeMissing();
    return downloadDocument(*node);
}

VFKAlfrescoOperation::Outcome VFKAlfrescoImportOperation::downloadDocument(const platform::AlfrescoNode &document)
{
    QUrl destination = fileObject()->filePathURL();
    if (destination.isEmpty()) {
        // One local path component: a "/" becomes a carriage return, a NUL goes; "", "." and ".." are refused.
        QString name = document.name;
        name.replace(QLatin1Char('/'), QLatin1Char('\r'));
        name.remove(QChar(0));
        destination = VFKFileObject::localImportURLWithFilename(name);
    }
    if (destination.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Cannot import a document named \"%1\"").arg(document.name));
        return Outcome::Failed;
    }
    const QFileInfo target(destination.toLocalFile());
    const QString temporary = target.absoluteDir().filePath(
        QStringLiteral(".%1.%2.download").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    const auto answer = awaitAnswer([&](auto done) {
        client().downloadContent(
            document.identifier, temporary,
            [this](qint64 received, qint64 total) {
                if (total > 0)
                    reportProgress(double(received) / double(total));
            },
            done);
    });
    if (!answer) {
        QFile::remove(temporary);
        return Outcome::Failed;
    }
    if (!answer->error.isNull())
        return processError(answer->error);
    // rename(2) replaces what was there in one step; a file that cannot be put in place is a failure.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target.filePath()).constData()) != 0) {
        platform::SystemLog::write(QStringLiteral("Error moving Alfresco import file: %1").arg(target.filePath()));
        QFile::remove(temporary);
        return Outcome::Failed;
    }
    fileObject()->setFilePathURL(QUrl::fromLocalFile(target.filePath()));
    return Outcome::Succeeded;
}
