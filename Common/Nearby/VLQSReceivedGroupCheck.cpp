/*
 * Decides whether a group's property list from another device has the shape later readers count
 * on, by comparing the stored type of its values. The check works inwards: the dictionary itself,
 * then its own keys, then each snippet record, held against one fixed table of keys and kinds. The
 * first mismatch ends it and becomes the returned text. Nothing from the group is converted or
 * kept.
 */
#include "Common/Nearby/VLQSReceivedGroupCheck.h"

#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <QDateTime>

namespace {

enum class Kind { String, Number, Data, Date, Dictionary, StringList };

// An empty list passes. The outer type must be a QVariantList, so a variant holding a QStringList
// is refused even though its items are strings.
bool isStringList(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return false;
    }
    return true;
}

// Tests the type a value has, not what it could become: a string under "richText" fails as Data
// although QVariant could convert it to bytes.
bool hasKind(const QVariant &value, Kind kind)
{
    switch (kind) {
    case Kind::String:
        return value.typeId() == QMetaType::QString;
    case Kind::Number:
        return platform::PropertyListValue::isNumber(value);
    case Kind::Data:
        return value.typeId() == QMetaType::QByteArray;
    case Kind::Date:
        return value.typeId() == QMetaType::QDateTime;
    case Kind::Dictionary:
        return value.typeId() == QMetaType::QVariantMap;
    case Kind::StringList:
        return isStringList(value);
    }
    return false;
}

// The snippet keys the store reads, and what each must hold when present.
const QList<QPair<QString, Kind>> &snippetKeys()
{
    static const QList<QPair<QString, Kind>> keys {
        {QStringLiteral("uuidString"), Kind::String},
        {QStringLiteral("abbreviation"), Kind::String},
        {QStringLiteral("label"), Kind::String},
        {QStringLiteral("plainText"), Kind::String},
        {QStringLiteral("abbreviationMode"), Kind::Number},
        {QStringLiteral("snippetType"), Kind::Number},
        {QStringLiteral("useCount"), Kind::Number},
        {QStringLiteral("richText"), Kind::Data},
        {QStringLiteral("RTF"), Kind::Data},
        {QStringLiteral("RTFD"), Kind::Data},
        {QStringLiteral("cachedPNGImage"), Kind::Data},
        {QStringLiteral("creationDate"), Kind::Date},
        {QStringLiteral("modificationDate"), Kind::Date},
        {QStringLiteral("lastUsed"), Kind::Date},
        {QStringLiteral("extraInfo"), Kind::Dictionary},
        {QStringLiteral("cursor"), Kind::StringList},
    };
    return keys;
}

} // namespace

QString VLQSReceivedGroupCheck::fault(const QVariant &groupPlist)
{
    if (groupPlist.typeId() != QMetaType::QVariantMap)
        return QStringLiteral("it is not a dictionary");
    const QVariantMap plist = groupPlist.toMap();
    const QVariant uuid = plist.value(QStringLiteral("uuidString"));
    // The UID is the one required key. A missing key yields an invalid variant, whose type is not
    // QString, so absent, mistyped and empty UIDs all end here.
    if (uuid.typeId() != QMetaType::QString || uuid.toString().isEmpty())
        return QStringLiteral("it has no UID");
    if (plist.contains(QStringLiteral("name")) && !hasKind(plist.value(QStringLiteral("name")), Kind::String))
        return QStringLiteral("its name is not a string");
    if (plist.contains(QStringLiteral("snippetUUIDs")) && !isStringList(plist.value(QStringLiteral("snippetUUIDs"))))
        return QStringLiteral("its snippet UIDs are not a list of strings");
    const auto snippets = plist.constFind(QStringLiteral("snippetPlists"));
    // A group without snippets is valid, so absence is told apart from a value of the wrong type.
    if (snippets == plist.constEnd())
        return {};
    if (snippets->typeId() != QMetaType::QVariantList)
        return QStringLiteral("its snippets are not a list");
    for (const QVariant &snippet : snippets->toList()) {
        if (snippet.typeId() != QMetaType::QVariantMap)
            return QStringLiteral("one of its snippets is not a dictionary");
        const QVariantMap record = snippet.toMap();
        // Keys outside the table are ignored and missing ones accepted, even a snippet's
        // "uuidString". A string under "creationDate" gives "a snippet's creationDate has the
        // wrong type".
        for (const auto &[key, kind] : snippetKeys()) {
            const auto value = record.constFind(key);
            if (value != record.constEnd() && !hasKind(*value, kind))
                return QStringLiteral("a snippet's %1 has the wrong type").arg(key);
        }
    }
    return {};
}
