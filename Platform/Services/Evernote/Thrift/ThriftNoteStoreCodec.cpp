// The Evernote module: NoteStore calls written and replies read with libthrift's binary protocol, on the code that
// thrift-compiler generates from NoteStore.thrift. The bytes travel in the program's HTTP requests.

#include "Platform/Services/Evernote/EvernoteThriftCodec.h"

#include "NoteStore.h"

#include <thrift/TApplicationException.h>
#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>

namespace {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
namespace edam = evernote::edam;

// The limits for each buffer of this module: a message or frame of at most 16 * 1024 * 1024 =
// 16777216 bytes, which fits the int that TConfiguration takes, and the library's own depth of
// nesting.
std::shared_ptr<TConfiguration> bounded()
{
    return std::make_shared<TConfiguration>(int(platform::EvernoteThriftCodec::kMaxMessageBytes),
        int(platform::EvernoteThriftCodec::kMaxMessageBytes), int(TConfiguration::DEFAULT_RECURSION_DEPTH));
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// For Thrift's binary fields, which are std::string in C++ just as text is. The length is passed
// along because an MD5 or a file body may hold zero bytes, and a trip through QString would change
// bytes that are not UTF-8.
std::string bytes(const QByteArray &data)
{
    return std::string(data.constData(), size_t(data.size()));
}

QByteArray fromBytes(const std::string &data)
{
    return QByteArray(data.data(), qsizetype(data.size()));
}

// Writes the bare struct without a message header, so the result can be read back by deserialize()
// but is not a call that could be sent. Throws what libthrift throws; the callers run inside the
// try blocks of write() and readReply().
template<class Record> QByteArray serialize(const Record &record)
{
    auto buffer = std::make_shared<TMemoryBuffer>(bounded());
    TBinaryProtocol protocol(buffer);
    record.write(&protocol);
    return fromBytes(buffer->getBufferAsString());
}

// A record's own encoding, read back; a default record when there is none.
template<class Record> Record deserialize(const QByteArray &wire)
{
    Record record;
    if (wire.isEmpty())
        return record;
    // OBSERVE reads straight from the caller's bytes without copying or changing them, which is
    // why the const can be cast away and why `wire` has to outlive the buffer.
    auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(const_cast<char *>(wire.constData())),
        uint32_t(wire.size()), TMemoryBuffer::OBSERVE, bounded());
    TBinaryProtocol protocol(buffer);
    record.read(&protocol);
    return record;
}

// Optional fields are taken only where __isset marks them, so that a field the service left out
// stays distinct from one it sent empty. For nested fields both levels have to be set: the struct
// in the resource and the field in the struct.
platform::EvernoteResource fromThrift(const edam::Resource &resource)
{
    platform::EvernoteResource result;
    result.guid = fromUtf8(resource.guid);
    result.noteGuid = fromUtf8(resource.noteGuid);
    if (resource.__isset.mime)
        result.mime = fromUtf8(resource.mime);
    if (resource.__isset.data && resource.data.__isset.body)
        result.body = fromBytes(resource.data.body);
    if (resource.__isset.data && resource.data.__isset.bodyHash)
        result.bodyHash = fromBytes(resource.data.bodyHash);
    if (resource.__isset.attributes && resource.attributes.__isset.fileName)
        result.fileName = fromUtf8(resource.attributes.fileName);
    // What goes back is the record as listed: the body, which a listing never holds, stays here.
    edam::Resource kept = resource;
    // Works on the copy, so result.body above keeps its bytes. The size and the hash stay in
    // `wire`; when the resource had no data at all, clearing the mark inside it changes nothing
    // that is written.
    kept.data.__isset.body = false;
    kept.data.body.clear();
    result.wire = serialize(kept);
    return result;
}

// Starts from the kept encoding and lays the set fields over it. A resource whose only change is
// its file name thus goes out with the mime type, hash and attributes it came with. An empty guid
// or noteGuid leaves the kept one in place.
edam::Resource toThrift(const platform::EvernoteResource &resource)
{
    edam::Resource result = deserialize<edam::Resource>(resource.wire);
    if (!resource.guid.isEmpty())
        result.__set_guid(utf8(resource.guid));
    if (!resource.noteGuid.isEmpty())
        result.__set_noteGuid(utf8(resource.noteGuid));
    if (resource.mime)
        result.__set_mime(utf8(*resource.mime));
    if (resource.body) {
        // The size is set with the body, so a replaced body never goes out with the kept record's
        // old size. The setters mark only the fields inside `data`; `data` itself is optional and
        // would not be written without its own mark.
        result.data.__set_body(bytes(*resource.body));
        result.data.__set_size(int32_t(resource.body->size()));
        result.__isset.data = true;
    }
    if (resource.bodyHash) {
        result.data.__set_bodyHash(bytes(*resource.bodyHash));
        result.__isset.data = true;
    }
    if (resource.fileName) {
        // As with `data`, the setter marks the name inside the attributes, and the attributes need
        // their own mark to be written.
        result.attributes.__set_fileName(utf8(*resource.fileName));
        result.__isset.attributes = true;
    }
    return result;
}

// The counterpart of toThrift() for notes. Content that was not asked for stays unset instead of
// empty, so sending the note back does not send an empty text in its place.
platform::EvernoteNote fromThrift(const edam::Note &note)
{
    platform::EvernoteNote result;
    result.guid = fromUtf8(note.guid);
    result.title = fromUtf8(note.title);
    if (note.__isset.content)
        result.content = fromUtf8(note.content);
    result.notebookGuid = fromUtf8(note.notebookGuid);
    if (note.__isset.updated)
        result.updated = note.updated;
    if (note.__isset.attributes && note.attributes.__isset.sourceApplication)
        result.sourceApplication = fromUtf8(note.attributes.sourceApplication);
    // A list that was sent but is empty gives an empty list, while a missing one stays unset;
    // toThrift() treats the two differently.
    if (note.__isset.resources) {
        QList<platform::EvernoteResource> resources;
        for (const edam::Resource &resource : note.resources)
            resources << fromThrift(resource);
        result.resources = resources;
    }
    // Here the note is kept whole, with its content and any resource bodies the reply held; only
    // the separate resource records drop their bodies.
    result.wire = serialize(note);
    return result;
}

edam::Note toThrift(const platform::EvernoteNote &note)
{
    edam::Note result = deserialize<edam::Note>(note.wire);
    if (!note.guid.isEmpty())
        result.__set_guid(utf8(note.guid));
    // The title is laid over in every case, even when empty, unlike the guids, where empty means
    // keep. A caller that builds a note from a guid and `wire` alone would blank the title.
    result.__set_title(utf8(note.title));
    if (note.content)
        result.__set_content(utf8(*note.content));
    if (!note.notebookGuid.isEmpty())
        result.__set_notebookGuid(utf8(note.notebookGuid));
    if (note.updated)
        result.__set_updated(*note.updated);
    if (note.sourceApplication) {
        result.attributes.__set_sourceApplication(utf8(*note.sourceApplication));
        result.__isset.attributes = true;
    }
    // A set list replaces the kept one as a whole: leaving a resource out of it takes it out of
    // the note sent, and an empty list sends none. An unset list leaves the resources in `wire`
    // untouched.
    if (note.resources) {
        std::vector<edam::Resource> resources;
        for (const platform::EvernoteResource &resource : *note.resources)
            resources.push_back(toThrift(resource));
        result.__set_resources(resources);
    }
    return result;
}

// A client on two memory buffers: calls are written into one, replies read from the other.
class Exchange
{
public:
    // Used in one direction at a time: without a reply to write a call, with one to read its
    // answer. The client takes its input protocol first and its output second.
    explicit Exchange(const QByteArray &reply = {})
        : m_out(std::make_shared<TMemoryBuffer>(bounded()))
        , m_in(std::make_shared<TMemoryBuffer>(bounded()))
        , m_client(std::make_shared<TBinaryProtocol>(m_in), std::make_shared<TBinaryProtocol>(m_out))
    {
        // The reply is observed, not copied, so it has to outlive the Exchange. An empty reply
        // leaves the buffer empty, and the first read then throws, which readReply() turns into a
        // Protocol fault.
        if (!reply.isEmpty())
            m_in->resetBuffer(reinterpret_cast<uint8_t *>(const_cast<char *>(reply.constData())),
                uint32_t(reply.size()), TMemoryBuffer::OBSERVE);
    }
    edam::NoteStoreClient &client() { return m_client; }
    QByteArray written() { return fromBytes(m_out->getBufferAsString()); }

private:
    // Declared before the client, whose construction uses both buffers.
    std::shared_ptr<TMemoryBuffer> m_out;
    std::shared_ptr<TMemoryBuffer> m_in;
    edam::NoteStoreClient m_client;
};

// Runs one generated recv_ function on the reply and turns whatever it throws into a fault; a null
// fault means that `read` ran to its end. The specific exceptions are caught before
// std::exception, their common base, which would otherwise hide their error codes.
template<class Read> platform::EvernoteFault readReply(const QByteArray &reply, Read read)
{
    platform::EvernoteFault fault;
    // Checked before the size is narrowed to the buffer's 32-bit length.
    if (reply.size() > platform::EvernoteThriftCodec::kMaxMessageBytes) {
        fault.kind = platform::EvernoteFault::Protocol;
        fault.message = QStringLiteral("The answer is larger than a message may be");
        return fault;
    }
    try {
        Exchange exchange(reply);
        read(exchange.client());
    } catch (const edam::EDAMUserException &error) {
        fault.kind = platform::EvernoteFault::User;
        fault.errorCode = error.errorCode;
        fault.message = fromUtf8(error.parameter);
    } catch (const edam::EDAMSystemException &error) {
        fault.kind = platform::EvernoteFault::System;
        fault.errorCode = error.errorCode;
        fault.message = fromUtf8(error.message);
        // The wait is optional in the exception, so 0 stands for no wait given.
        fault.rateLimitDuration = error.__isset.rateLimitDuration ? error.rateLimitDuration : 0;
    } catch (const edam::EDAMNotFoundException &error) {
        fault.kind = platform::EvernoteFault::NotFound;
        fault.message = fromUtf8(error.identifier);
    } catch (const std::exception &error) {
        // Broken or cut-off bytes end here, and so does libthrift's own TApplicationException,
        // such as the answer to a method the server does not know.
        fault.kind = platform::EvernoteFault::Protocol;
        fault.message = QString::fromLocal8Bit(error.what());
    }
    return fault;
}

// Uses the two halves of each generated call apart: send_ writes the request into memory, and
// recv_ later reads an answer that was fetched elsewhere. No state is kept between calls, since
// each one builds its own Exchange.
class ThriftNoteStoreCodec final : public platform::EvernoteThriftCodec
{
public:
    QByteArray listNotebooks(const QString &token) override
    {
        return write([&](edam::NoteStoreClient &client) { client.send_listNotebooks(utf8(token)); });
    }
    QByteArray findNotes(
        const QString &token, const platform::EvernoteNoteFilter &filter, int offset, int maxNotes) override
    {
        edam::NoteFilter thriftFilter;
        thriftFilter.__set_order(filter.order);
        thriftFilter.__set_ascending(filter.ascending);
        // An empty guid is left unset, so the search is not tied to a notebook; setting it would
        // send an empty guid as the condition.
        if (!filter.notebookGuid.isEmpty())
            thriftFilter.__set_notebookGuid(utf8(filter.notebookGuid));
        return write(
            [&](edam::NoteStoreClient &client) { client.send_findNotes(utf8(token), thriftFilter, offset, maxNotes); });
    }
    QByteArray getNote(const QString &token, const QString &guid, bool withContent, bool withResourcesData,
        bool withResourcesRecognition, bool withResourcesAlternateData) override
    {
        return write([&](edam::NoteStoreClient &client) {
            client.send_getNote(utf8(token), utf8(guid), withContent, withResourcesData, withResourcesRecognition,
                withResourcesAlternateData);
        });
    }
    QByteArray createNote(const QString &token, const platform::EvernoteNote &note) override
    {
        return write([&](edam::NoteStoreClient &client) { client.send_createNote(utf8(token), toThrift(note)); });
    }
    QByteArray updateNote(const QString &token, const platform::EvernoteNote &note) override
    {
        // toThrift() runs inside the lambda, and so inside the try of write(): a `wire` that
        // cannot be decoded gives an empty request instead of an exception.
        return write([&](edam::NoteStoreClient &client) { client.send_updateNote(utf8(token), toThrift(note)); });
    }
    QByteArray getResource(const QString &token, const QString &guid, bool withData, bool withRecognition,
        bool withAttributes, bool withAlternateData) override
    {
        return write([&](edam::NoteStoreClient &client) {
            client.send_getResource(
                utf8(token), utf8(guid), withData, withRecognition, withAttributes, withAlternateData);
        });
    }

    platform::EvernoteFault readNotebooks(
        const QByteArray &reply, QList<platform::EvernoteNotebook> &notebooks) override
    {
        return readReply(reply, [&](edam::NoteStoreClient &client) {
            std::vector<edam::Notebook> result;
            // Throws on a fault before anything is appended, so `notebooks` is then as the caller
            // passed it.
            client.recv_listNotebooks(result);
            for (const edam::Notebook &notebook : result)
                notebooks << platform::EvernoteNotebook {fromUtf8(notebook.guid), fromUtf8(notebook.name)};
        });
    }
    platform::EvernoteFault readNoteList(const QByteArray &reply, platform::EvernoteNoteList &list) override
    {
        return readReply(reply, [&](edam::NoteStoreClient &client) {
            edam::NoteList result;
            client.recv_findNotes(result);
            // The index and total are overwritten but the notes are appended, so a list used for
            // several pages gathers their notes and holds the position of the last page.
            list.startIndex = result.startIndex;
            list.totalNotes = result.totalNotes;
            for (const edam::Note &note : result.notes)
                list.notes << fromThrift(note);
        });
    }
    platform::EvernoteFault readNote(const QByteArray &reply, const char *call, platform::EvernoteNote &note) override
    {
        return readReply(reply, [&](edam::NoteStoreClient &client) {
            edam::Note result;
            // Each recv_ function expects its own method's name in the reply, so the reader has to
            // match the call that was sent. Any name other than these two is read as createNote.
            if (qstrcmp(call, "updateNote") == 0)
                client.recv_updateNote(result);
            else if (qstrcmp(call, "getNote") == 0)
                client.recv_getNote(result);
            else
                client.recv_createNote(result);
            note = fromThrift(result);
        });
    }
    platform::EvernoteFault readResource(const QByteArray &reply, platform::EvernoteResource &resource) override
    {
        return readReply(reply, [&](edam::NoteStoreClient &client) {
            edam::Resource result;
            client.recv_getResource(result);
            resource = fromThrift(result);
            if (result.__isset.data && result.data.__isset.body)
                resource.body = fromBytes(result.data.body);
        });
    }

private:
    // An empty result means that the call could not be encoded; a written call is never empty, as
    // it holds at least the message header.
    template<class Send> QByteArray write(Send send)
    {
        try {
            Exchange exchange;
            send(exchange.client());
            return exchange.written();
        } catch (const std::exception &) {
            return QByteArray();
        }
    }
};

} // namespace

// Looked up by its plain name, hence extern "C" and the default visibility; the name has to stay
// equal to QS_EVERNOTE_CODEC_ENTRY_POINT. Each call makes a new codec that belongs to the caller.
extern "C" __attribute__((visibility("default"))) platform::EvernoteThriftCodec *qsEvernoteCodecCreate()
{
    return new ThriftNoteStoreCodec;
}
