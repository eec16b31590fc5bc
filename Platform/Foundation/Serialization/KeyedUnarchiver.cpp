/*
 * Turns a keyed archive, a flat table of objects that refer to one another by index, back into a
 * tree of values. The constructor reads the property list and checks its outer dictionary before
 * keeping the object table. The decode methods look a key up in the map on top of a stack and
 * follow references from there; a registered class's factory calls those same methods, so its map
 * is pushed for the length of the call. State, result and cost of an object sit in vectors indexed
 * like the table. The first error sticks and stops all later decoding.
 */
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"

#include "Platform/Foundation/Serialization/KeyedArchiveFormat.h"
#include "Platform/Foundation/Serialization/KeyedArchiveRegistry.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {

using Format = KeyedArchiveFormat;
using Kind = PropertyListValue::Kind;

// Booleans count as numbers, so decodeInt32() on a stored true gives 1 and decodeBool() on a
// stored 3 gives true.
bool isNumber(Kind kind)
{
    return kind == Kind::Integer || kind == Kind::UnsignedInteger || kind == Kind::Real || kind == Kind::Boolean;
}

} // namespace

// Binding m_budget to the owned budget relies on m_ownBudget being declared first, since members
// are initialised in declaration order.
KeyedUnarchiver::KeyedUnarchiver(const QByteArray &data, const ReadLimits &limits)
    : m_ownBudget(std::in_place, limits)
    , m_budget(*m_ownBudget)
{
    readArchive(data);
}

KeyedUnarchiver::KeyedUnarchiver(const QByteArray &data, ReadBudget &budget)
    : m_budget(budget)
{
    readArchive(data);
}

void KeyedUnarchiver::readArchive(const QByteArray &data)
{
    // The stack gets its bottom entry before anything can fail, because valueForKey() calls back()
    // even after the archive was rejected. Until the last line it is an empty map, so keys look
    // absent.
    m_decoding.emplace_back();
    Error readError;
    const QVariant archive = PropertyList::read(data, &readError, m_budget);
    if (!archive.isValid()) {
        fail(QStringLiteral("The data is not a property list: %1").arg(readError.description()));
        return;
    }
    if (archive.metaType().id() != QMetaType::QVariantMap) {
        fail(QStringLiteral("The property list is not a keyed archive"));
        return;
    }
    const auto &dictionary = *static_cast<const QVariantMap *>(archive.constData());
    const QVariant archiver = dictionary.value(Format::archiverKey);
    if (archiver.metaType().id() != QMetaType::QString || archiver.toString() != Format::archiverName) {
        fail(QStringLiteral("The property list is not a keyed archive (no \"%1\" of \"%2\")")
                 .arg(Format::archiverKey, Format::archiverName));
        return;
    }
    const QVariant version = dictionary.value(Format::versionKey);
    if (PropertyListValue::kindOf(version) != Kind::Integer || version.toLongLong() != Format::version) {
        fail(QStringLiteral("Unsupported keyed archive version"));
        return;
    }
    const QVariant top = dictionary.value(Format::topKey);
    const QVariant objects = dictionary.value(Format::objectsKey);
    if (top.metaType().id() != QMetaType::QVariantMap || objects.metaType().id() != QMetaType::QVariantList) {
        fail(QStringLiteral("The keyed archive has no \"%1\" dictionary or no \"%2\" array")
                 .arg(Format::topKey, Format::objectsKey));
        return;
    }
    // The three vectors get one slot per object and keep that size, so a uid checked against
    // m_objects.size() is a valid index into each of them.
    m_objects = objects.toList();
    m_states.assign(size_t(m_objects.size()), State::Unread);
    m_decoded.assign(size_t(m_objects.size()), QVariant());
    m_expanded.assign(size_t(m_objects.size()), Expanded());
    m_decoding.back() = top.toMap();
}

void KeyedUnarchiver::failWithError(const Error &error)
{
    // A null error is replaced, since hasFailed() tests for a non-null one and the failure would
    // otherwise go unnoticed.
    if (!hasFailed())
        m_error = error.isNull() ? Format::error(QStringLiteral("Unarchiving failed")) : error;
}

bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    return valueForKey(key) != nullptr;
}

bool KeyedUnarchiver::containsObjectForKey(const QString &key) const
{
    // The reference is not followed, so true does not promise that the object behind it decodes.
    const QVariant *value = valueForKey(key);
    quint64 uid = 0;
    return value && Format::referenceOf(*value, uid);
}

QVariant KeyedUnarchiver::decodeObject(const QString &key)
{
    const QVariant *value = valueForKey(key);
    if (!value || hasFailed())
        return {};
    // The uid is copied out before decoding starts: decodeReference() may run a factory, which
    // pushes onto m_decoding, while `value` points into the map that was on top.
    quint64 uid = 0;
    if (!Format::referenceOf(*value, uid)) {
        fail(QStringLiteral("The value for key \"%1\" is not an object reference").arg(key));
        return {};
    }
    return decodeReference(uid);
}

QString KeyedUnarchiver::decodeString(const QString &key)
{
    const QVariant value = decodeObject(key);
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    // An invalid value means nil or an earlier failure; neither adds an error here, and both end
    // as an empty string.
    if (value.isValid())
        fail(QStringLiteral("The value for key \"%1\" is not a string").arg(key));
    return {};
}

QByteArray KeyedUnarchiver::decodeBytes(const QString &key)
{
    const QVariant *value = valueForKey(key);
    if (!value || hasFailed())
        return {};
    if (value->metaType().id() != QMetaType::QByteArray) {
        fail(QStringLiteral("The value for key \"%1\" is not data").arg(key));
        return {};
    }
    return value->toByteArray();
}

bool KeyedUnarchiver::decodeBool(const QString &key)
{
    QVariant number;
    if (!numberForKey(key, number))
        return false;
    // A real is compared as a double because converting it to an integer would lose the fraction:
    // 0.25 counts as true.
    return PropertyListValue::kindOf(number) == Kind::Real ? number.toDouble() != 0.0 : number.toULongLong() != 0;
}

qint32 KeyedUnarchiver::decodeInt32(const QString &key)
{
    // A failed decodeInt64() answers 0, which passes the range check, so its own error stands.
    const qint64 value = decodeInt64(key);
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        fail(QStringLiteral("The value for key \"%1\" does not fit in 32 bits").arg(key));
        return 0;
    }
    return qint32(value);
}

qint64 KeyedUnarchiver::decodeInt64(const QString &key)
{
    QVariant number;
    if (!numberForKey(key, number))
        return 0;
    switch (PropertyListValue::kindOf(number)) {
    case Kind::Integer:
    case Kind::Boolean:
        return number.toLongLong();
    case Kind::Real: {
        // Truncated, as the platform converts a stored real.
        const double real = std::trunc(number.toDouble());
        // Both limits are exact doubles: -2^63 fits in a qint64 but 2^63 is one too many, hence >=
        // on one side and < on the other. NaN fails the comparisons and ends in the error below. A
        // stored -2.7 gives -2.
        if (real >= -9223372036854775808.0 && real < 9223372036854775808.0)
            return qint64(real);
        break;
    }
    // Unsigned integers end here: the readers use that type just for values above INT64_MAX, which
    // a qint64 cannot hold.
    default:
        break;
    }
    fail(QStringLiteral("The value for key \"%1\" does not fit in 64 bits").arg(key));
    return 0;
}

double KeyedUnarchiver::decodeDouble(const QString &key)
{
    QVariant number;
    if (!numberForKey(key, number))
        return 0.0;
    const Kind kind = PropertyListValue::kindOf(number);
    // toLongLong() cannot hold values above INT64_MAX, so unsigned ones convert separately.
    // Integers beyond 2^53 may be rounded to a neighbouring double.
    if (kind == Kind::UnsignedInteger)
        return double(number.toULongLong());
    return kind == Kind::Real ? number.toDouble() : double(number.toLongLong());
}

QVariant KeyedUnarchiver::unarchivedObjectWithData(const QByteArray &data, Error *error, const ReadLimits &limits)
{
    ReadBudget budget(limits);
    return unarchivedObjectWithData(data, error, budget);
}

QVariant KeyedUnarchiver::unarchivedObjectWithData(const QByteArray &data, Error *error, ReadBudget &budget)
{
    KeyedUnarchiver unarchiver(data, budget);
    // A rejected archive needs no test before this call, which then answers nil. A missing root
    // also gives an invalid QVariant but records no failure, so the error is what tells the two
    // apart.
    const QVariant root = unarchiver.decodeObject(Format::rootKey);
    Error::set(error, unarchiver.error());
    return unarchiver.hasFailed() ? QVariant() : root;
}

const QVariant *KeyedUnarchiver::valueForKey(const QString &key) const
{
    // Lookup sees the object being decoded and not the ones around it. The returned pointer leads
    // into that object's map, so use it before anything pushes or pops m_decoding.
    const QVariantMap &values = m_decoding.back();
    const auto found = values.constFind(Format::escapedKey(key));
    return found == values.cend() ? nullptr : &found.value();
}

bool KeyedUnarchiver::numberForKey(const QString &key, QVariant &number)
{
    const QVariant *value = valueForKey(key);
    // False without a new error covers both an absent key and an earlier failure; the callers then
    // return their zero or false.
    if (!value || hasFailed())
        return false;
    if (!isNumber(PropertyListValue::kindOf(*value))) {
        fail(QStringLiteral("The value for key \"%1\" is not a number").arg(key));
        return false;
    }
    number = *value;
    return true;
}

// Each object is decoded once; a reference to an object still being decoded
// would be a cycle, which property-list values cannot hold.
QVariant KeyedUnarchiver::decodeReference(quint64 uid)
{
    // Index 0 is "$null", so it gives nil without touching the states or the budget.
    if (hasFailed() || uid == 0)
        return {};
    if (uid >= quint64(m_objects.size())) {
        fail(QStringLiteral("Object reference %1 out of range (the archive has %2 objects)")
                 .arg(uid)
                 .arg(m_objects.size()));
        return {};
    }
    // The state, not the validity of the stored value, says whether an object is done, since a
    // factory may have produced nil. As an example of the cost, an array of three two-character
    // strings takes 4 nodes and 12 bytes, and each further reference to it spends the same again.
    if (m_states[uid] == State::Decoded) {
        // Shared, but whoever walks or writes the value meets it once per reference.
        if (!m_budget.spend(m_expanded[uid].nodes, m_expanded[uid].bytes))
            return overrun();
        return m_decoded[uid];
    }
    if (m_states[uid] == State::Decoding) {
        fail(QStringLiteral("Object %1 refers back to itself").arg(uid));
        return {};
    }

    const QVariant &entry = m_objects.at(qsizetype(uid));
    const Kind kind = PropertyListValue::kindOf(entry);
    // Taken before the object's own node is spent, so the differences stored at the end cover the
    // object and all that was decoded beneath it.
    const qint64 nodesBefore = m_budget.nodesSpent();
    const qint64 bytesBefore = m_budget.bytesSpent();
    if (!m_budget.spendNodes())
        return overrun();
    QVariant result;
    if (kind == Kind::String || kind == Kind::Data) {
        // A QString holds UTF-16, so each unit costs two bytes: "abc" spends 6.
        const qint64 bytes = kind == Kind::String ? static_cast<const QString *>(entry.constData())->size() * 2
                                                  : static_cast<const QByteArray *>(entry.constData())->size();
        if (!m_budget.spendBytes(bytes))
            return overrun();
        result = entry;
    } else if (isNumber(kind)) {
        result = entry;
    } else if (entry.metaType().id() == QMetaType::QVariantMap) {
        // Objects stored as dictionaries are the ones that lead to further references, so they
        // alone count towards the depth. The test comes before the recursion because each level
        // takes call stack.
        if (m_depth >= Format::maxDepth) {
            fail(QStringLiteral("Archived objects nested deeper than %1 levels").arg(Format::maxDepth));
            return {};
        }
        const auto &values = *static_cast<const QVariantMap *>(entry.constData());
        QString name;
        if (!className(values, uid, name))
            return {};
        // Marked before its contents are decoded, so that a reference leading back here is seen as
        // a cycle. After a failure the mark stays, but later calls return at hasFailed() before
        // they look at it.
        m_states[uid] = State::Decoding;
        ++m_depth;
        result = decodeFoundationObject(name, values, uid);
        --m_depth;
    } else {
        fail(QStringLiteral("Object %1 is not an archived object").arg(uid));
    }
    // A branch may hand back a value after recording a failure, and a factory may call
    // failWithError(), so the error and not the result decides whether anything is stored.
    if (hasFailed())
        return {};
    m_states[uid] = State::Decoded;
    m_decoded[uid] = result;
    m_expanded[uid] = {m_budget.nodesSpent() - nodesBefore, m_budget.bytesSpent() - bytesBefore};
    return result;
}

QVariant KeyedUnarchiver::decodeFoundationObject(const QString &className, const QVariantMap &values, quint64 uid)
{
    // The built-in classes are matched before the registry is asked, so a factory registered under
    // one of their names is not reached. Their branches read `values` directly and leave
    // m_decoding alone.
    if (className == Format::dateClass) {
        const QVariant time = values.value(Format::timeKey);
        const Kind kind = PropertyListValue::kindOf(time);
        // Whole seconds may be stored as an integer. A missing time or one of another kind leaves
        // the date invalid, so it shares the error for a time out of range.
        const QDateTime date = kind == Kind::Real || kind == Kind::Integer
            ? PropertyListValue::dateFromReferenceSeconds(time.toDouble())
            : QDateTime();
        if (!date.isValid())
            fail(QStringLiteral("Date object %1 has no valid \"%2\"").arg(uid).arg(Format::timeKey));
        return date;
    }
    if (className == Format::dataClass || className == Format::mutableDataClass) {
        const QVariant data = values.value(Format::dataKey);
        if (data.metaType().id() != QMetaType::QByteArray)
            fail(QStringLiteral("Data object %1 has no \"%2\" data").arg(uid).arg(Format::dataKey));
        return data;
    }
    if (className == Format::stringClass || className == Format::mutableStringClass) {
        const QVariant string = values.value(Format::stringKey);
        if (string.metaType().id() != QMetaType::QString)
            fail(QStringLiteral("String object %1 has no \"%2\" string").arg(uid).arg(Format::stringKey));
        return string;
    }
    if (className == Format::arrayClass || className == Format::mutableArrayClass) {
        QVariantList items;
        decodeReferenceList(values, Format::objectsListKey, uid, items);
        return items;
    }
    if (className == Format::dictionaryClass || className == Format::mutableDictionaryClass) {
        QVariantList keys;
        QVariantList objects;
        if (!decodeReferenceList(values, Format::keysListKey, uid, keys)
            || !decodeReferenceList(values, Format::objectsListKey, uid, objects))
            return {};
        // The lists are parallel, the key at position i belonging to the value at i, so unequal
        // lengths leave no way to pair them.
        if (keys.size() != objects.size()) {
            fail(QStringLiteral("Dictionary object %1 has %2 keys and %3 values")
                     .arg(uid)
                     .arg(keys.size())
                     .arg(objects.size()));
            return {};
        }
        QVariantMap dictionary;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys.at(i).metaType().id() != QMetaType::QString) {
                fail(QStringLiteral("Dictionary object %1 has a key that is not a string").arg(uid));
                return {};
            }
            // A repeated key keeps its last value: keys a, a with values 1, 2 give {a: 2}.
            dictionary.insert(keys.at(i).toString(), objects.at(i));
        }
        return dictionary;
    }

    const KeyedArchiveRegistry::Factory factory = KeyedArchiveRegistry::factoryForClass(className);
    if (!factory) {
        fail(QStringLiteral("Object %1 is of class \"%2\", which is not registered for unarchiving")
                 .arg(uid)
                 .arg(className));
        return {};
    }
    // The factory's decode calls read the top of m_decoding, so the object's own values must be
    // there during the call and gone after it, when the enclosing object goes on reading its own.
    m_decoding.push_back(values);
    std::shared_ptr<KeyedArchivable> object = factory(*this);
    m_decoding.pop_back();
    // A factory that returns null without failing yields nil, which decodeObject() passes on but
    // decodeReferenceList() refuses.
    return object ? KeyedArchivable::toVariant(std::move(object)) : QVariant();
}

// An array of references under `key`, each decoded; nil is refused, since
// arrays and dictionaries cannot hold it.
bool KeyedUnarchiver::decodeReferenceList(
    const QVariantMap &values, const QString &key, quint64 uid, QVariantList &items)
{
    const QVariant list = values.value(key);
    if (list.metaType().id() != QMetaType::QVariantList) {
        fail(QStringLiteral("Object %1 has no \"%2\" array").arg(uid).arg(key));
        return false;
    }
    const auto &references = *static_cast<const QVariantList *>(list.constData());
    items.reserve(references.size());
    for (const QVariant &reference : references) {
        quint64 itemUid = 0;
        if (!Format::referenceOf(reference, itemUid)) {
            fail(QStringLiteral("Object %1 has a \"%2\" entry that is not an object reference").arg(uid).arg(key));
            return false;
        }
        QVariant item = decodeReference(itemUid);
        // decodeReference() answers nil both for a failure and for a genuine nil, so the failure
        // is tested first and the check below sees just the second case.
        if (hasFailed())
            return false;
        if (!item.isValid()) {
            fail(QStringLiteral("Object %1 holds nil in its \"%2\"").arg(uid).arg(key));
            return false;
        }
        items.append(std::move(item));
    }
    return true;
}

// The class entry that "$class" refers to: {"$classname": name, "$classes": [...]}.
bool KeyedUnarchiver::className(const QVariantMap &values, quint64 uid, QString &name)
{
    // Index 0 is refused because it is "$null". The class entry is read straight from the table
    // and not through decodeReference(), so it costs no budget and needs no "$class" of its own.
    quint64 classUid = 0;
    if (!Format::referenceOf(values.value(Format::classKey), classUid) || classUid == 0
        || classUid >= quint64(m_objects.size())) {
        fail(QStringLiteral("Object %1 has no valid \"%2\" reference").arg(uid).arg(Format::classKey));
        return false;
    }
    const QVariant &entry = m_objects.at(qsizetype(classUid));
    // The name alone picks the class. "$classes" is not consulted, so an object of an unregistered
    // class is not decoded as one of its ancestors.
    const QVariant nameValue = entry.metaType().id() == QMetaType::QVariantMap
        ? static_cast<const QVariantMap *>(entry.constData())->value(Format::classNameKey)
        : QVariant();
    if (nameValue.metaType().id() != QMetaType::QString) {
        fail(QStringLiteral("Object %1 refers to class entry %2, which has no \"%3\"")
                 .arg(uid)
                 .arg(classUid)
                 .arg(Format::classNameKey));
        return false;
    }
    name = nameValue.toString();
    return true;
}

// Nil, having failed with the budget's error.
QVariant KeyedUnarchiver::overrun()
{
    // Kept apart from fail(), which takes a description only: here the budget's error is attached
    // as the underlying one, so callers can still recognise an overrun.
    if (!hasFailed())
        m_error = PropertyListValue::withUnderlying(Format::error(m_budget.error().description()), m_budget.error());
    return {};
}

void KeyedUnarchiver::fail(const QString &description)
{
    // Callers on the way out may fail again as a consequence, so the first description is kept as
    // the nearest to the cause.
    if (!hasFailed())
        m_error = Format::error(description);
}

} // namespace platform
