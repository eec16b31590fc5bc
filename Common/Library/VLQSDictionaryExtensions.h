#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// Property-list dictionaries. QVariant containers are values, so a "deeply
// mutable" copy is simply an independent copy that is known to hold nothing
// but property-list values.
std::optional<QVariantMap> VLQSNSDictionaryDeeplyMutableCopy(const QVariantMap &dictionary);
std::optional<QVariantMap> VLQSDeeplyMutableDictionaryWithData(
    const QByteArray &data, platform::Error *error = nullptr);
std::optional<QVariantMap> VLQSDeeplyMutableDictionaryWithContentsOfFile(
    const QString &path, platform::Error *error = nullptr);

class VLQSDictionaryExtensions
{
public:
    static std::optional<QVariantMap> deeplyMutableCopy(const QVariantMap &dictionary)
    {
        return VLQSNSDictionaryDeeplyMutableCopy(dictionary);
    }
    static std::optional<QVariantMap> deeplyMutableDictionaryWithData(
        const QByteArray &data, platform::Error *error = nullptr)
    {
        return VLQSDeeplyMutableDictionaryWithData(data, error);
    }
    static std::optional<QVariantMap> deeplyMutableDictionaryWithContentsOfFile(
        const QString &path, platform::Error *error = nullptr)
    {
        return VLQSDeeplyMutableDictionaryWithContentsOfFile(path, error);
    }

    // Readers that answer NO / 0 for an absent key and convert numbers and
    // texts the way stored settings expect ("YES", "true", "1" are true).
    static bool boolForKey(const QVariantMap &dictionary, const QString &key);
    static qint32 integerForKey(const QVariantMap &dictionary, const QString &key);
    static quint16 unsignedShortForKey(const QVariantMap &dictionary, const QString &key);

    static QVariantMap dictionaryByAddingObject(
        const QVariantMap &dictionary, const QVariant &object, const QString &key);
    static QVariantMap dictionaryByRemovingObjectForKey(const QVariantMap &dictionary, const QString &key);

    static void setBool(QVariantMap &dictionary, bool value, const QString &key);
    static void setInteger(QVariantMap &dictionary, qint32 value, const QString &key);
    static void tryToRemoveObjectForKey(QVariantMap &dictionary, const QString &key);
    static void addStringToArray(QVariantMap &dictionary, const QString &text, const QString &key);

    // The boolean and integer values of a stored value, as the readers above use them.
    static bool boolValue(const QVariant &value);
    static qint64 integerValue(const QVariant &value);
};
