#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Lists of applications in which snippets must not expand: matching, and the
// conversion between the current form (application dictionaries with "name",
// "pathName", "bundleID") and the older form (plain names).
//
// Optional arguments use an invalid QVariant / null QString for "none".
class VLQSAppExclusion
{
public:
    static bool appNamed(
        const QString &name, const QString &otherName, const QString &bundleID, const QVariant &exclusionList);
    static bool appWithInfo(const QVariantMap &info, const QVariant &exclusionList);
    static bool appInfoIsTestable(const std::optional<QVariantMap> &info);

    static std::optional<QVariantList> convertAppNameListToDict(const QVariant &names);
    static std::optional<QVariantList> convertDictListToAppNames(const QVariant &dictionaries);
};
