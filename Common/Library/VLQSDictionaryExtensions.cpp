#include "Common/Library/VLQSDictionaryExtensions.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Text/TextValue.h"

#include <QFile>

std::optional<QVariantMap> VLQSNSDictionaryDeeplyMutableCopy(const QVariantMap &dictionary)
{
    // The round trip through the binary form rejects anything that is not a
    // property-list value, as the stored files could not hold it either.
    const QByteArray data = platform::PropertyList::writeBinary(dictionary);
    if (data.isEmpty())
        return std::nullopt;
    return VLQSDeeplyMutableDictionaryWithData(data);
}

std::optional<QVariantMap> VLQSDeeplyMutableDictionaryWithData(const QByteArray &data, platform::Error *error)
{
    const QVariant value = platform::PropertyList::read(data, error);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

std::optional<QVariantMap> VLQSDeeplyMutableDictionaryWithContentsOfFile(const QString &path, platform::Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::Error::set(error,
            platform::Error(
                QStringLiteral("FileError"), file.error(), file.errorString(), {{QStringLiteral("path"), path}}));
        return std::nullopt;
    }
    return VLQSDeeplyMutableDictionaryWithData(file.readAll(), error);
}

bool VLQSDictionaryExtensions::boolValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return platform::TextValue::isTrue(value.toString());
    default:
        return integerValue(value) != 0;
    }
}

qint64 VLQSDictionaryExtensions::integerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!(d == d))
            return 0;
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    case QMetaType::QString:
        return platform::TextValue::leadingInteger(value.toString());
    case QMetaType::ULongLong:
        return static_cast<qint64>(value.toULongLong());
    default:
        return value.toLongLong();
    }
}

bool VLQSDictionaryExtensions::boolForKey(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    return it != dictionary.constEnd() && boolValue(*it);
}

qint32 VLQSDictionaryExtensions::integerForKey(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    return it == dictionary.constEnd() ? 0 : platform::TextValue::saturated<qint32>(integerValue(*it));
}

quint16 VLQSDictionaryExtensions::unsignedShortForKey(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    return it == dictionary.constEnd() ? 0 : static_cast<quint16>(integerValue(*it));
}

QVariantMap VLQSDictionaryExtensions::dictionaryByAddingObject(
    const QVariantMap &dictionary, const QVariant &object, const QString &key)
{
    QVariantMap result = dictionary;
    result.insert(key, object);
    return result;
}

QVariantMap VLQSDictionaryExtensions::dictionaryByRemovingObjectForKey(
    const QVariantMap &dictionary, const QString &key)
{
    if (!dictionary.contains(key))
        return dictionary;
    QVariantMap result = dictionary;
    result.remove(key);
    return result;
}

void VLQSDictionaryExtensions::setBool(QVariantMap &dictionary, bool value, const QString &key)
{
    dictionary.insert(key, value);
}

void VLQSDictionaryExtensions::setInteger(QVariantMap &dictionary, qint32 value, const QString &key)
{
    dictionary.insert(key, static_cast<qint64>(value));
}

void VLQSDictionaryExtensions::tryToRemoveObjectForKey(QVariantMap &dictionary, const QString &key)
{
    dictionary.remove(key);
}

void VLQSDictionaryExtensions::addStringToArray(QVariantMap &dictionary, const QString &text, const QString &key)
{
    const auto it = dictionary.constFind(key);
    if (it != dictionary.constEnd() && it->typeId() == QMetaType::QVariantList) {
        QVariantList list = it->toList();
        if (!list.isEmpty()) {
            list.append(text);
            dictionary.insert(key, list);
            return;
        }
    }
    dictionary.insert(key, QVariantList {text});
}
