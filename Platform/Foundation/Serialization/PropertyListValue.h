#pragma once

#include "Platform/Foundation/Serialization/PropertyListUID.h"
#include "Platform/Foundation/System/Error.h"

#include <QDateTime>
#include <QVariant>

namespace platform {

// What the property-list readers and writers share: the kinds of value, the
// date epoch, the nesting limit and the shape of their errors.
class PropertyListValue
{
public:
    enum class Kind { Invalid, Dictionary, Array, String, Data, Date, Integer, UnsignedInteger, Real, Boolean, Uid };

    // Deepest nesting of containers read or written. It keeps recursion and
    // explicit stacks small whatever the input holds.
    static constexpr int maxDepth = 512;

    static constexpr qint64 corruptErrorCode = 3840;
    static constexpr qint64 unknownFormatErrorCode = 3841;

    // The kind a writer gives `value`: QVariantHash counts as a dictionary,
    // QStringList as an array, every integer type as an integer (unsigned when
    // above INT64_MAX), float as a real, PropertyListUID as a Uid; a null
    // QDateTime is Invalid.
    static Kind kindOf(const QVariant &value);
    // An integer, real or boolean: what a property list stores as a number.
    static bool isNumber(const QVariant &value);

    // Entries of a QVariantMap or QVariantHash, in key order.
    static QVariantMap dictionaryOf(const QVariant &value);
    // Items of a QVariantList or QStringList.
    static QVariantList arrayOf(const QVariant &value);

    // Dates are seconds since 2001-01-01T00:00:00Z. A value that is not finite
    // or lies millions of years away gives a null QDateTime.
    static QDateTime dateFromReferenceSeconds(double seconds);
    static double referenceSecondsFromDate(const QDateTime &date);

    static QString errorDomain();
    // XML errors name the line and the byte offset, binary ones the byte offset.
    static Error errorAtLine(const QString &what, qint64 line, qint64 offset, qint64 code = corruptErrorCode);
    static Error errorAtOffset(const QString &what, qint64 offset, qint64 code = corruptErrorCode);
};

} // namespace platform
