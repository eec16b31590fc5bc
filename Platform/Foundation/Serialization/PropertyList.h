#pragma once

#include "Platform/Foundation/Serialization/PropertyListUID.h"
#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QVariant>

namespace platform {

// Property lists in the XML and binary ("bplist00") forms that other programs
// on every edition read and write.
//
// Values: QVariantMap (dictionary), QVariantList (array), QString, QByteArray
// (data), QDateTime in UTC (date), qint64 / quint64 (integer), double (real), bool,
// and PropertyListUID for keyed archives' references (read from the binary form;
// the XML form reads them as the dictionaries {"CF$UID": n} that it writes).
// Reading gives exactly these types: integers are qint64, or quint64 above
// INT64_MAX. Dates keep milliseconds in the binary form; the XML form writes
// whole seconds and reads fractions.
//
// The writers also take the other integer types, float, QStringList and
// QVariantHash. They return an empty QByteArray when the value is not a
// property list: an invalid QVariant or a null QDateTime anywhere, any other
// type, or containers nested deeper than 512 levels (the readers' limit too).
class PropertyList
{
public:
    // Reads either form. On bad input returns an invalid QVariant and sets
    // `error` (domain "PropertyListError") to what is wrong and where: the line
    // and byte offset in XML, the byte offset in the binary form.
    static QVariant read(const QByteArray &data, platform::Error *error = nullptr);

    static QByteArray writeXml(const QVariant &value);
    static QByteArray writeBinary(const QVariant &value);
};

} // namespace platform
