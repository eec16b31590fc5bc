#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QVariant>

namespace platform {

// Property lists in the XML and binary ("bplist00") forms that other programs
// on every edition read and write.
//
// Values: QVariantMap (dictionary), QVariantList (array), QString, QByteArray
// (data), QDateTime in UTC (date), qint64 / quint64 (integer), double (real), bool.
class PropertyList
{
public:
    // Reads either form. On bad input returns an invalid QVariant and sets
    // `error` to what is wrong and where.
    static QVariant read(const QByteArray &data, platform::Error *error = nullptr);

    static QByteArray writeXml(const QVariant &value);
    static QByteArray writeBinary(const QVariant &value);
};

} // namespace platform
