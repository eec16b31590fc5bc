#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 referenceDateMSecs = 978307200000;

// About three million years either way: far inside what QDateTime and qint64 milliseconds hold.
constexpr double maxReferenceSeconds = 1e14;

} // namespace

PropertyListValue::Kind PropertyListValue::kindOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<PropertyListUID>())
        return Kind::Uid;
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return Kind::Dictionary;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::Array;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QDateTime:
        return value.toDateTime().isValid() ? Kind::Date : Kind::Invalid;
    case QMetaType::Bool:
        return Kind::Boolean;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Kind::Integer;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong() > quint64(std::numeric_limits<qint64>::max()) ? Kind::UnsignedInteger
                                                                                 : Kind::Integer;
    default:
        return Kind::Invalid;
    }
}

bool PropertyListValue::isNumber(const QVariant &value)
{
    switch (kindOf(value)) {
    case Kind::Integer:
    case Kind::UnsignedInteger:
    case Kind::Real:
    case Kind::Boolean:
        return true;
    default:
        return false;
    }
}

QVariantMap PropertyListValue::dictionaryOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QVariantMap)
        return *static_cast<const QVariantMap *>(value.constData());
    QVariantMap map;
    const auto &hash = *static_cast<const QVariantHash *>(value.constData());
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariantList PropertyListValue::arrayOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QVariantList)
        return *static_cast<const QVariantList *>(value.constData());
    QVariantList list;
    const auto &strings = *static_cast<const QStringList *>(value.constData());
    list.reserve(strings.size());
    for (const QString &string : strings)
        list.append(string);
    return list;
}

QDateTime PropertyListValue::dateFromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds)
        return {};
    return QDateTime::fromMSecsSinceEpoch(referenceDateMSecs + std::llround(seconds * 1000.0), Qt::UTC);
}

double PropertyListValue::referenceSecondsFromDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
}

QString PropertyListValue::errorDomain()
{
    return QStringLiteral("PropertyListError");
}

Error PropertyListValue::errorAtLine(const QString &what, qint64 line, qint64 offset, qint64 code)
{
    return Error(errorDomain(), code, QStringLiteral("%1 at line %2 (byte offset %3)").arg(what).arg(line).arg(offset),
        {{QStringLiteral("line"), line}, {QStringLiteral("offset"), offset}});
}

Error PropertyListValue::errorAtOffset(const QString &what, qint64 offset, qint64 code)
{
    return Error(errorDomain(), code, QStringLiteral("%1 at byte offset %2").arg(what).arg(offset),
        {{QStringLiteral("offset"), offset}});
}

} // namespace platform
