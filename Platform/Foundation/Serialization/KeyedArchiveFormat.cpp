#include "Platform/Foundation/Serialization/KeyedArchiveFormat.h"

#include "Platform/Foundation/Serialization/PropertyListValue.h"

namespace platform {

const QString KeyedArchiveFormat::archiverKey = QStringLiteral("$archiver");
const QString KeyedArchiveFormat::archiverName = QStringLiteral("NSKeyedArchiver");
const QString KeyedArchiveFormat::versionKey = QStringLiteral("$version");
const QString KeyedArchiveFormat::topKey = QStringLiteral("$top");
const QString KeyedArchiveFormat::objectsKey = QStringLiteral("$objects");
const QString KeyedArchiveFormat::rootKey = QStringLiteral("root");
const QString KeyedArchiveFormat::nullObject = QStringLiteral("$null");
const QString KeyedArchiveFormat::classKey = QStringLiteral("$class");
const QString KeyedArchiveFormat::classNameKey = QStringLiteral("$classname");
const QString KeyedArchiveFormat::classesKey = QStringLiteral("$classes");

const QString KeyedArchiveFormat::timeKey = QStringLiteral("NS.time");
const QString KeyedArchiveFormat::dataKey = QStringLiteral("NS.data");
const QString KeyedArchiveFormat::stringKey = QStringLiteral("NS.string");
const QString KeyedArchiveFormat::objectsListKey = QStringLiteral("NS.objects");
const QString KeyedArchiveFormat::keysListKey = QStringLiteral("NS.keys");

const QString KeyedArchiveFormat::dateClass = QStringLiteral("NSDate");
const QString KeyedArchiveFormat::dataClass = QStringLiteral("NSData");
const QString KeyedArchiveFormat::mutableDataClass = QStringLiteral("NSMutableData");
const QString KeyedArchiveFormat::stringClass = QStringLiteral("NSString");
const QString KeyedArchiveFormat::mutableStringClass = QStringLiteral("NSMutableString");
const QString KeyedArchiveFormat::arrayClass = QStringLiteral("NSArray");
const QString KeyedArchiveFormat::mutableArrayClass = QStringLiteral("NSMutableArray");
const QString KeyedArchiveFormat::dictionaryClass = QStringLiteral("NSDictionary");
const QString KeyedArchiveFormat::mutableDictionaryClass = QStringLiteral("NSMutableDictionary");
const QString KeyedArchiveFormat::rootClass = QStringLiteral("NSObject");

QString KeyedArchiveFormat::escapedKey(const QString &key)
{
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

bool KeyedArchiveFormat::referenceOf(const QVariant &value, quint64 &uid)
{
    using Kind = PropertyListValue::Kind;
    switch (PropertyListValue::kindOf(value)) {
    case Kind::Uid:
        uid = value.value<PropertyListUID>().value;
        return true;
    case Kind::Dictionary: {
        if (value.metaType().id() != QMetaType::QVariantMap)
            return false;
        const auto &dictionary = *static_cast<const QVariantMap *>(value.constData());
        if (dictionary.size() != 1 || dictionary.firstKey() != QLatin1String("CF$UID"))
            return false;
        const QVariant &number = dictionary.first();
        const Kind kind = PropertyListValue::kindOf(number);
        if (kind == Kind::UnsignedInteger || (kind == Kind::Integer && number.toLongLong() >= 0)) {
            uid = number.toULongLong();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

QString KeyedArchiveFormat::errorDomain()
{
    return QStringLiteral("KeyedArchiveError");
}

Error KeyedArchiveFormat::error(const QString &description, qint64 code)
{
    return Error(errorDomain(), code, description);
}

} // namespace platform
