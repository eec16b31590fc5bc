/*
 * Puts a local document into Evernote as a PDF resource, in a new note or in an existing one,
 * depending on the type of the target's remote data object. A notebook leads to
 * createNoteInNotebook(); a note is first fetched afresh and then goes to
 * updateNoteNoteStoreWithContent(). Both read the file into a resource and write its MD5 into the
 * note's ENML, because a media element finds its data by that hash. Completion is reported from
 * the service's last answer, or earlier when the target or the file cannot be used.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteExportOperation.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Evernote/EvernoteNoteStore.h"
#include "Platform/Services/Evernote/EvernoteSession.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteNotePair.h"

#include <QCryptographicHash>
#include <QFile>

const QString VFKEvernoteExportOperation::kEvernoteDocHeader
    = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
                     "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">");
const QString VFKEvernoteExportOperation::kEvernoteNoteTag = QStringLiteral("<en-note>");
const QString VFKEvernoteExportOperation::kEvernoteNoteTagClose = QStringLiteral("</en-note>");
// Only %1 is filled in by arg(); the percent sign of "100%" is left alone because no digit follows
// it.
const QString VFKEvernoteExportOperation::kEvernoteMediaTagFormat
    = QStringLiteral("<en-media type=\"application/pdf\" width=\"100%\" hash=\"%1\"/>");

VFKEvernoteExportOperation::VFKEvernoteExportOperation() = default;

VFKEvernoteExportOperation::~VFKEvernoteExportOperation() = default;

QString VFKEvernoteExportOperation::stringWithHexBytesFromData(const QByteArray &data)
{
    return QString::fromLatin1(data.toHex()).toUpper();
}

std::optional<platform::EvernoteResource> VFKEvernoteExportOperation::resource() const
{
    const QString path = fileObject() ? fileObject()->filePathURL().toLocalFile() : QString();
    QFile file(path);
    // The path is empty when there is no file object or its URL is not a local file's.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    platform::EvernoteResource made;
    made.body = file.readAll();
    // Kept as the 16 raw bytes; hashForResource() turns them into the 32 digits that the ENML
    // needs.
    made.bodyHash = QCryptographicHash::hash(*made.body, QCryptographicHash::Md5);
    // Every exported document goes as a PDF, whatever it is.
    made.mime = QStringLiteral("application/pdf");
    made.fileName = VFKLastPathComponent(path);
    return made;
}

QString VFKEvernoteExportOperation::hashForResource(const platform::EvernoteResource &resource)
{
    // A resource without a hash gives an empty string, which the update takes as nothing to search
    // for.
    return stringWithHexBytesFromData(resource.bodyHash.value_or(QByteArray()));
}

QString VFKEvernoteExportOperation::mediaTagForResource(const platform::EvernoteResource &resource)
{
    return kEvernoteMediaTagFormat.arg(hashForResource(resource));
}

QString VFKEvernoteExportOperation::createContentForNote(const platform::EvernoteNote &note)
{
    QString content = kEvernoteDocHeader + kEvernoteNoteTag;
    // Adds one media element per resource, in list order, so the note's resources must be set
    // before this is called.
    for (const platform::EvernoteResource &resource : note.resources.value_or(QList<platform::EvernoteResource>()))
        content += mediaTagForResource(resource);
    return content + kEvernoteNoteTagClose;
}

void VFKEvernoteExportOperation::main()
{
    const QVariant object = fileObject() ? fileObject()->remoteDataObject() : QVariant();
    const bool intoNotebook = object.userType() == qMetaTypeId<platform::EvernoteNotebook>();
    const auto pair = object.userType() == qMetaTypeId<std::shared_ptr<VFKEvernoteNotePair>>()
        ? object.value<std::shared_ptr<VFKEvernoteNotePair>>()
        : nullptr;
    // Checked before the transfer starts, so a wrong target fails without any request.
    if (!intoNotebook && !pair) {
        platform::SystemLog::write(QStringLiteral("Evernote exports only into a notebook or a note"));
        reportCompletion(false);
        return;
    }
    // Runs until the service has answered, so that the next export into the same note starts from this one's
    // result.
    runTransfer([this, intoNotebook, object, pair] {
        if (intoNotebook) {
            createNoteInNotebook(object.value<platform::EvernoteNotebook>());
            return;
        }
        // Uses the store the note was listed from, not the session's primary one.
        m_client = std::make_unique<platform::EvernoteNoteStoreClient>(pair->noteStore());
        // The note as it is now, not as it was listed: an export before this one may have changed it.
        m_client->getNote(pair->note().guid, true, false, false, false,
            [this, pair](const platform::EvernoteNote &current, const platform::Error &error) {
                if (error.isNull())
                    updateNoteNoteStoreWithContent(current, pair->noteStore(), current.content);
                else
                    updateNoteNoteStoreWithContent(pair->note(), pair->noteStore(), std::nullopt);
            });
    });
    // Released only after runTransfer() has returned, since the callbacks use both the clients and
    // this operation through a plain pointer.
    m_updateClient.reset();
    m_client.reset();
}

void VFKEvernoteExportOperation::createNoteInNotebook(const platform::EvernoteNotebook &notebook)
{
    const auto session = platform::EvernoteSession::sharedSession();
    const auto noteStore = session ? session->primaryNoteStore() : nullptr;
    const std::optional<platform::EvernoteResource> made = resource();
    // The file is read before a client is made, so an unreadable document sends nothing.
    if (!made) {
        platform::SystemLog::write(QStringLiteral("error creating evernote note: the document cannot be read"));
        reportCompletion(false);
        return;
    }
    platform::EvernoteNote note;
    QString title = VFKLastPathComponent(fileObject()->remotePath());
    // Only the last extension goes: "Report.v2.pdf" becomes "Report.v2". A name such as ".notes"
    // has its only dot at 0 and is kept whole, as the title would otherwise be empty.
    if (const qsizetype dot = title.lastIndexOf(QLatin1Char('.')); dot > 0)
        title.truncate(dot);
    note.title = title;
    note.notebookGuid = notebook.guid;
    note.resources = QList<platform::EvernoteResource> {*made};
    note.sourceApplication = platform::Bundle::main().displayName();
    // Has to follow the setting of the resources, from which the media elements are made.
    note.content = createContentForNote(note);
    m_client = std::make_unique<platform::EvernoteNoteStoreClient>(noteStore);
    m_client->createNote(note, [this](const platform::EvernoteNote &, const platform::Error &error) {
        if (error.isNull())
            platform::SystemLog::write(QStringLiteral("success"));
        else
            platform::SystemLog::write(QStringLiteral("error creating evernote note: %1").arg(error.description()));
        reportCompletion(error.isNull());
    });
}

// Takes the note by value and edits that copy, so the listed note stays unchanged if the export
// fails.
void VFKEvernoteExportOperation::updateNoteNoteStoreWithContent(platform::EvernoteNote note,
    const std::shared_ptr<platform::EvernoteNoteStore> &noteStore, const std::optional<QString> &content)
{
    QList<platform::EvernoteResource> resources = note.resources.value_or(QList<platform::EvernoteResource>());
    const QString fileName = fileObject()->fileName();
    platform::SystemLog::write(QStringLiteral("existing content = %1").arg(content.value_or(QString())));
    QString oldHash;
    bool replaced = false;
    for (qsizetype i = 0; i < resources.size(); ++i) {
        if (resources.at(i).fileName && *resources.at(i).fileName == fileName) {
            // The hash has to be read before the resource is removed, as it is the only link to
            // the media element in the text. Only the first resource of that name is replaced; the
            // loop ends there, so the shifted indexes do not matter.
            oldHash = hashForResource(resources.at(i));
            resources.removeAt(i);
            replaced = true;
            break;
        }
    }
    const std::optional<platform::EvernoteResource> made = resource();
    if (!made) {
        platform::SystemLog::write(QStringLiteral("Error updating note - the document cannot be read"));
        reportCompletion(false);
        return;
    }
    resources.append(*made);
    note.resources = resources;
    if (content) {
        QString changed = *content;
        // An empty hash is ruled out because indexOf() would find it at 0 and the new hash would
        // land at the start of the document. Case is ignored since the stored text may write the
        // digits in lower case, while hashForResource() gives upper case.
        const qsizetype at = replaced && !oldHash.isEmpty() ? changed.indexOf(oldHash, 0, Qt::CaseInsensitive) : -1;
        if (at >= 0) {
            // The existing media element now points to the new resource.
            changed.replace(at, oldHash.size(), hashForResource(*made));
        } else {
            // The new element has to stand inside the note, so the closing tag is taken off and
            // put back behind it: "<en-note>a</en-note>" becomes "<en-note>a", the media element,
            // "</en-note>".
            const qsizetype close = changed.lastIndexOf(kEvernoteNoteTagClose);
            if (close >= 0)
                changed.remove(close, kEvernoteNoteTagClose.size());
            changed += mediaTagForResource(*made) + kEvernoteNoteTagClose;
        }
        note.content = changed;
    } else {
        // With no text to edit, the body is built from the resource list, which by now includes
        // the new document.
        note.content = createContentForNote(note);
    }
    // Evernote counts its timestamps in milliseconds since 1970.
    note.updated = platform::Clock::now().toMSecsSinceEpoch();
    // A client of its own: this runs inside the answer of the first one.
    m_updateClient = std::make_unique<platform::EvernoteNoteStoreClient>(noteStore);
    // The transfer begun in main() spans both requests: after a successful read of the file, only
    // this answer reports completion.
    m_updateClient->updateNote(note, [this](const platform::EvernoteNote &, const platform::Error &error) {
        if (error.isNull())
            platform::SystemLog::write(QStringLiteral("success"));
        else
            platform::SystemLog::write(QStringLiteral("Error updating note - %1").arg(error.description()));
        reportCompletion(error.isNull());
    });
}
