/*
 * Sends Evernote note store calls and turns their replies into records or errors. Each public
 * method supplies a function that writes the request, one that reads the reply and one that
 * answers the caller; call runs them around a single HTTP POST. The Thrift encoding comes from a
 * codec in a separately loaded module, without which requests fail with the reason for its
 * absence. The reader fills a shared holder that the answering function empties to the caller, on
 * success only. Retries go through call again, so session, host and token are checked anew each
 * time.
 */
#include "Platform/Services/Evernote/EvernoteNoteStore.h"

#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Services/Evernote/EvernoteSession.h"
#include "Platform/Services/Evernote/EvernoteThriftCodec.h"
#include "Platform/Services/Network/HttpClient.h"

#include <QMetaObject>
#include <QTimer>

#include <mutex>

namespace platform {

namespace {

// The module is looked for once: one that is missing stays missing for the life of the process.
QsEvernoteCodecEntryPoint codecEntryPoint(QString *failure)
{
    // Clients may be made on several threads; call_once lets one of them load the module while the
    // others wait, after which entry and reasons are only read.
    static std::once_flag once;
    static QsEvernoteCodecEntryPoint entry = nullptr;
    static QString reasons;
    std::call_once(once, [] {
        entry = reinterpret_cast<QsEvernoteCodecEntryPoint>(loadModuleEntryPoint(
            QStringLiteral("platform_services_evernote"), QS_EVERNOTE_CODEC_ENTRY_POINT, &reasons));
    });
    *failure = reasons;
    return entry;
}

// Maps a fault to the error the caller sees. User and system faults keep the service's own code, a
// missing object becomes 404, and an unreadable reply gets kUnknown. No fault gives a null Error,
// which the public methods take as success.
Error faultError(const EvernoteFault &fault)
{
    switch (fault.kind) {
    case EvernoteFault::User:
        return Error(EvernoteSession::kErrorDomain, fault.errorCode,
            QStringLiteral("Evernote refused the request (error %1) %2").arg(fault.errorCode).arg(fault.message));
    case EvernoteFault::System:
        return Error(EvernoteSession::kErrorDomain, fault.errorCode,
            QStringLiteral("Evernote failed (error %1) %2").arg(fault.errorCode).arg(fault.message));
    case EvernoteFault::NotFound:
        return Error(EvernoteSession::kErrorDomain, 404, QStringLiteral("Evernote has no %1").arg(fault.message));
    case EvernoteFault::Protocol:
        return Error(EvernoteSession::kErrorDomain, HttpClient::kUnknown,
            QStringLiteral("Evernote's answer could not be read: %1").arg(fault.message));
    case EvernoteFault::None:
        break;
    }
    return Error();
}

} // namespace

EvernoteNoteStoreClient::EvernoteNoteStoreClient(std::shared_ptr<EvernoteNoteStore> noteStore)
    : m_noteStore(std::move(noteStore))
{
    // Each client owns a codec of its own. Without an entry point m_codec stays null, and call
    // reports m_codecFailure instead of dereferencing it.
    if (const QsEvernoteCodecEntryPoint entry = codecEntryPoint(&m_codecFailure))
        m_codec.reset(entry());
}

// Defined here because the header only forward-declares the codec and HttpClient, and unique_ptr
// needs the complete types to delete them.
EvernoteNoteStoreClient::~EvernoteNoteStoreClient() = default;

// Checks that fail before sending answer through failLater; after sending, done is called from the
// response handler, unless another attempt has been scheduled. attempt counts from 1 and grows by
// one with each retry.
void EvernoteNoteStoreClient::call(Write write, Read read, std::function<void(const Error &)> done, int attempt)
{
    // Queued so that done does not run before call has returned to its caller. Being tied to
    // m_context, the answer is dropped if the client is destroyed first.
    const auto failLater = [this, done](const Error &error) {
        QMetaObject::invokeMethod(
            &m_context, [done, error] { done(error); }, Qt::QueuedConnection);
    };
    if (!m_codec) {
        failLater(Error(EvernoteSession::kErrorDomain, HttpClient::kUnknown,
            QStringLiteral("Evernote is not available: %1").arg(m_codecFailure)));
        return;
    }
    // A missing note store, a missing session and a signed-out one all end as no credentials, so
    // past the next check m_noteStore and session can be dereferenced.
    const std::shared_ptr<EvernoteSession> session = m_noteStore ? m_noteStore->session() : nullptr;
    const auto credentials = session && session->isAuthenticated() ? session->credentials() : std::nullopt;
    if (!credentials) {
        failLater(Error(
            EvernoteSession::kErrorDomain, EvernoteSession::kInvalidAuth, QStringLiteral("Not signed in to Evernote")));
        return;
    }
    // The token travels only to the service's own host.
    if (!session->isServiceHost(m_noteStore->url())) {
        failLater(Error(EvernoteSession::kErrorDomain, EvernoteSession::kInvalidAuth,
            QStringLiteral("The note store is not the service's own")));
        return;
    }
    // Kept for the response handler, so that tokenRefused names the token this request carried
    // even if the session has since taken another.
    const QString token = credentials->token;
    HttpClient::Request request;
    request.url = m_noteStore->url();
    request.method = "POST";
    // Written afresh on every attempt, so a retry carries the token that is current after the
    // wait.
    request.body = write(*m_codec, token);
    request.headers = {{"Content-Type", "application/x-thrift"}, {"Accept", "application/x-thrift"}};
    request.maxReplyBytes = EvernoteThriftCodec::kMaxMessageBytes;
    request.transferTimeoutMs = HttpClient::kServiceTransferTimeoutMs;
    // The host was checked for this URL only; a followed redirect could carry the body, with the
    // token in it, elsewhere.
    request.followRedirects = false;
    request.extraCaCertificates = session->extraCaCertificates();
    // An empty body is how a failed write shows itself; nothing is sent then.
    if (request.body.isEmpty()) {
        failLater(Error(EvernoteSession::kErrorDomain, HttpClient::kUnknown,
            QStringLiteral("The request to Evernote could not be written")));
        return;
    }
    if (!m_http)
        m_http = std::make_unique<HttpClient>();
    m_http->send(request, [this, write, read, done, attempt, session, token](const HttpClient::Response &response) {
        // Answers true when another attempt is scheduled, and the handler must then return without
        // calling done, or the caller would be answered twice. With a limit of three, attempts 1
        // and 2 may retry and attempt 3 may not. A wait of 5 seconds becomes a 5000 ms timer,
        // which dies with m_context.
        const auto retryAfter = [&](std::optional<int> wait) {
            if (attempt >= HttpClient::kServiceTries || !wait)
                return false;
            QTimer::singleShot(
                *wait * 1000, &m_context, [this, write, read, done, attempt] { call(write, read, done, attempt + 1); });
            return true;
        };
        if (response.status == 429 && retryAfter(response.retryAfterSeconds()))
            return;
        // Comes before the general error check, which would report the status but leave the
        // refused token with the session.
        if (response.status == 401) {
            session->tokenRefused(token);
            done(Error(EvernoteSession::kErrorDomain, EvernoteSession::kAuthExpired,
                QStringLiteral("The Evernote sign-in has expired")));
            return;
        }
        if (!response.error.isEmpty() || response.tooLarge) {
            // The HTTP status is preferred, then the network error; kUnknown replaces a zero, so
            // that a failure does not carry code 0.
            const qint64 code = response.status ? response.status : response.networkErrorCode;
            done(Error(EvernoteSession::kErrorDomain, code ? code : HttpClient::kUnknown,
                response.tooLarge ? QStringLiteral("Evernote's answer was too large") : response.error));
            return;
        }
        const EvernoteFault fault = read(*m_codec, response.body);
        // The service can also report its rate limit inside a readable reply. A wait above the
        // maximum is reported rather than sat out, and a negative one counts as 0, which retries
        // on a coming turn of the event loop.
        if (fault.kind == EvernoteFault::System && fault.errorCode == EvernoteSession::kRateLimitReached
            && fault.rateLimitDuration <= HttpClient::kMaxRetryWaitSeconds
            && retryAfter(std::max(fault.rateLimitDuration, 0)))
            return;
        // The token is given up, yet the fault still goes on to the caller below.
        if (fault.kind == EvernoteFault::User
            && (fault.errorCode == EvernoteSession::kAuthExpired || fault.errorCode == EvernoteSession::kInvalidAuth))
            session->tokenRefused(token);
        done(faultError(fault));
    });
}

void EvernoteNoteStoreClient::listNotebooks(NotebooksAnswer answer)
{
    // Shared because the reader and the answering function are separate, and copied again for a
    // retry; all copies must see the same list.
    auto notebooks = std::make_shared<QList<EvernoteNotebook>>();
    call([](EvernoteThriftCodec &codec, const QString &token) { return codec.listNotebooks(token); },
        [notebooks](EvernoteThriftCodec &codec, const QByteArray &reply) {
            // A retry reads into the same list, so what an earlier attempt left is dropped first.
            notebooks->clear();
            return codec.readNotebooks(reply, *notebooks);
        },
        [notebooks, answer](
            const Error &error) { answer(error.isNull() ? *notebooks : QList<EvernoteNotebook>(), error); });
}

void EvernoteNoteStoreClient::findNotes(
    const EvernoteNoteFilter &filter, int offset, int maxNotes, NoteListAnswer answer)
{
    auto list = std::make_shared<EvernoteNoteList>();
    // Captured by value, since the request may be written again long after the caller's filter is
    // gone. One call fetches one page: offset 50 with maxNotes 25 asks for at most 25 notes from
    // index 50.
    call([filter, offset, maxNotes](EvernoteThriftCodec &codec,
             const QString &token) { return codec.findNotes(token, filter, offset, maxNotes); },
        [list](EvernoteThriftCodec &codec, const QByteArray &reply) {
            *list = EvernoteNoteList();
            return codec.readNoteList(reply, *list);
        },
        [list, answer](const Error &error) { answer(error.isNull() ? *list : EvernoteNoteList(), error); });
}

void EvernoteNoteStoreClient::getNote(const QString &guid, bool withContent, bool withResourcesData,
    bool withResourcesRecognition, bool withResourcesAlternateData, NoteAnswer answer)
{
    auto note = std::make_shared<EvernoteNote>();
    // The [=] copies guid itself, not the reference, so it is still valid when a retry writes the
    // request again.
    call(
        [=](EvernoteThriftCodec &codec, const QString &token) {
            return codec.getNote(
                token, guid, withContent, withResourcesData, withResourcesRecognition, withResourcesAlternateData);
        },
        [note](EvernoteThriftCodec &codec, const QByteArray &reply) { return codec.readNote(reply, "getNote", *note); },
        [note, answer](const Error &error) { answer(error.isNull() ? *note : EvernoteNote(), error); });
}

void EvernoteNoteStoreClient::createNote(const EvernoteNote &note, NoteAnswer answer)
{
    auto made = std::make_shared<EvernoteNote>();
    // Only a busy answer sends the note again. A timeout or lost connection is reported instead,
    // as the service may already have made the note.
    call([note](EvernoteThriftCodec &codec, const QString &token) { return codec.createNote(token, note); },
        [made](
            EvernoteThriftCodec &codec, const QByteArray &reply) { return codec.readNote(reply, "createNote", *made); },
        [made, answer](const Error &error) { answer(error.isNull() ? *made : EvernoteNote(), error); });
}

void EvernoteNoteStoreClient::updateNote(const EvernoteNote &note, NoteAnswer answer)
{
    auto updated = std::make_shared<EvernoteNote>();
    call([note](EvernoteThriftCodec &codec, const QString &token) { return codec.updateNote(token, note); },
        [updated](EvernoteThriftCodec &codec, const QByteArray &reply) {
            // readNote serves several calls, so it is told which call's reply to read; the name
            // must match the one written.
            return codec.readNote(reply, "updateNote", *updated);
        },
        [updated, answer](const Error &error) { answer(error.isNull() ? *updated : EvernoteNote(), error); });
}

void EvernoteNoteStoreClient::getResource(const QString &guid, bool withData, bool withRecognition, bool withAttributes,
    bool withAlternateData, ResourceAnswer answer)
{
    auto resource = std::make_shared<EvernoteResource>();
    call(
        [=](EvernoteThriftCodec &codec, const QString &token) {
            // The flags go to the codec in this order; all are bools, so the compiler would not
            // notice two swapped.
            return codec.getResource(token, guid, withData, withRecognition, withAttributes, withAlternateData);
        },
        [resource](
            EvernoteThriftCodec &codec, const QByteArray &reply) { return codec.readResource(reply, *resource); },
        [resource, answer](const Error &error) { answer(error.isNull() ? *resource : EvernoteResource(), error); });
}

} // namespace platform
