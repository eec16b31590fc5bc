#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace platform {

// A node of the repository as the public REST API (v1) gives it: a folder or a document.
struct AlfrescoNode
{
    // May carry a version after a ";" (older identifiers do).
    QString identifier;
    QString name;
    // "cm:title"; empty when it has none.
    QString title;
    bool isFolder = false;
    bool isDocument = false;
    QDateTime createdAt;
    QDateTime modifiedAt;

    // From an "entry" object.
    static AlfrescoNode fromJson(const QJsonObject &entry);
};

// A site the user belongs to.
struct AlfrescoSite
{
    QString shortName;
    QString title;

    static AlfrescoSite fromJson(const QJsonObject &entry);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::AlfrescoNode)
Q_DECLARE_METATYPE(platform::AlfrescoSite)
