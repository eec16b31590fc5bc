/*
 * Maps one JSON entry of the Dropbox API onto the struct, leaving hash and contents empty for the
 * caller to fill. Missing fields become empty strings, a size of 0 or an invalid date instead of
 * an error.
 */
#include "Platform/Services/Dropbox/DropboxMetadata.h"

namespace platform {

DropboxMetadata DropboxMetadata::fromJson(const QJsonObject &entry)
{
    DropboxMetadata metadata;
    const QString tag = entry.value(QStringLiteral(".tag")).toString();
    metadata.path = entry.value(QStringLiteral("path_display")).toString();
    // The lower-case path serves only when no display path came.
    if (metadata.path.isEmpty())
        metadata.path = entry.value(QStringLiteral("path_lower")).toString();
    metadata.filename = entry.value(QStringLiteral("name")).toString();
    metadata.isDeleted = tag == QLatin1String("deleted");
    metadata.isDirectory = tag == QLatin1String("folder") || metadata.isDeleted;
    metadata.rev = entry.value(QStringLiteral("rev")).toString();
    metadata.totalBytes = entry.value(QStringLiteral("size")).toInteger();
    metadata.lastModifiedDate
        = QDateTime::fromString(entry.value(QStringLiteral("server_modified")).toString(), Qt::ISODate).toUTC();
    return metadata;
}

} // namespace platform
