/*
 * Decodes a binary property list by random access: the trailer at the end locates a table of
 * offsets, and the table locates each object. read() validates the trailer and then descends from
 * the top object, with readObject() calling itself for the contents of containers. Objects are
 * decoded once and kept by index together with their cost and height, so shared ones are reused
 * but charged again. Lengths and positions are checked against the offset table before bytes are
 * read, and a failed step returns false up the whole chain with the error in m_error.
 */
#include "Platform/Foundation/Serialization/PropertyListBinaryReader.h"

#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>

namespace platform {

namespace {

constexpr quint64 headerSize = 8;
constexpr quint64 trailerSize = 32;

QString hex(quint8 marker)
{
    return QStringLiteral("0x%1").arg(marker, 2, 16, QLatin1Char('0'));
}

// Lone surrogates become U+FFFD: nothing can write them back, and the rest of the file is worth keeping.
void repairSurrogates(QString &string)
{
    const qsizetype size = string.size();
    const char16_t *text = reinterpret_cast<const char16_t *>(string.constData());
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i];
        if (c < 0xD800 || c >= 0xE000)
            continue;
        // A high surrogate followed by a low one is a valid pair, and both are stepped over. D83D
        // DE00 stays as it is, while D83D 0041 becomes FFFD 0041.
        if (c < 0xDC00 && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            ++i;
            continue;
        }
        string[i] = QChar::ReplacementCharacter;
        // Writing through operator[] may detach the string and move its text, so the pointer is
        // fetched again.
        text = reinterpret_cast<const char16_t *>(string.constData());
    }
}

} // namespace

// The reader keeps a pointer into `data` and not a copy, so the bytes must stay alive and
// unchanged until read() has returned.
PropertyListBinaryReader::PropertyListBinaryReader(const QByteArray &data, const ReadLimits &limits)
    : m_bytes(reinterpret_cast<const uchar *>(data.constData()))
    , m_size(quint64(data.size()))
    , m_ownBudget(std::in_place, limits)
    , m_budget(*m_ownBudget)
{ }

PropertyListBinaryReader::PropertyListBinaryReader(const QByteArray &data, ReadBudget &budget)
    : m_bytes(reinterpret_cast<const uchar *>(data.constData()))
    , m_size(quint64(data.size()))
    , m_budget(budget)
{ }

QVariant PropertyListBinaryReader::read(Error *error)
{
    QVariant result;
    // The trailer must come first: it sets the sizes and the object count that readObject()
    // indexes with, and checks that the top object exists.
    const bool ok = readTrailer() && readObject(m_topObject, 0, result);
    m_objects.clear();
    m_states.clear();
    m_expanded.clear();
    if (!ok) {
        Error::set(error, m_error);
        return {};
    }
    return result;
}

bool PropertyListBinaryReader::readTrailer()
{
    if (m_size < headerSize || std::memcmp(m_bytes, "bplist", 6) != 0)
        return fail(QStringLiteral("Not a binary property list"), 0, PropertyListValue::unknownFormatErrorCode);
    if (std::memcmp(m_bytes + 6, "00", 2) != 0)
        return fail(
            QStringLiteral("Unsupported binary property list version"), 6, PropertyListValue::unknownFormatErrorCode);
    // The smallest possible file is 41 bytes: the header, one byte of object data and the trailer.
    if (m_size < headerSize + 1 + trailerSize)
        return fail(QStringLiteral("Truncated binary property list"), m_size);

    const quint64 trailer = m_size - trailerSize;
    m_offsetSize = m_bytes[trailer + 6];
    m_referenceSize = m_bytes[trailer + 7];
    m_objectCount = readUnsigned(trailer + 8, 8);
    m_topObject = readUnsigned(trailer + 16, 8);
    m_offsetTableOffset = readUnsigned(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
        return fail(QStringLiteral("Invalid offset or reference size in the trailer"), trailer + 6);
    if (m_objectCount == 0 || m_topObject >= m_objectCount)
        return fail(QStringLiteral("Invalid object count or top object in the trailer"), trailer + 8);
    // Dividing the room by the entry size avoids a product that could overflow. With the trailer
    // at 100, the table at 80 and two-byte offsets, at most 10 objects fit.
    if (m_offsetTableOffset < headerSize + 1 || m_offsetTableOffset > trailer
        || m_objectCount > (trailer - m_offsetTableOffset) / quint64(m_offsetSize))
        return fail(QStringLiteral("Offset table outside the data"), trailer + 24);

    // Allocated after the checks above, which bound the count by the file's size; a forged count
    // cannot ask for more slots than the table has bytes.
    m_objects.assign(m_objectCount, QVariant());
    m_states.assign(m_objectCount, State::Unread);
    m_expanded.assign(m_objectCount, Expanded());
    return true;
}

// `depth`: the containers around the object.
bool PropertyListBinaryReader::readObject(quint64 index, int depth, QVariant &value)
{
    // The index must be below m_objectCount, as readTrailer() and readReference() ensure. With the
    // table at 80 and two-byte offsets, object 3 has its entry at 86.
    const quint64 entry = m_offsetTableOffset + index * quint64(m_offsetSize);
    if (m_states[index] == State::Read) {
        // Shared, but whoever walks or writes the value meets it once per reference.
        const Expanded &expanded = m_expanded[index];
        // An object first read near the top may be referred to again much deeper, so its stored
        // height is added to the present depth: height 2 at depth 5 needs 7 levels.
        if (!m_budget.spend(expanded.nodes, expanded.bytes) || !m_budget.allowsDepth(depth + expanded.height))
            return overrun(entry);
        value = m_objects[index];
        return true;
    }
    if (m_states[index] == State::Reading)
        return fail(QStringLiteral("Object %1 contains itself").arg(index), entry);

    const quint64 offset = readUnsigned(entry, m_offsetSize);
    if (offset < headerSize || offset >= m_offsetTableOffset)
        return fail(QStringLiteral("Object %1 has an offset outside the data").arg(index), entry);
    if (!m_budget.spendNodes())
        return overrun(offset);
    // The object's own node has just been spent, so one is taken off to make the stored cost
    // include it.
    const qint64 nodesBefore = m_budget.nodesSpent() - 1;
    const qint64 bytesBefore = m_budget.bytesSpent();
    int height = 0;

    const quint8 marker = m_bytes[offset];
    quint64 position = offset + 1;
    switch (marker >> 4) {
    case 0x0:
        if (marker != 0x08 && marker != 0x09)
            return fail(QStringLiteral("Unsupported object type %1").arg(hex(marker)), offset);
        value = marker == 0x09;
        break;
    case 0x1: {
        // The low nibble is a power of two: 0x10 is one byte, 0x13 eight and 0x14 sixteen.
        const int size = 1 << (marker & 0x0f);
        if (size > 16 || !fits(position, quint64(size)))
            return fail(QStringLiteral("Invalid integer"), offset);
        if (size < 8) {
            // One, two and four bytes hold unsigned values.
            value = QVariant::fromValue(qint64(readUnsigned(position, size)));
        } else if (size == 8) {
            // Eight bytes are two's complement, so eight bytes of 0xFF give -1.
            value = QVariant::fromValue(qint64(readUnsigned(position, 8)));
        } else {
            // Sixteen bytes, signed: what writers use for values above INT64_MAX.
            const quint64 high = readUnsigned(position, 8);
            const quint64 low = readUnsigned(position + 8, 8);
            // The value fits when the high half merely extends the low one. High 0 with the top
            // bit of low set is a quint64 from 2^63 up; high all ones with that bit set is a
            // negative qint64.
            const bool lowIsNegative = low > quint64(std::numeric_limits<qint64>::max());
            if (high == 0)
                value = lowIsNegative ? QVariant::fromValue(low) : QVariant::fromValue(qint64(low));
            else if (high == std::numeric_limits<quint64>::max() && lowIsNegative)
                value = QVariant::fromValue(qint64(low));
            else
                return fail(QStringLiteral("Integer does not fit in 64 bits"), offset);
        }
        break;
    }
    case 0x2:
        if (marker == 0x22 && fits(position, 4))
            value = double(std::bit_cast<float>(quint32(readUnsigned(position, 4))));
        else if (marker == 0x23 && fits(position, 8))
            value = std::bit_cast<double>(readUnsigned(position, 8));
        else
            return fail(QStringLiteral("Invalid real"), offset);
        break;
    case 0x3: {
        if (marker != 0x33 || !fits(position, 8))
            return fail(QStringLiteral("Invalid date"), offset);
        const QDateTime date
            = PropertyListValue::dateFromReferenceSeconds(std::bit_cast<double>(readUnsigned(position, 8)));
        if (!date.isValid())
            return fail(QStringLiteral("Date out of range"), offset);
        value = date;
        break;
    }
    case 0x4:
    case 0x5: {
        quint64 count = 0;
        if (!readCount(position, marker, count))
            return false;
        if (!fits(position, count))
            return fail(QStringLiteral("Object %1 runs past the end of the data").arg(index), offset);
        // Charged after the bounds check and before the copy, so an overrun costs no allocation.
        if (!m_budget.spendBytes(qint64(count)))
            return overrun(offset);
        const char *bytes = reinterpret_cast<const char *>(m_bytes + position);
        if (marker >> 4 == 0x4)
            value = QByteArray(bytes, qsizetype(count));
        else
            value = QString::fromLatin1(bytes, qsizetype(count));
        break;
    }
    case 0x6: {
        quint64 count = 0;
        if (!readCount(position, marker, count))
            return false;
        // The first test keeps count * 2 from wrapping round, which could make a huge count seem
        // to fit.
        if (count > m_size / 2 || !fits(position, count * 2))
            return fail(QStringLiteral("Object %1 runs past the end of the data").arg(index), offset);
        if (!m_budget.spendBytes(qint64(count * 2)))
            return overrun(offset);
        QString string(qsizetype(count), Qt::Uninitialized);
        qFromBigEndian<char16_t>(m_bytes + position, qsizetype(count), string.data());
        repairSurrogates(string);
        value = std::move(string);
        break;
    }
    case 0x8: {
        // Keyed archives' object references: one to eight bytes, unsigned.
        const int size = (marker & 0x0f) + 1;
        if (size > 8 || !fits(position, quint64(size)))
            return fail(QStringLiteral("Invalid UID"), offset);
        value = QVariant::fromValue(PropertyListUID {readUnsigned(position, size)});
        break;
    }
    case 0xA:
    case 0xD: {
        const bool isDictionary = marker >> 4 == 0xD;
        quint64 count = 0;
        if (!readCount(position, marker, count))
            return false;
        const quint64 references = isDictionary ? 2 : 1;
        // Dividing first keeps the product below from wrapping round. In 1000 bytes with two-byte
        // references, a dictionary can claim at most 250 pairs.
        if (count > m_size / quint64(m_referenceSize) / references
            || !fits(position, count * references * quint64(m_referenceSize)))
            return fail(QStringLiteral("Object %1 runs past the end of the data").arg(index), offset);

        if (!m_budget.allowsDepth(depth + 1))
            return overrun(offset);
        // Containers alone are marked, since they are the objects that refer to others. A
        // reference back to one in this state is a cycle and would recurse without end.
        m_states[index] = State::Reading;
        if (isDictionary) {
            std::map<QString, QVariant> dictionary;
            // All key references come first, then all value references. With two pairs and
            // one-byte references, the keys are at position and position + 1, the values at
            // position + 2 and position + 3.
            const quint64 valuesPosition = position + count * quint64(m_referenceSize);
            for (quint64 i = 0; i < count; ++i) {
                quint64 keyIndex = 0;
                quint64 valueIndex = 0;
                QVariant key;
                QVariant item;
                if (!readReference(position + i * quint64(m_referenceSize), keyIndex)
                    || !readObject(keyIndex, depth + 1, key))
                    return false;
                if (key.metaType().id() != QMetaType::QString)
                    return fail(QStringLiteral("Dictionary key is not a string"), offset);
                if (!readReference(valuesPosition + i * quint64(m_referenceSize), valueIndex)
                    || !readObject(valueIndex, depth + 1, item))
                    return false;
                // Keys are strings, whose height is 0, so the values alone decide the height.
                height = std::max(height, m_expanded[valueIndex].height);
                // The end hint makes insertion cheap when keys arrive in sorted order; other
                // orders still work. A repeated key takes the later value.
                dictionary.insert_or_assign(
                    dictionary.end(), *static_cast<const QString *>(key.constData()), std::move(item));
            }
            value = QVariantMap(std::move(dictionary));
        } else {
            QVariantList array;
            array.reserve(qsizetype(count));
            for (quint64 i = 0; i < count; ++i) {
                quint64 itemIndex = 0;
                QVariant item;
                if (!readReference(position + i * quint64(m_referenceSize), itemIndex)
                    || !readObject(itemIndex, depth + 1, item))
                    return false;
                height = std::max(height, m_expanded[itemIndex].height);
                array.append(std::move(item));
            }
            value = std::move(array);
        }
        // Counts this container itself: an empty array has height 1, and an array holding it has
        // height 2.
        ++height;
        break;
    }
    default:
        return fail(QStringLiteral("Unsupported object type %1").arg(hex(marker)), offset);
    }
    // Stored before returning, because the enclosing container reads this object's height from
    // m_expanded and later references take the value from here.
    m_objects[index] = value;
    m_states[index] = State::Read;
    m_expanded[index] = {m_budget.nodesSpent() - nodesBefore, m_budget.bytesSpent() - bytesBefore, height};
    return true;
}

// A length in the marker's low nibble, or 0xF and an integer object after it.
bool PropertyListBinaryReader::readCount(quint64 &position, quint8 marker, quint64 &count)
{
    // On success `position` is at the first content byte. Marker 0x5F followed by 0x10 0x14 means
    // 20 characters and moves it on by two; marker 0x53 means 3 and leaves it. An extended count
    // can be any 64-bit number, so callers bound it before multiplying.
    count = marker & 0x0f;
    if (count != 0x0f)
        return true;
    const quint64 offset = position;
    if (!fits(position, 1) || (m_bytes[position] & 0xf0) != 0x10 || (m_bytes[position] & 0x0f) > 3)
        return fail(QStringLiteral("Invalid length"), offset);
    const int size = 1 << (m_bytes[position] & 0x0f);
    if (!fits(position + 1, quint64(size)))
        return fail(QStringLiteral("Invalid length"), offset);
    count = readUnsigned(position + 1, size);
    position += 1 + quint64(size);
    return true;
}

bool PropertyListBinaryReader::readReference(quint64 position, quint64 &index)
{
    // The position is not checked here: the caller has already made sure that the container's
    // whole run of references fits.
    index = readUnsigned(position, m_referenceSize);
    if (index >= m_objectCount)
        return fail(QStringLiteral("Object reference %1 out of range").arg(index), position);
    return true;
}

// Objects lie between the header and the offset table.
bool PropertyListBinaryReader::fits(quint64 position, quint64 length) const
{
    // Written as a subtraction because position + length could wrap round; the first test keeps
    // the difference from going below zero.
    return position <= m_offsetTableOffset && length <= m_offsetTableOffset - position;
}

// Big-endian, with no bounds check, so callers check the range first. The size is at most 8: bytes
// 0x01 0x02 give 258.
quint64 PropertyListBinaryReader::readUnsigned(quint64 position, int size) const
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | m_bytes[position + quint64(i)];
    return value;
}

// Returns false so that a failing step can record its error and leave in one statement.
bool PropertyListBinaryReader::fail(const QString &what, quint64 offset, qint64 code)
{
    m_error = PropertyListValue::errorAtOffset(what, qint64(offset), code);
    return false;
}

bool PropertyListBinaryReader::overrun(quint64 offset)
{
    // Gives the budget's message a byte offset and keeps its error as the underlying one, so an
    // overrun can be told from damaged data.
    m_error = PropertyListValue::withUnderlying(
        PropertyListValue::errorAtOffset(m_budget.error().description(), qint64(offset)), m_budget.error());
    return false;
}

} // namespace platform
