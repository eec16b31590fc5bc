/*
 * Lists one folder level of Evernote as file objects, choosing notebooks, notes or resources by
 * the type held in the folder's remote data object. A refresh clears the items and picks the
 * loader, and each loader gives its items the record that the next level down or a transfer will
 * need. Notebooks and notes arrive in callbacks that hold the data source weakly; resources come
 * from the note already listed, without a request. The same type checks decide whether a document
 * can be exported here and under which title.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteDataSource.h"

#include "Platform/Services/Evernote/EvernoteNoteStore.h"
#include "Platform/Services/Evernote/EvernoteSession.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteNotePair.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteResourcePair.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The API's limit of notes per account: the service itself answers at most a page.
constexpr int kMaxNotes = 100000;
// NoteSortOrder TITLE.
constexpr int kSortByTitle = 5;

bool isNotebook(const QVariant &object)
{
    return object.userType() == qMetaTypeId<platform::EvernoteNotebook>();
}

// Gives null for any other type, an invalid variant included, so callers test the result instead
// of the type.
std::shared_ptr<VFKEvernoteNotePair> notePair(const QVariant &object)
{
    return object.userType() == qMetaTypeId<std::shared_ptr<VFKEvernoteNotePair>>()
        ? object.value<std::shared_ptr<VFKEvernoteNotePair>>()
        : nullptr;
}

} // namespace

VFKEvernoteDataSource::VFKEvernoteDataSource() = default;

VFKEvernoteDataSource::~VFKEvernoteDataSource() = default;

std::weak_ptr<VFKEvernoteDataSource> VFKEvernoteDataSource::weakSelf()
{
    // shared_from_this() throws unless a shared_ptr already owns the object, so the loaders that
    // use this cannot run from the constructor.
    return std::static_pointer_cast<VFKEvernoteDataSource>(shared_from_this());
}

platform::EvernoteNoteStoreClient &VFKEvernoteDataSource::client(
    const std::shared_ptr<platform::EvernoteNoteStore> &noteStore)
{
    // The client is reused for as long as the session gives the same store; another store gets a
    // new client.
    if (!m_client || m_clientNoteStore != noteStore) {
        // The client this replaces may be answering right now: it goes once that is over.
        if (m_client)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [gone = std::shared_ptr(std::move(m_client))] {}, Qt::QueuedConnection);
        m_client = std::make_unique<platform::EvernoteNoteStoreClient>(noteStore);
        m_clientNoteStore = noteStore;
    }
    return *m_client;
}

QString VFKEvernoteDataSource::slashEncodedForString(const QString &string)
{
    QString encoded = string;
    // Without this, a notebook called "Work/Home" would read as an item "Home" inside a folder
    // "Work".
    encoded.replace(QLatin1Char('/'), QLatin1Char('\r'));
    return encoded;
}

void VFKEvernoteDataSource::refreshDataSourceIsExpectedToBeRoot(bool root)
{
    clearDirectoryItems();
    const QVariant object = remoteFileObject() ? remoteFileObject()->remoteDataObject() : QVariant();
    // A string is no record that could be listed from, so it is treated like a missing object and
    // leads to the code for the root.
    if (object.isValid() && object.userType() != QMetaType::QString) {
        if (isNotebook(object))
            loadNotes();
        else if (notePair(object))
            loadResources();
        return;
    }
    // A rebuilt screen below the root cannot be listed again: the browser goes back to the root.
    if (!root)
        reportFailedUpdate();
    loadNotebooks();
}

void VFKEvernoteDataSource::loadNotebooks()
{
    const auto session = platform::EvernoteSession::sharedSession();
    const auto noteStore = session ? session->primaryNoteStore() : nullptr;
    // The lambda's copy of the store keeps it alive until the answer has been handled.
    client(noteStore).listNotebooks([weak = weakSelf(), noteStore](const QList<platform::EvernoteNotebook> &notebooks,
                                        const platform::Error &error) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (!error.isNull()) {
            KRLog(QStringLiteral("error %1").arg(error.description()));
            self->reportFailedUpdate(error);
            return;
        }
        for (const platform::EvernoteNotebook &notebook : notebooks) {
            auto item = VFKFileObject::initWithRemotePath(slashEncodedForString(notebook.name), true);
            item->setRemoteDataObject(QVariant::fromValue(notebook));
            self->addDirectoryItem(item);
        }
        // Notebooks are sorted here; notes are not, because their filter already asks the service
        // for title order.
        self->sortDirectoryItems();
        self->reportDidRefresh();
    });
}

void VFKEvernoteDataSource::loadNotes()
{
    const auto notebook = remoteFileObject()->remoteDataObject().value<platform::EvernoteNotebook>();
    platform::EvernoteNoteFilter filter;
    filter.order = kSortByTitle;
    filter.ascending = true;
    filter.notebookGuid = notebook.guid;
    loadMoreNotesOffsetNotebook(filter, 0, notebook);
}

void VFKEvernoteDataSource::loadMoreNotesOffsetNotebook(
    const platform::EvernoteNoteFilter &filter, unsigned offset, const platform::EvernoteNotebook &notebook)
{
    const auto session = platform::EvernoteSession::sharedSession();
    const auto noteStore = session ? session->primaryNoteStore() : nullptr;
    // The filter and the notebook are captured by value because the answer may need them for the
    // next page, after this call has returned.
    client(noteStore).findNotes(filter, int(offset), kMaxNotes,
        [weak = weakSelf(), noteStore, filter, notebook](
            const platform::EvernoteNoteList &list, const platform::Error &error) {
            const auto self = weak.lock();
            if (!self)
                return;
            // An error on a later page reports a failure too, and the items added from earlier
            // pages stay in the list.
            if (!error.isNull()) {
                KRLog(QStringLiteral("error %1").arg(error.description()));
                self->reportFailedUpdate(error);
                return;
            }
            for (const platform::EvernoteNote &note : list.notes) {
                auto pair = std::make_shared<VFKEvernoteNotePair>();
                pair->setNote(note);
                // The store travels with the note, so that its resources and a later export into
                // it use the store it was listed from.
                pair->setNoteStore(noteStore);
                auto item = VFKFileObject::initWithRemotePath(slashEncodedForString(note.title), true);
                item->setRemoteDataObject(QVariant::fromValue(pair));
                self->addDirectoryItem(item);
            }
            // With 120 notes in pages of 50, next becomes 50, then 100, then 120, which is no
            // longer below the total and ends the listing. The sum is made in 64 bits so that it
            // cannot overflow an int.
            const qint64 next = qint64(list.startIndex) + list.notes.size();
            // A page without notes would be asked for again and again: the listing ends there.
            if (next < list.totalNotes && !list.notes.isEmpty()) {
                KRLog(QStringLiteral("loading more notes - %1 to %2").arg(next).arg(list.totalNotes));
                // This runs inside the client's own answer. With an unchanged store the same
                // client is used again; with a new one client() puts off deleting the old. The
                // refresh is reported only after the last page.
                self->loadMoreNotesOffsetNotebook(filter, unsigned(next), notebook);
            } else {
                self->reportDidRefresh();
            }
        });
}

void VFKEvernoteDataSource::loadResources()
{
    // The pair is used unchecked: the refresh calls this only after notePair() has found one, and
    // a direct caller must make sure of the same.
    const auto pair = notePair(remoteFileObject()->remoteDataObject());
    const platform::EvernoteNote note = pair->note();
    for (const platform::EvernoteResource &resource : note.resources.value_or(QList<platform::EvernoteResource>())) {
        // The file name becomes the item's path, so a resource without one cannot be shown.
        if (!resource.fileName)
            continue;
        auto resourcePair = std::make_shared<VFKEvernoteResourcePair>();
        resourcePair->setResource(resource);
        resourcePair->setNoteStore(pair->noteStore());
        auto item = VFKFileObject::initWithRemotePath(slashEncodedForString(*resource.fileName), false);
        item->setRemoteDataObject(QVariant::fromValue(resourcePair));
        addDirectoryItem(item);
    }
    reportDidRefresh();
}

bool VFKEvernoteDataSource::currentFolderIsExportable() const
{
    const QVariant object = remoteFileObject() ? remoteFileObject()->remoteDataObject() : QVariant();
    // The root, which has no data object, takes no documents: a note needs a notebook to go into.
    return isNotebook(object) || notePair(object);
}

QString VFKEvernoteDataSource::currentFolderExportTitle() const
{
    const QVariant object = remoteFileObject() ? remoteFileObject()->remoteDataObject() : QVariant();
    if (isNotebook(object))
        return VFKLocalizedString(QStringLiteral("VFKEvernoteNoteExport"), QStringLiteral("Export New Note"));
    // A note without a matching resource can still take the document, but gets the empty title
    // below.
    if (notePair(object) && containsResource())
        return VFKLocalizedString(QStringLiteral("VFKEvernoteReplace"), QStringLiteral("Replace"));
    return QString();
}

bool VFKEvernoteDataSource::containsResource() const
{
    const auto pair = notePair(remoteFileObject() ? remoteFileObject()->remoteDataObject() : QVariant());
    if (!pair)
        return false;
    const auto resources = pair->note().resources.value_or(QList<platform::EvernoteResource>());
    for (const auto &file : filesToExport()) {
        for (const platform::EvernoteResource &resource : resources) {
            // The names are compared exactly, with case, as the export does when it looks for the
            // resource to replace: "Scan.pdf" does not match "scan.pdf". One match among all the
            // files is enough.
            if (resource.fileName && file && file->fileName() == *resource.fileName)
                return true;
        }
    }
    return false;
}
