#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Services/Evernote/EvernoteRecords.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

class EvernoteSession;
class EvernoteThriftCodec;
class HttpClient;

// A note store of the signed-in user: where it answers, and the session whose token it takes. Shared by listings
// and transfers on any thread; requests go through an EvernoteNoteStoreClient made on the thread that waits.
class EvernoteNoteStore
{
public:
    EvernoteNoteStore(std::shared_ptr<EvernoteSession> session, QUrl url)
        : m_session(std::move(session))
        , m_url(std::move(url))
    { }
    const std::shared_ptr<EvernoteSession> &session() const { return m_session; }
    const QUrl &url() const { return m_url; }

private:
    std::shared_ptr<EvernoteSession> m_session;
    QUrl m_url;
};

// NoteStore calls as Thrift messages in HTTP POSTs. Used on the thread it was made on, whose event loop delivers
// every answer once. A busy answer (429, or the service's rate limit) is tried again after the wait it asks for,
// three tries at most; an expired or refused token is forgotten by the session. Errors carry EDAM error codes in
// EvernoteSession::kErrorDomain, the HTTP status, or a URL error code when no answer came.
class EvernoteNoteStoreClient
{
public:
    using NotebooksAnswer = std::function<void(const QList<EvernoteNotebook> &, const Error &)>;
    using NoteListAnswer = std::function<void(const EvernoteNoteList &, const Error &)>;
    using NoteAnswer = std::function<void(const EvernoteNote &, const Error &)>;
    using ResourceAnswer = std::function<void(const EvernoteResource &, const Error &)>;

    explicit EvernoteNoteStoreClient(std::shared_ptr<EvernoteNoteStore> noteStore);
    ~EvernoteNoteStoreClient();

    void listNotebooks(NotebooksAnswer answer);
    void findNotes(const EvernoteNoteFilter &filter, int offset, int maxNotes, NoteListAnswer answer);
    void getNote(const QString &guid, bool withContent, bool withResourcesData, bool withResourcesRecognition,
        bool withResourcesAlternateData, NoteAnswer answer);
    void createNote(const EvernoteNote &note, NoteAnswer answer);
    void updateNote(const EvernoteNote &note, NoteAnswer answer);
    void getResource(const QString &guid, bool withData, bool withRecognition, bool withAttributes,
        bool withAlternateData, ResourceAnswer answer);

private:
    // Writes the call with the token; reads the reply into the answer, answering the fault it found.
    using Write = std::function<QByteArray(EvernoteThriftCodec &, const QString &token)>;
    using Read = std::function<EvernoteFault(EvernoteThriftCodec &, const QByteArray &reply)>;
    void call(Write write, Read read, std::function<void(const Error &)> done, int attempt = 1);

    std::shared_ptr<EvernoteNoteStore> m_noteStore;
    std::unique_ptr<EvernoteThriftCodec> m_codec;
    QString m_codecFailure;
    std::unique_ptr<HttpClient> m_http;
    QObject m_context;
};

} // namespace platform
