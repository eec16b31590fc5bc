#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

namespace platform {

// One Dropbox entry as the client reports it: a file, a folder (with its listing when one was asked for) or a
// deleted entry.
struct DropboxMetadata
{
    // Dropbox's display path ("/Apps/Notes/a.txt"); "/" for the root.
    QString path;
    QString filename;
    bool isDirectory = false;
    bool isDeleted = false;
    QString rev;
    qint64 totalBytes = 0;
    QDateTime lastModifiedDate;
    // For a folder listing: the cursor to ask again with; the listing is unchanged while it brings nothing.
    QString hash;
    QList<DropboxMetadata> contents;

    // An entry of the API's JSON ("file", "folder" or "deleted"); a deleted entry counts as a deleted folder,
    // since the API does not say which it was.
    static DropboxMetadata fromJson(const QJsonObject &entry);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::DropboxMetadata)
