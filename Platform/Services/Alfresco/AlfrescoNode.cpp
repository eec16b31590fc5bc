/*
 * Reads nodes and sites from the JSON entries of the REST API. No field is required: a missing or
 * mistyped one becomes an empty string, false or an invalid date, so code that needs a real node
 * must check the identifier itself.
 */
#include "Platform/Services/Alfresco/AlfrescoNode.h"

namespace platform {

AlfrescoNode AlfrescoNode::fromJson(const QJsonObject &entry)
{
    AlfrescoNode node;
    node.identifier = entry.value(QStringLiteral("id")).toString();
    node.name = entry.value(QStringLiteral("name")).toString();
    // Filled only when the request asked for the properties; otherwise the lookup runs through an
    // empty object.
    node.title = entry.value(QStringLiteral("properties")).toObject().value(QStringLiteral("cm:title")).toString();
    node.isFolder = entry.value(QStringLiteral("isFolder")).toBool();
    node.isDocument = entry.value(QStringLiteral("isFile")).toBool();
    node.createdAt = QDateTime::fromString(entry.value(QStringLiteral("createdAt")).toString(), Qt::ISODateWithMs);
    node.modifiedAt = QDateTime::fromString(entry.value(QStringLiteral("modifiedAt")).toString(), Qt::ISODateWithMs);
    return node;
}

AlfrescoSite AlfrescoSite::fromJson(const QJsonObject &entry)
{
    // A membership carries its site inside; a site stands alone.
    const QJsonObject site
        = entry.contains(QStringLiteral("site")) ? entry.value(QStringLiteral("site")).toObject() : entry;
    AlfrescoSite result;
    result.shortName = site.value(QStringLiteral("id")).toString();
    result.title = site.value(QStringLiteral("title")).toString();
    // Gives the site something to show: without a title, "marketing" is titled "marketing".
    if (result.title.isEmpty())
        result.title = result.shortName;
    return result;
}

} // namespace platform
