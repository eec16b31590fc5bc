#pragma once

#include "Platform/Services/Evernote/EvernoteRecords.h"

namespace platform {

// The NoteStore's calls in the Thrift binary protocol, made and read by the Evernote module (libthrift and the code
// generated from our IDL), which the first call loads. Messages are whole HTTP bodies; a reply larger than
// kMaxMessageBytes is refused before it is read. Any thread; nothing thrown crosses it.
class EvernoteThriftCodec
{
public:
    static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;

    // Inline, so that the module needs nothing of the program that loads it.
    virtual ~EvernoteThriftCodec() = default;

    virtual QByteArray listNotebooks(const QString &token) = 0;
    virtual QByteArray findNotes(const QString &token, const EvernoteNoteFilter &filter, int offset, int maxNotes) = 0;
    virtual QByteArray getNote(const QString &token, const QString &guid, bool withContent, bool withResourcesData,
        bool withResourcesRecognition, bool withResourcesAlternateData)
        = 0;
    virtual QByteArray createNote(const QString &token, const EvernoteNote &note) = 0;
    virtual QByteArray updateNote(const QString &token, const EvernoteNote &note) = 0;
    virtual QByteArray getResource(const QString &token, const QString &guid, bool withData, bool withRecognition,
        bool withAttributes, bool withAlternateData)
        = 0;

    virtual EvernoteFault readNotebooks(const QByteArray &reply, QList<EvernoteNotebook> &notebooks) = 0;
    virtual EvernoteFault readNoteList(const QByteArray &reply, EvernoteNoteList &list) = 0;
    // getNote, createNote and updateNote.
    virtual EvernoteFault readNote(const QByteArray &reply, const char *call, EvernoteNote &note) = 0;
    virtual EvernoteFault readResource(const QByteArray &reply, EvernoteResource &resource) = 0;
};

} // namespace platform

using QsEvernoteCodecEntryPoint = platform::EvernoteThriftCodec *(*)();
#define QS_EVERNOTE_CODEC_ENTRY_POINT "qsEvernoteCodecCreate"
