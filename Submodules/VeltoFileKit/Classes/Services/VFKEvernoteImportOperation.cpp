/*
 * Fetches one Evernote resource with its contents and stores it as a local file. The pair carried
 * by the file object supplies both the resource's guid and the note store to ask. main() checks
 * that object, then a transfer block makes the client and sends the request; the reply picks the
 * local name, records its URL on the file object and writes the bytes. A failure on the way is
 * logged and reported as false.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteImportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Evernote/EvernoteNoteStore.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteResourcePair.h"

#include <QFile>

VFKEvernoteImportOperation::VFKEvernoteImportOperation() = default;

VFKEvernoteImportOperation::~VFKEvernoteImportOperation() = default;

void VFKEvernoteImportOperation::main()
{
    const QVariant object = fileObject() ? fileObject()->remoteDataObject() : QVariant();
    // The comparison is for the exact type, so the invalid QVariant of an absent file object is
    // turned away here too.
    if (object.userType() != qMetaTypeId<std::shared_ptr<VFKEvernoteResourcePair>>()) {
        platform::SystemLog::write(QStringLiteral("Unrecognized file type for importing."));
        reportCompletion(false);
        return;
    }
    const auto pair = object.value<std::shared_ptr<VFKEvernoteResourcePair>>();
    // Runs until the answer has been written: the queue's next transfer starts after it.
    runTransfer([this, pair] {
        // Held in a member and not in a local, so that the client outlives this block while its
        // answer is pending.
        m_client = std::make_unique<platform::EvernoteNoteStoreClient>(pair->noteStore());
        m_client->getResource(pair->resource().guid, true, false, true, false,
            [this](const platform::EvernoteResource &resource, const platform::Error &error) {
                if (!error.isNull()) {
                    platform::SystemLog::write(QStringLiteral("Erorr = %1").arg(error.description()));
                    reportCompletion(false);
                    return;
                }
                // One local path component: a "/" becomes a carriage return, a NUL goes; "", "." and ".." are
                // refused.
                QString name = resource.fileName.value_or(QString());
                // "a/b.pdf" becomes "a\rb.pdf", so the title cannot point into a subfolder.
                name.replace(QLatin1Char('/'), QLatin1Char('\r'));
                name.remove(QChar(0));
                const QUrl local = VFKFileObject::localImportURLWithFilename(name);
                // A missing body is refused, but a present body of zero bytes passes and gives an
                // empty file.
                if (local.isEmpty() || !resource.body) {
                    platform::SystemLog::write(QStringLiteral("Cannot import the resource \"%1\"").arg(name));
                    reportCompletion(false);
                    return;
                }
                fileObject()->setFilePathURL(local);
                const QByteArray body = *resource.body;
                reportCompletion(
                    VFKFileUtilities::writeFileReplacing(local.toLocalFile(), [&body](const QString &path) {
                        QFile file(path);
                        // A short write counts as a failure: for a body of 10 bytes, a result of 6
                        // or -1 gives false.
                        return file.open(QIODevice::WriteOnly) && file.write(body) == body.size();
                    }));
            });
    });
    // The client goes on the thread it was made on.
    m_client.reset();
}
