#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace platform {

// Records of Evernote's NoteStore as the kit reads and changes them. A record that came from the service keeps its
// Thrift encoding (`wire`): a note or resource sent back is that record with the fields here laid over it, so fields
// the kit does not read go back as they came.

struct EvernoteNotebook
{
    QString guid;
    QString name;
};

struct EvernoteResource
{
    QString guid;
    QString noteGuid;
    std::optional<QString> mime;
    // Data: body and its MD5 (16 bytes). Left out when neither is set.
    std::optional<QByteArray> body;
    std::optional<QByteArray> bodyHash;
    // Attributes: the file name.
    std::optional<QString> fileName;
    QByteArray wire;
};

struct EvernoteNote
{
    QString guid;
    QString title;
    std::optional<QString> content;
    QString notebookGuid;
    std::optional<qint64> updated;
    // Attributes: the application that made the note.
    std::optional<QString> sourceApplication;
    std::optional<QList<EvernoteResource>> resources;
    QByteArray wire;
};

struct EvernoteNoteFilter
{
    // NoteSortOrder: 5 sorts by title.
    int order = 0;
    bool ascending = false;
    QString notebookGuid;
};

struct EvernoteNoteList
{
    int startIndex = 0;
    int totalNotes = 0;
    QList<EvernoteNote> notes;
};

// What the service or the wire answered instead of a result.
struct EvernoteFault
{
    enum Kind { None, User, System, NotFound, Protocol };
    Kind kind = None;
    // EDAMErrorCode for User and System.
    int errorCode = 0;
    QString message;
    // System: the seconds a RATE_LIMIT_REACHED asks to wait.
    int rateLimitDuration = 0;
    bool isNull() const { return kind == None; }
};

} // namespace platform

Q_DECLARE_METATYPE(platform::EvernoteNotebook)
