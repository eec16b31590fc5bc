#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace platform {

// A file resource of the Drive API (v2), the fields the kit reads.
struct GoogleDriveFile
{
    QString identifier;
    QString title;
    QString mimeType;
    QString downloadUrl;
    // -1: not given (a Google document has none).
    qint64 fileSize = -1;
    // MIME type to address.
    QHash<QString, QString> exportLinks;
    bool trashed = false;
    QStringList parents;
    QStringList ownerNames;

    static GoogleDriveFile fromJson(const QJsonObject &object);
    // What an insert or update sends: title, MIME type and parents.
    QJsonObject uploadJson() const;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::GoogleDriveFile)
