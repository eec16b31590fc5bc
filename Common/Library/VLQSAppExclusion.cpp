#include "Common/Library/VLQSAppExclusion.h"

#include <QFileInfo>

namespace {

const QString kName = QStringLiteral("name");
const QString kPathName = QStringLiteral("pathName");
const QString kBundleID = QStringLiteral("bundleID");
const QString kAppName = QStringLiteral("NSApplicationName");
const QString kAppPath = QStringLiteral("NSApplicationPath");
const QString kAppBundleID = QStringLiteral("NSApplicationBundleIdentifier");

// The string under `key`, or a null string when there is none.
QString stringValue(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd() || it->typeId() != QMetaType::QString)
        return {};
    return it->toString();
}

// "/Applications/Mail.app" gives "Mail": the file name without folder and extension.
QString baseNameOfPath(const QVariantMap &info)
{
    const QString path = stringValue(info, kAppPath);
    if (path.isNull())
        return {};
    return QFileInfo(path).completeBaseName();
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

} // namespace

bool VLQSAppExclusion::appNamed(
    const QString &name, const QString &otherName, const QString &bundleID, const QVariant &exclusionList)
{
    if (!isList(exclusionList))
        return false;
    const QVariantList list = exclusionList.toList();
    if (list.isEmpty() || (name.isNull() && otherName.isNull() && bundleID.isNull()))
        return false;

    for (const QVariant &item : list) {
        const QVariantMap entry = item.toMap();
        const QString entryBundleID = stringValue(entry, kBundleID);
        if (!bundleID.isNull() && !entryBundleID.isNull() && entryBundleID == bundleID)
            return true;
        if (name.isNull() && otherName.isNull())
            continue;
        const QString entryName = stringValue(entry, kName);
        if (entryName.isNull() || (entryName != name && entryName != otherName))
            continue;
        // An entry with a bundle identifier of its own is never matched by name
        // when the application's identifier is known.
        if (!bundleID.isNull() && !entryBundleID.isNull())
            continue;
        return true;
    }
    return false;
}

bool VLQSAppExclusion::appWithInfo(const QVariantMap &info, const QVariant &exclusionList)
{
    if (!isList(exclusionList) || exclusionList.toList().isEmpty())
        return false;
    QString name = stringValue(info, kName);
    if (name.isNull())
        name = stringValue(info, kAppName);
    QString otherName = stringValue(info, kPathName);
    if (otherName.isNull())
        otherName = baseNameOfPath(info);
    QString bundleID = stringValue(info, kBundleID);
    if (bundleID.isNull())
        bundleID = stringValue(info, kAppBundleID);
    return appNamed(name, otherName, bundleID, exclusionList);
}

bool VLQSAppExclusion::appInfoIsTestable(const std::optional<QVariantMap> &info)
{
    if (!info)
        return false;
    const QString candidates[] = {
        stringValue(*info, kBundleID),
        stringValue(*info, kAppBundleID),
        baseNameOfPath(*info),
        stringValue(*info, kPathName),
        stringValue(*info, kName),
        stringValue(*info, kAppName),
    };
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty())
            return true;
    }
    return false;
}

std::optional<QVariantList> VLQSAppExclusion::convertAppNameListToDict(const QVariant &names)
{
    if (!isList(names))
        return std::nullopt;
    QVariantList result;
    const QVariantList list = names.toList();
    result.reserve(list.size());
    for (const QVariant &name : list)
        result.append(QVariantMap {{kName, name}});
    return result;
}

std::optional<QVariantList> VLQSAppExclusion::convertDictListToAppNames(const QVariant &dictionaries)
{
    if (!isList(dictionaries))
        return std::nullopt;
    const QVariantList list = dictionaries.toList();
    if (list.isEmpty())
        return std::nullopt;
    QVariantList result;
    for (const QVariant &item : list) {
        const QVariantMap entry = item.toMap();
        const auto it = entry.constFind(kName);
        if (it != entry.constEnd())
            result.append(*it);
    }
    return result;
}
