#pragma once

// The oracle of the property-list fuzz targets: whatever a reader accepts must be written in both forms and read
// back equal. A writer that refuses a value (nothing written, and its error set where the writer reports one) is
// not a finding: the XML form cannot carry every string the binary form can.
#include "Platform/Foundation/Serialization/PropertyList.h"

#include <QDateTime>
#include <QDebug>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qsfuzz {

[[noreturn]] inline void finding(const char *what, const QVariant &read, const QVariant &again)
{
    qCritical().nospace() << "finding: " << what << "\n  read:  " << read << "\n  again: " << again;
    std::abort();
}

inline bool sameInteger(const QVariant &value, quint64 expected)
{
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong() >= 0 && quint64(value.toLongLong()) == expected;
    return value.typeId() == QMetaType::ULongLong && value.toULongLong() == expected;
}

inline qint64 wholeSeconds(qint64 msecs)
{
    return msecs - (((msecs % 1000) + 1000) % 1000);
}

// Equal as property lists. NaN equals NaN. Through XML, dates keep whole seconds and keyed archives' references
// come back as the dictionaries {"CF$UID": n}.
inline bool samePropertyList(const QVariant &read, const QVariant &again, bool viaXml)
{
    const int type = read.typeId();
    if (type == qMetaTypeId<platform::PropertyListUID>()) {
        const quint64 uid = read.value<platform::PropertyListUID>().value;
        if (!viaXml)
            return again.typeId() == type && again.value<platform::PropertyListUID>().value == uid;
        const QVariantMap map = again.toMap();
        return again.typeId() == QMetaType::QVariantMap && map.size() == 1
            && sameInteger(map.value(QStringLiteral("CF$UID")), uid);
    }
    if (again.typeId() != type)
        return false;
    switch (type) {
    case QMetaType::QVariantMap: {
        const QVariantMap first = read.toMap();
        const QVariantMap second = again.toMap();
        if (first.size() != second.size())
            return false;
        for (auto a = first.begin(), b = second.begin(); a != first.end(); ++a, ++b) {
            if (a.key() != b.key() || !samePropertyList(a.value(), b.value(), viaXml))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList first = read.toList();
        const QVariantList second = again.toList();
        if (first.size() != second.size())
            return false;
        for (qsizetype i = 0; i < first.size(); ++i) {
            if (!samePropertyList(first[i], second[i], viaXml))
                return false;
        }
        return true;
    }
    case QMetaType::Double: {
        const double a = read.toDouble();
        const double b = again.toDouble();
        return (std::isnan(a) && std::isnan(b)) || a == b;
    }
    case QMetaType::QDateTime: {
        const QDateTime a = read.toDateTime();
        const QDateTime b = again.toDateTime();
        if (!a.isValid() || !b.isValid())
            return a.isValid() == b.isValid();
        const qint64 expected = viaXml ? wholeSeconds(a.toMSecsSinceEpoch()) : a.toMSecsSinceEpoch();
        return b.toMSecsSinceEpoch() == expected;
    }
    default:
        return read == again;
    }
}

// Picks up PropertyList::writeXml(value, &error) once the writer reports why it refuses.
template<typename List = platform::PropertyList> QByteArray writeXml(const QVariant &value)
{
    if constexpr (requires(platform::Error * error) { List::writeXml(value, error); }) {
        platform::Error error;
        QByteArray written = List::writeXml(value, &error);
        if (written.isEmpty() && error.isNull())
            finding("the XML writer wrote nothing and gave no error", value, QVariant());
        return written;
    } else {
        return List::writeXml(value);
    }
}

inline void checkRoundTrip(const QVariant &value)
{
    platform::Error binaryError;
    const struct
    {
        bool viaXml;
        QByteArray written;
    } legs[] = {{true, writeXml(value)}, {false, platform::PropertyList::writeBinary(value, &binaryError)}};
    for (const auto &leg : legs) {
        if (leg.written.isEmpty()) {
            if (leg.viaXml)
                continue; // refused
            // Readers take dates beyond the years 1 to 9999, which no writer may write (plistlib cannot read them
            // back); the records' clean-up moves them into range. Anything else read must write.
            if (binaryError.description().contains(QLatin1String("outside the years 1 to 9999")))
                continue;
            finding("the binary writer refused what was read", value, binaryError.description());
        }
        platform::Error error;
        const QVariant again = platform::PropertyList::read(leg.written, &error);
        if (!again.isValid())
            finding(leg.viaXml ? "written as XML, not read back" : "written as binary, not read back", value,
                error.description());
        if (!samePropertyList(value, again, leg.viaXml))
            finding(
                leg.viaXml ? "XML round trip changed the value" : "binary round trip changed the value", value, again);
    }
}

// The whole target for one reader.
template<typename Reader> int fuzzPropertyListReader(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    platform::Error error;
    const QVariant value = Reader(input).read(&error);
    if (value.isValid())
        checkRoundTrip(value);
    return 0;
}

} // namespace qsfuzz
