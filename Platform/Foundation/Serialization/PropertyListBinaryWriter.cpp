/*
 * Turns a variant tree into binary property list bytes in two passes. The first, flatten, walks
 * the tree recursively and gives each value an index in m_objects, sharing repeated strings and
 * scalars through two hashes and collecting the containers' child indexes in m_references. The
 * second writes the objects in index order, notes where each starts, then adds the offset table
 * and trailer. Flattening has to finish first, because the width of a reference depends on how
 * many objects there are. When a value is refused, the recursion unwinds with false and m_failure
 * gathers the path to it.
 */
#include "Platform/Foundation/Serialization/PropertyListBinaryWriter.h"

#include <QtEndian>

#include <bit>
#include <limits>

namespace platform {

namespace {

using Kind = PropertyListValue::Kind;

// Bytes a reference or offset needs, as the usual writers choose them: 1, 2, 4 or 8.
int sizeFor(quint64 value)
{
    // Gives 1 for 255, 2 for 256 and 4 for 65536. The result is a power of two, which the integer
    // markers rely on, as they store its exponent instead of the size.
    if (value < (quint64(1) << 8))
        return 1;
    if (value < (quint64(1) << 16))
        return 2;
    if (value < (quint64(1) << 32))
        return 4;
    return 8;
}

bool isAscii(const QString &string)
{
    // An empty string passes, so it is written as the single byte 0x50.
    for (const QChar c : string) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QByteArray PropertyListBinaryWriter::write(const QVariant &value, Error *error)
{
    // The members outlive a call, so an object index, hash entry or failure path from an earlier
    // value has to go before a new one is flattened.
    m_failure = {};
    m_objects.clear();
    m_references.clear();
    m_strings.clear();
    m_scalars.clear();
    m_out.clear();

    quint64 top = 0;
    // Nothing has been appended to m_out yet, so a refused value leaves no partial output behind.
    if (!flatten(value, 0, top)) {
        m_objects.clear();
        m_references.clear();
        m_strings.clear();
        m_scalars.clear();
        Error::set(error, m_failure.error());
        return {};
    }

    // Taken from the count, which is one more than the largest index: 256 objects get two-byte
    // references although index 255 would fit in one. It has to be set before the loop below, as
    // writeObject reads it for containers.
    m_referenceSize = sizeFor(m_objects.size());
    m_out.reserve(qsizetype(m_objects.size() * 16 + 64));
    m_out.append("bplist00", 8);
    std::vector<quint64> offsets;
    offsets.reserve(m_objects.size());
    for (const Object &object : m_objects) {
        // The length so far is where the object begins, so it is noted before the object's bytes
        // are added.
        offsets.push_back(quint64(m_out.size()));
        writeObject(object);
    }

    // Sized by where the table starts, as the usual writers do.
    const quint64 offsetTableOffset = quint64(m_out.size());
    // Each offset is smaller than the table's own start, so a width that holds the start holds
    // them all.
    const int offsetSize = sizeFor(offsetTableOffset);
    for (const quint64 offset : offsets)
        writeInteger(offset, offsetSize);

    // The trailer is 32 bytes: six zeros, two one-byte widths and three eight-byte numbers.
    // Readers locate it from the end of the data, so nothing may follow it.
    m_out.append(6, '\0');
    m_out.append(char(offsetSize));
    m_out.append(char(m_referenceSize));
    writeInteger(m_objects.size(), 8);
    writeInteger(top, 8);
    writeInteger(offsetTableOffset, 8);

    m_objects.clear();
    m_references.clear();
    m_strings.clear();
    m_scalars.clear();
    return std::exchange(m_out, {});
}

// Gives `value` its object index; containers come before their contents.
bool PropertyListBinaryWriter::flatten(const QVariant &value, int depth, quint64 &index)
{
    const Kind kind = PropertyListValue::kindOf(value);
    // Strings are checked once each, as they are added.
    if (kind != Kind::String) {
        // Gives a refusal for an invalid kind or a date outside the writable years, so the switch
        // below meets neither.
        if (const QString refusal = PropertyListValue::unwritable(value, kind, false); !refusal.isEmpty())
            return m_failure.fail(refusal);
    }
    switch (kind) {
    case Kind::Invalid:
        return false;
    case Kind::String:
        return addString(*static_cast<const QString *>(value.constData()), false, index);
    case Kind::Data:
        // Byte arrays are not looked up for sharing: two equal ones become two objects.
        index = m_objects.size();
        m_objects.push_back({kind, value});
        return true;
    case Kind::Date:
        // Keyed by the instant in milliseconds, so the same moment given in two time zones becomes
        // one object.
        index = addUnique(kind, value, quint64(value.toDateTime().toMSecsSinceEpoch()));
        return true;
    case Kind::Integer:
        index = addUnique(kind, value, quint64(value.toLongLong()));
        return true;
    case Kind::UnsignedInteger:
        index = addUnique(kind, value, value.toULongLong());
        return true;
    case Kind::Real:
        // Compared by bit pattern, so 0.0 and -0.0 stay separate and a NaN can match itself.
        index = addUnique(kind, value, std::bit_cast<quint64>(value.toDouble()));
        return true;
    case Kind::Boolean:
        index = addUnique(kind, value, value.toBool());
        return true;
    case Kind::Uid:
        index = addUnique(kind, value, value.value<PropertyListUID>().value);
        return true;
    case Kind::Dictionary:
    case Kind::Array:
        break;
    }

    // The top level has depth 0, so maxDepth nested containers pass and one more is refused.
    // Scalars have already returned above and may sit inside the deepest container. This also
    // bounds the recursion.
    if (depth >= PropertyListValue::maxDepth)
        return m_failure.fail(
            QStringLiteral("containers nested deeper than %1 levels").arg(PropertyListValue::maxDepth));
    index = m_objects.size();
    // The slot is taken before the contents are flattened, which puts the top-level value at index
    // 0. Its count and first reference are filled in afterwards.
    m_objects.push_back({kind, {}});
    // Kept local while the contents are flattened, because nested containers append their own runs
    // to m_references meanwhile. Appending this list in one go at the end keeps the container's
    // references contiguous.
    std::vector<quint64> references;
    if (kind == Kind::Dictionary) {
        const QVariantMap dictionary = PropertyListValue::dictionaryOf(value);
        references.reserve(size_t(dictionary.size()) * 2);
        // The format wants all key references first, then all values in the same order, hence two
        // loops: keys a and b give a, b, value of a, value of b.
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (!addString(it.key(), true, references.emplace_back()))
                return m_failure.within(it.key());
        }
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (!flatten(it.value(), depth + 1, references.emplace_back()))
                return m_failure.within(it.key());
        }
        // Looked up by index again, since adding the contents may have reallocated m_objects.
        m_objects[index].count = quint64(dictionary.size());
    } else {
        const QVariantList array = PropertyListValue::arrayOf(value);
        references.reserve(size_t(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (!flatten(array.at(i), depth + 1, references.emplace_back()))
                return m_failure.within(i);
        }
        m_objects[index].count = quint64(array.size());
    }
    m_objects[index].firstReference = m_references.size();
    m_references.insert(m_references.end(), references.begin(), references.end());
    return true;
}

// False, with the failure kept, when the string cannot be written.
bool PropertyListBinaryWriter::addString(const QString &string, bool isKey, quint64 &index)
{
    const auto found = m_strings.constFind(string);
    // Only strings that passed the check are stored, so a hit needs no second one. Keys and string
    // values share this table, so a key equal to a value is written once.
    if (found != m_strings.cend()) {
        index = found.value();
        return true;
    }
    if (const QString refusal = PropertyListValue::unwritableString(string, false); !refusal.isEmpty())
        return m_failure.fail((isKey ? QStringLiteral("the key ") : QStringLiteral("it ")) + refusal);
    index = m_objects.size();
    m_strings.insert(string, index);
    m_objects.push_back({Kind::String, string});
    return true;
}

quint64 PropertyListBinaryWriter::addUnique(Kind kind, const QVariant &value, quint64 bits)
{
    // The kind is part of the key because equal bits can mean different values: true and the
    // integer 1 both have bits 1 but need separate objects.
    const std::pair<int, quint64> key(int(kind), bits);
    const auto found = m_scalars.constFind(key);
    if (found != m_scalars.cend())
        return found.value();
    const quint64 index = m_objects.size();
    m_scalars.insert(key, index);
    m_objects.push_back({kind, value});
    return index;
}

void PropertyListBinaryWriter::writeObject(const Object &object)
{
    switch (object.kind) {
    case Kind::Boolean:
        m_out.append(object.value.toBool() ? '\x09' : '\x08');
        break;
    case Kind::Integer: {
        const qint64 integer = object.value.toLongLong();
        if (integer < 0) {
            // Negative numbers take the full eight bytes because shorter integers are read as
            // unsigned: a single byte 0xFF would come back as 255, not -1.
            m_out.append('\x13');
            writeInteger(quint64(integer), 8);
        } else {
            const int size = sizeFor(quint64(integer));
            // The low nibble is the exponent of the size: 300 needs two bytes and becomes 11 01
            // 2C.
            m_out.append(char(0x10 | std::countr_zero(unsigned(size))));
            writeInteger(quint64(integer), size);
        }
        break;
    }
    case Kind::UnsignedInteger:
        // Above INT64_MAX: the sixteen-byte signed form.
        m_out.append('\x14');
        // The zero upper half keeps the sixteen-byte number positive.
        writeInteger(0, 8);
        writeInteger(object.value.toULongLong(), 8);
        break;
    case Kind::Real:
        writeReal(0x23, object.value.toDouble());
        break;
    case Kind::Uid: {
        const quint64 uid = object.value.value<PropertyListUID>().value;
        const int size = sizeFor(uid);
        // Here the nibble is the byte count less one, unlike the exponent used for integers: 300
        // becomes 81 01 2C.
        m_out.append(char(0x80 | (size - 1)));
        writeInteger(uid, size);
        break;
    }
    case Kind::Date:
        writeReal(0x33, PropertyListValue::referenceSecondsFromDate(object.value.toDateTime()));
        break;
    case Kind::Data: {
        const auto &data = *static_cast<const QByteArray *>(object.value.constData());
        writeMarker(0x40, quint64(data.size()));
        m_out.append(data);
        break;
    }
    case Kind::String: {
        const auto &string = *static_cast<const QString *>(object.value.constData());
        if (isAscii(string)) {
            writeMarker(0x50, quint64(string.size()));
            m_out.append(string.toLatin1());
        } else {
            // The count is in UTF-16 units, not bytes, so the text takes twice as many bytes as
            // the marker says. A lone é becomes 61 00 E9.
            writeMarker(0x60, quint64(string.size()));
            const qsizetype start = m_out.size();
            m_out.resize(start + string.size() * 2);
            // The data pointer is taken after the resize, which may have moved the buffer.
            qToBigEndian<char16_t>(string.constData(), string.size(), m_out.data() + start);
        }
        break;
    }
    case Kind::Array:
    case Kind::Dictionary: {
        // A dictionary's marker counts pairs, while twice as many references follow: three pairs
        // give D3 and six references.
        writeMarker(object.kind == Kind::Array ? 0xA0 : 0xD0, object.count);
        const quint64 references = object.kind == Kind::Array ? object.count : object.count * 2;
        for (quint64 i = 0; i < references; ++i)
            writeInteger(m_references[object.firstReference + i], m_referenceSize);
        break;
    }
    case Kind::Invalid:
        break;
    }
}

// A type with its length in the low nibble, or 0xF and an integer object for 15 and more.
void PropertyListBinaryWriter::writeMarker(quint8 type, quint64 count)
{
    // The nibble value 15 announces a separate length, so a count of exactly 15 already needs the
    // long form. An array of 20 items starts AF 10 14.
    if (count < 15) {
        m_out.append(char(type | count));
        return;
    }
    m_out.append(char(type | 0x0f));
    const int size = sizeFor(count);
    m_out.append(char(0x10 | std::countr_zero(unsigned(size))));
    writeInteger(count, size);
}

void PropertyListBinaryWriter::writeInteger(quint64 value, int size)
{
    // Most significant byte first, as the format requires. Bytes above `size` are dropped
    // silently, so callers must pass a size that holds the value.
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        m_out.append(char(value >> shift));
}

void PropertyListBinaryWriter::writeReal(quint8 marker, double value)
{
    m_out.append(char(marker));
    // The IEEE 754 bits go through writeInteger to get the same big-endian order on any host.
    writeInteger(std::bit_cast<quint64>(value), 8);
}

} // namespace platform
