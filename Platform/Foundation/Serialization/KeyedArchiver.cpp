#include "Platform/Foundation/Serialization/KeyedArchiver.h"

#include "Platform/Foundation/Serialization/KeyedArchiveFormat.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <bit>

namespace platform {

namespace {

using Format = KeyedArchiveFormat;
using Kind = PropertyListValue::Kind;

} // namespace

KeyedArchiver::KeyedArchiver()
{
    m_objects.append(Format::nullObject);
    m_encoding.emplace_back();
}

void KeyedArchiver::encodeObject(const QVariant &object, const QString &key)
{
    const quint64 uid = encodeValue(object);
    setValue(key, reference(uid));
}

void KeyedArchiver::encodeObject(const std::shared_ptr<KeyedArchivable> &object, const QString &key)
{
    const quint64 uid = object ? encodeArchivable(object) : 0;
    setValue(key, reference(uid));
}

void KeyedArchiver::encodeBytes(const QByteArray &bytes, const QString &key)
{
    setValue(key, bytes);
}

void KeyedArchiver::encodeBool(bool value, const QString &key)
{
    setValue(key, value);
}

void KeyedArchiver::encodeInt32(qint32 value, const QString &key)
{
    setValue(key, qint64(value));
}

void KeyedArchiver::encodeInt64(qint64 value, const QString &key)
{
    setValue(key, value);
}

void KeyedArchiver::encodeDouble(double value, const QString &key)
{
    setValue(key, value);
}

QByteArray KeyedArchiver::encodedData()
{
    if (hasFailed())
        return {};
    const QVariantMap archive {
        {Format::archiverKey, Format::archiverName},
        {Format::versionKey, Format::version},
        {Format::topKey, m_encoding.front()},
        {Format::objectsKey, m_objects},
    };
    const QByteArray data
        = m_outputFormat == OutputFormat::Binary ? PropertyList::writeBinary(archive) : PropertyList::writeXml(archive);
    if (data.isEmpty())
        fail(QStringLiteral("The archive could not be written as a property list"));
    return data;
}

QByteArray KeyedArchiver::archivedDataWithRootObject(const QVariant &root, Error *error, OutputFormat format)
{
    KeyedArchiver archiver;
    archiver.setOutputFormat(format);
    archiver.encodeObject(root, Format::rootKey);
    const QByteArray data = archiver.encodedData();
    Error::set(error, archiver.error());
    return data;
}

QByteArray KeyedArchiver::archivedDataWithRootObject(
    const std::shared_ptr<KeyedArchivable> &root, Error *error, OutputFormat format)
{
    return archivedDataWithRootObject(KeyedArchivable::toVariant(root), error, format);
}

// Gives `value` its UID, storing what it has not stored yet; 0 after a failure.
quint64 KeyedArchiver::encodeValue(const QVariant &value)
{
    if (hasFailed() || !value.isValid())
        return 0;
    if (const auto archivable = KeyedArchivable::fromVariant(value))
        return encodeArchivable(archivable);
    if (value.metaType() == QMetaType::fromType<std::shared_ptr<KeyedArchivable>>())
        return 0; // a null object pointer is nil

    const Kind kind = PropertyListValue::kindOf(value);
    switch (kind) {
    case Kind::String: {
        const QString &string = *static_cast<const QString *>(value.constData());
        const auto found = m_stringUids.constFind(string);
        if (found != m_stringUids.cend())
            return found.value();
        const quint64 uid = addObject(string);
        m_stringUids.insert(string, uid);
        return uid;
    }
    case Kind::Integer:
    case Kind::UnsignedInteger:
    case Kind::Real:
    case Kind::Boolean: {
        const quint64 bits = kind == Kind::Real ? std::bit_cast<quint64>(value.toDouble())
            : kind == Kind::Boolean             ? quint64(value.toBool())
                                                : value.toULongLong();
        const std::pair<int, quint64> key(int(kind), bits);
        const auto found = m_scalarUids.constFind(key);
        if (found != m_scalarUids.cend())
            return found.value();
        const quint64 uid = addObject(value);
        m_scalarUids.insert(key, uid);
        return uid;
    }
    case Kind::Data:
        return addObject(value);
    case Kind::Date:
        return encodeDate(value.toDateTime());
    case Kind::Array:
    case Kind::Dictionary:
        return encodeContainer(value, kind == Kind::Dictionary);
    case Kind::Uid:
    case Kind::Invalid:
        break;
    }
    fail(QStringLiteral("A value of type %1 cannot be archived")
             .arg(QLatin1String(value.metaType().name() ? value.metaType().name() : "unknown")));
    return 0;
}

// The object's place is taken before its values are encoded, so values that
// refer back to it find it.
quint64 KeyedArchiver::encodeArchivable(const std::shared_ptr<KeyedArchivable> &object)
{
    if (hasFailed())
        return 0;
    const auto found = m_archivableUids.constFind(object.get());
    if (found != m_archivableUids.cend())
        return found.value();
    if (m_depth >= Format::maxDepth) {
        fail(QStringLiteral("Archived objects nested deeper than %1 levels").arg(Format::maxDepth));
        return 0;
    }
    const quint64 uid = addObject({});
    m_archivableUids.insert(object.get(), uid);
    m_archivables.push_back(object);

    ++m_depth;
    m_encoding.emplace_back();
    object->encodeWithCoder(*this);
    QVariantMap values = std::move(m_encoding.back());
    m_encoding.pop_back();
    --m_depth;

    QStringList hierarchy = object->classHierarchy();
    if (hierarchy.isEmpty())
        hierarchy = QStringList {object->className(), Format::rootClass};
    values.insert(Format::classKey, reference(classReference(hierarchy)));
    m_objects[qsizetype(uid)] = std::move(values);
    return uid;
}

quint64 KeyedArchiver::encodeContainer(const QVariant &value, bool isDictionary)
{
    if (m_depth >= Format::maxDepth) {
        fail(QStringLiteral("Archived objects nested deeper than %1 levels").arg(Format::maxDepth));
        return 0;
    }
    const quint64 uid = addObject({});
    QVariantMap values;
    ++m_depth;
    if (isDictionary) {
        const QVariantMap dictionary = PropertyListValue::dictionaryOf(value);
        QVariantList keys;
        QVariantList objects;
        keys.reserve(dictionary.size());
        objects.reserve(dictionary.size());
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            keys.append(reference(encodeValue(it.key())));
            objects.append(reference(encodeValue(it.value())));
        }
        values.insert(Format::keysListKey, keys);
        values.insert(Format::objectsListKey, objects);
        values.insert(Format::classKey, reference(classReference({Format::dictionaryClass, Format::rootClass})));
    } else {
        const QVariantList array = PropertyListValue::arrayOf(value);
        QVariantList objects;
        objects.reserve(array.size());
        for (const QVariant &item : array)
            objects.append(reference(encodeValue(item)));
        values.insert(Format::objectsListKey, objects);
        values.insert(Format::classKey, reference(classReference({Format::arrayClass, Format::rootClass})));
    }
    --m_depth;
    m_objects[qsizetype(uid)] = std::move(values);
    return uid;
}

quint64 KeyedArchiver::encodeDate(const QDateTime &date)
{
    const quint64 uid = addObject({});
    m_objects[qsizetype(uid)] = QVariantMap {
        {Format::timeKey, PropertyListValue::referenceSecondsFromDate(date)},
        {Format::classKey, reference(classReference({Format::dateClass, Format::rootClass}))},
    };
    return uid;
}

quint64 KeyedArchiver::addObject(QVariant object)
{
    m_objects.append(std::move(object));
    return quint64(m_objects.size() - 1);
}

// Each class is described once: {"$classname": name, "$classes": [name, ..., "NSObject"]}.
quint64 KeyedArchiver::classReference(const QStringList &hierarchy)
{
    const QString &name = hierarchy.first();
    const auto found = m_classUids.constFind(name);
    if (found != m_classUids.cend())
        return found.value();
    const quint64 uid = addObject(QVariantMap {
        {Format::classNameKey, name},
        {Format::classesKey, hierarchy},
    });
    m_classUids.insert(name, uid);
    return uid;
}

QVariant KeyedArchiver::reference(quint64 uid) const
{
    return QVariant::fromValue(PropertyListUID {uid});
}

void KeyedArchiver::setValue(const QString &key, QVariant value)
{
    if (!hasFailed())
        m_encoding.back().insert(Format::escapedKey(key), std::move(value));
}

void KeyedArchiver::fail(const QString &description)
{
    if (!hasFailed())
        m_error = Format::error(description, Format::invalidValueErrorCode);
}

} // namespace platform
