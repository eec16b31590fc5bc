#pragma once

#include "Platform/Foundation/Serialization/PropertyListUID.h"
#include "Platform/Foundation/Serialization/ReadBudget.h"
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
// QVariantHash. They never write what we or plistlib cannot read back: they
// return an empty QByteArray, and set `error` (domain "PropertyListError",
// the offending value's key path in the description and under "keyPath" in the
// user info), when the value is not a property list (an invalid QVariant or a
// null QDateTime anywhere, any other type, containers nested deeper than
// PropertyListValue::maxDepth, the readers' default limit) or holds what the
// form cannot carry: a date outside the years 1 to 9999, a string with a lone
// surrogate, and in XML control characters other than tab, LF and CR, U+FFFE
// and U+FFFF.
class PropertyList
{
public:
    // Reads either form. On bad input returns an invalid QVariant and sets
    // `error` (domain "PropertyListError") to what is wrong and where: the line
    // and byte offset in XML, the byte offset in the binary form. The read
    // spends from `budget` (or a fresh one with `limits`), counting shared
    // objects each time they are referred to; an overrun fails the read.
    static QVariant read(
        const QByteArray &data, platform::Error *error = nullptr, const ReadLimits &limits = ReadLimits());
    static QVariant read(const QByteArray &data, platform::Error *error, ReadBudget &budget);

    static QByteArray writeXml(const QVariant &value, platform::Error *error = nullptr);
    static QByteArray writeBinary(const QVariant &value, platform::Error *error = nullptr);
};

} // namespace platform
