/*
 * Converts between Drive's JSON file resource and the record used by the client. Reading takes in
 * identity, addresses, size and owners, while writing gives back only title, MIME type and
 * parents. Missing fields do not fail: they become empty strings, empty lists, false, or -1 for
 * the size.
 */
#include "Platform/Services/Google/GoogleDriveFile.h"

#include <QJsonArray>

namespace platform {

GoogleDriveFile GoogleDriveFile::fromJson(const QJsonObject &object)
{
    GoogleDriveFile file;
    file.identifier = object.value(QStringLiteral("id")).toString();
    file.title = object.value(QStringLiteral("title")).toString();
    file.mimeType = object.value(QStringLiteral("mimeType")).toString();
    file.downloadUrl = object.value(QStringLiteral("downloadUrl")).toString();
    // The API sends sizes as strings.
    const QJsonValue size = object.value(QStringLiteral("fileSize"));
    bool ok = false;
    const qint64 parsed = size.isString() ? size.toString().toLongLong(&ok) : size.toInteger(-1);
    // "1234" gives 1234, while text that is not a number gives -1 rather than the 0 of a failed
    // conversion. An absent size is also -1, which keeps unknown apart from an empty file's 0.
    file.fileSize = size.isString() ? (ok ? parsed : -1) : parsed;
    const QJsonObject links = object.value(QStringLiteral("exportLinks")).toObject();
    for (auto it = links.begin(); it != links.end(); ++it)
        file.exportLinks.insert(it.key(), it.value().toString());
    file.trashed = object.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool();
    for (const QJsonValue &parent : object.value(QStringLiteral("parents")).toArray())
        file.parents << parent.toObject().value(QStringLiteral("id")).toString();
    for (const QJsonValue &owner : object.value(QStringLiteral("ownerNames")).toArray())
        file.ownerNames << owner.toString();
    return file;
}

QJsonObject GoogleDriveFile::uploadJson() const
{
    QJsonObject object {{QStringLiteral("title"), title}, {QStringLiteral("mimeType"), mimeType}};
    // The key is left out when there are no parents, rather than sent as an empty list.
    if (!parents.isEmpty()) {
        QJsonArray references;
        for (const QString &parent : parents)
            references.append(QJsonObject {{QStringLiteral("id"), parent}});
        object.insert(QStringLiteral("parents"), references);
    }
    return object;
}

} // namespace platform
