/*
 * Converts attributed text to and from keyed archives. The text is stored with either one
 * attribute dictionary for all of it, or an array of distinct dictionaries and a byte table of
 * pairs, run length then dictionary index. Both directions pass attributes through the same
 * filter, which keeps known names with values of the expected type and silently drops the rest,
 * while a damaged structure fails the whole read. The two entry points at the end register the
 * archive classes before use, and reading also charges a budget for what the decoded text expands
 * to.
 */
#include "Platform/Foundation/Text/AttributedStringArchive.h"

#include "Platform/Foundation/Serialization/KeyedArchiveFormat.h"
#include "Platform/Foundation/Serialization/KeyedArchiveRegistry.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/Text/ArchivedTextAttribute.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"

#include <QHash>
#include <QUrl>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace platform {

namespace {

namespace name = AttributeName;
using Kind = PropertyListValue::Kind;

const QString attributedStringClass = QStringLiteral("NSAttributedString");
const QString mutableAttributedStringClass = QStringLiteral("NSMutableAttributedString");
// Writing and reading share these keys; changing one would cut initWithCoder off from that part of
// existing archives.
const QString stringKey = QStringLiteral("NSString");
const QString attributesKey = QStringLiteral("NSAttributes");
const QString runsKey = QStringLiteral("NSAttributeInfo");

// The kinds of value attributeValue can check; several attribute names share one kind.
enum class ValueType { Font, Color, ParagraphStyle, Shadow, Attachment, Integer, Real, String, Link };

// Decides which attributes survive archiving. A name without an entry here is lost both when
// writing and when reading, so a new attribute needs one, and a new kind of value also needs a
// case in attributeValue.
const QHash<QString, ValueType> &valueTypes()
{
    static const QHash<QString, ValueType> types {
        {name::Font, ValueType::Font},
        {name::ParagraphStyle, ValueType::ParagraphStyle},
        {name::ForegroundColor, ValueType::Color},
        {name::BackgroundColor, ValueType::Color},
        {name::Kern, ValueType::Real},
        {name::StrikethroughStyle, ValueType::Integer},
        {name::UnderlineStyle, ValueType::Integer},
        {name::StrokeColor, ValueType::Color},
        {name::StrokeWidth, ValueType::Real},
        {name::Shadow, ValueType::Shadow},
        {name::TextEffect, ValueType::String},
        {name::Attachment, ValueType::Attachment},
        {name::Link, ValueType::Link},
        {name::BaselineOffset, ValueType::Real},
        {name::UnderlineColor, ValueType::Color},
        {name::StrikethroughColor, ValueType::Color},
        {name::Obliqueness, ValueType::Real},
    };
    return types;
}

bool isNumber(Kind kind)
{
    // Booleans count as numbers, so a stored true can serve as 1 for an underline style.
    return kind == Kind::Integer || kind == Kind::UnsignedInteger || kind == Kind::Real || kind == Kind::Boolean;
}

// The attribute value of a decoded one, or invalid when it is not what the attribute holds.
QVariant attributeValue(ValueType type, const QVariant &decoded)
{
    QVariant value = decoded;
    // Values arrive wrapped when read from an archive and bare when about to be written; both end
    // up bare here. A wrapper without a value leaves an invalid variant, which none of the cases
    // below accepts.
    if (const auto object = std::dynamic_pointer_cast<ArchivedTextAttribute>(KeyedArchivable::fromVariant(decoded)))
        value = object->value();
    const QMetaType metaType = value.metaType();
    const Kind kind = PropertyListValue::kindOf(value);
    switch (type) {
    case ValueType::Font:
        return metaType == QMetaType::fromType<Font>() ? value : QVariant();
    case ValueType::Color:
        return metaType == QMetaType::fromType<Color>() ? value : QVariant();
    case ValueType::ParagraphStyle:
        return metaType == QMetaType::fromType<ParagraphStyle>() ? value : QVariant();
    case ValueType::Shadow:
        return metaType == QMetaType::fromType<Shadow>() ? value : QVariant();
    case ValueType::Attachment:
        return metaType == QMetaType::fromType<TextAttachment>() ? value : QVariant();
    case ValueType::Integer: {
        if (!isNumber(kind))
            return {};
        // Fractions are cut towards zero: 1.9 becomes 1 and -1.9 becomes -1.
        const double number = kind == Kind::Real ? std::trunc(value.toDouble()) : double(value.toLongLong());
        // The range is tested on the double, before the cast to int, because casting a number that
        // does not fit is undefined. The negated comparison also refuses NaN, for which every
        // ordered comparison is false.
        if (kind == Kind::UnsignedInteger || !(std::abs(number) <= std::numeric_limits<int>::max()))
            return {};
        return int(number);
    }
    case ValueType::Real:
        // The result is a double whatever kind of number was stored, so equal amounts compare
        // equal later. Unsigned numbers are read as such, because the signed reading could turn
        // large ones negative.
        return isNumber(kind) ? QVariant(kind == Kind::UnsignedInteger ? double(value.toULongLong()) : value.toDouble())
                              : QVariant();
    case ValueType::String:
        return kind == Kind::String ? value : QVariant();
    case ValueType::Link:
        // A link may stay a plain string; it is not converted to a QUrl.
        return kind == Kind::String || metaType == QMetaType::fromType<QUrl>() ? value : QVariant();
    }
    return {};
}

// The attributes we know, with values of their types; archived objects are unwrapped.
QVariantMap knownAttributes(const QVariantMap &given)
{
    QVariantMap attributes;
    for (auto it = given.cbegin(); it != given.cend(); ++it) {
        const auto type = valueTypes().constFind(it.key());
        if (type == valueTypes().cend())
            continue;
        QVariant value = attributeValue(type.value(), it.value());
        // A value of the wrong type costs only its own attribute, not the dictionary or the read.
        if (value.isValid())
            attributes.insert(it.key(), std::move(value));
    }
    return attributes;
}

QVariantMap archivedDictionary(const QVariantMap &attributes)
{
    QVariantMap dictionary;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        // Numbers and strings get no wrapper object and go into the dictionary as they are.
        if (const auto object = ArchivedTextAttribute::forValue(it.value()))
            dictionary.insert(it.key(), KeyedArchivable::toVariant(object));
        else
            dictionary.insert(it.key(), it.value());
    }
    return dictionary;
}

// Writes seven bits per byte, lowest first, with the high bit set while more bytes follow: 300
// becomes AC 02. The loop tests at its end so that 0 still yields one byte.
void appendNumber(QByteArray &data, quint64 value)
{
    do {
        const quint8 low = value & 0x7f;
        value >>= 7;
        data.append(char(value ? low | 0x80 : low));
    } while (value);
}

// False at the end of the data, on a truncated number or one that needs more than 64 bits.
bool readNumber(const QByteArray &data, qsizetype &offset, quint64 &value)
{
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (offset >= data.size())
            return false;
        const quint8 byte = quint8(data[offset++]);
        const quint64 bits = byte & 0x7f;
        // The tenth byte arrives with shift 63, where a single bit of room is left, so anything
        // above 1 would overflow.
        if (shift == 63 && bits > 1)
            return false;
        // Reading AC 02 gives 44 from the first byte, then 2 shifted by 7, which is 256, together
        // 300.
        value |= bits << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

Error archiveError(const QString &description)
{
    return KeyedArchiveFormat::error(description);
}

} // namespace

AttributedStringArchive::AttributedStringArchive(AttributedString string)
    : m_string(std::move(string))
{ }

QString AttributedStringArchive::className() const
{
    return attributedStringClass;
}

void AttributedStringArchive::encodeWithCoder(KeyedArchiver &coder) const
{
    // The text is written even when empty; in that case no attributes or runs follow.
    coder.encodeString(m_string.string(), stringKey);
    if (m_string.length() == 0)
        return;

    // Equal dictionaries are stored once; runs that differ only in what is not archived become one.
    std::vector<QVariantMap> dictionaries;
    // Each pair holds a run's length and its index in dictionaries.
    std::vector<std::pair<qsizetype, size_t>> runs;
    for (qsizetype index = 0; index < m_string.length();) {
        Range range;
        // Filtering comes before comparing, so that attributes left out of the archive cannot keep
        // two dictionaries apart.
        const QVariantMap attributes = knownAttributes(m_string.attributesAtIndex(index, &range));
        size_t dictionary = 0;
        // A linear search through the distinct dictionaries found so far; ending at size() means
        // this one is new.
        while (dictionary < dictionaries.size() && dictionaries[dictionary] != attributes)
            ++dictionary;
        if (dictionary == dictionaries.size())
            dictionaries.push_back(attributes);
        // If 2 characters differ from the next 3 only by an unknown attribute, both find
        // dictionary 0 and become one run of 5.
        if (!runs.empty() && runs.back().second == dictionary)
            runs.back().first += range.length;
        else
            runs.emplace_back(range.length, dictionary);
        index = range.location + range.length;
    }

    // A single run implies a single dictionary, which is written bare and without a table;
    // initWithCoder applies such a dictionary to the whole text.
    if (runs.size() == 1) {
        coder.encodeObject(archivedDictionary(dictionaries.front()), attributesKey);
        return;
    }
    QVariantList archived;
    for (const QVariantMap &attributes : dictionaries)
        archived.append(archivedDictionary(attributes));
    QByteArray table;
    // Runs of 3, 4 and 2 characters, the first and last formatted alike, give two dictionaries and
    // the bytes 03 00 04 01 02 00.
    for (const auto &[length, dictionary] : runs) {
        appendNumber(table, quint64(length));
        appendNumber(table, quint64(dictionary));
    }
    coder.encodeObject(archived, attributesKey);
    coder.encodeObject(QVariant(table), runsKey);
}

// Checks each decoded part before building on it, since archive contents may have any shape. A
// failure is recorded in the coder and answered with null.
std::shared_ptr<KeyedArchivable> AttributedStringArchive::initWithCoder(KeyedUnarchiver &coder)
{
    const QVariant text = coder.decodeObject(stringKey);
    const QVariant attributes = coder.decodeObject(attributesKey);
    const QVariant runs = coder.decodeObject(runsKey);
    // One check covers all three decodes, and an error already recorded by the coder is kept
    // rather than replaced.
    if (coder.hasFailed())
        return {};
    const auto fail = [&coder](const QString &description) {
        coder.failWithError(archiveError(description));
        return std::shared_ptr<KeyedArchivable>();
    };
    // An invalid text value is accepted and becomes an empty string; a valid value of another type
    // is an error.
    if (text.isValid() && text.metaType().id() != QMetaType::QString)
        return fail(QStringLiteral("The attributed string's text is not a string"));
    const QString string = text.toString();

    std::vector<QVariantMap> dictionaries;
    const Kind attributesKind = PropertyListValue::kindOf(attributes);
    if (attributesKind == Kind::Dictionary) {
        dictionaries.push_back(knownAttributes(attributes.toMap()));
    } else if (attributesKind == Kind::Array) {
        for (const QVariant &item : attributes.toList()) {
            if (PropertyListValue::kindOf(item) != Kind::Dictionary)
                return fail(QStringLiteral("The attributed string's attributes hold something not a dictionary"));
            // A dictionary is added even if filtering empties it, because the run table refers to
            // dictionaries by position.
            dictionaries.push_back(knownAttributes(item.toMap()));
        }
    } else if (attributes.isValid()) {
        return fail(QStringLiteral("The attributed string's attributes are neither a dictionary nor an array"));
    }

    if (!runs.isValid()) {
        // One dictionary and no run table: the dictionary covers the whole text.
        if (dictionaries.size() > 1)
            return fail(QStringLiteral("The attributed string has several attribute dictionaries and no runs"));
        return std::make_shared<AttributedStringArchive>(
            AttributedString(string, dictionaries.empty() ? QVariantMap() : dictionaries.front()));
    }
    if (runs.metaType().id() != QMetaType::QByteArray)
        return fail(QStringLiteral("The attributed string's run table is not data"));

    // The text is rebuilt run by run through append, which merges neighbours that became equal
    // once unknown attributes were dropped.
    AttributedString result;
    const QByteArray table = runs.toByteArray();
    qsizetype offset = 0;
    qsizetype covered = 0;
    // A pass consumes at least two bytes or fails, so the loop ends. An empty table is accepted
    // only for empty text, by the coverage test after the loop.
    while (offset < table.size()) {
        quint64 length = 0;
        quint64 dictionary = 0;
        if (!readNumber(table, offset, length) || !readNumber(table, offset, dictionary))
            return fail(QStringLiteral("The attributed string's run table is damaged at byte %1").arg(offset));
        // covered never exceeds string.size(), so the difference is not negative. Comparing as
        // quint64 before the casts below keeps a huge stored length from turning into a negative
        // one.
        if (length > quint64(string.size() - covered))
            return fail(QStringLiteral("The attributed string's runs pass the end of its text"));
        // The index is checked even for a run of length 0, which otherwise adds nothing.
        if (dictionary >= dictionaries.size())
            return fail(QStringLiteral("A run of the attributed string names attribute dictionary %1 of %2")
                            .arg(dictionary)
                            .arg(dictionaries.size()));
        if (length > 0)
            result.append(string.mid(covered, qsizetype(length)), dictionaries[size_t(dictionary)]);
        covered += qsizetype(length);
    }
    // The runs must cover the text exactly; a shortfall is an error, not a tail without
    // attributes.
    if (covered != string.size())
        return fail(QStringLiteral("The attributed string's runs cover %1 of its %2 characters")
                        .arg(covered)
                        .arg(string.size()));
    return std::make_shared<AttributedStringArchive>(std::move(result));
}

// Both class names are read by the same function, while className gives just the immutable one, so
// text read under the mutable name is written back under the other.
void AttributedStringArchive::registerClasses()
{
    KeyedArchiveRegistry::registerClass(attributedStringClass, initWithCoder);
    KeyedArchiveRegistry::registerClass(mutableAttributedStringClass, initWithCoder);
    ArchivedTextAttribute::registerClasses();
}

namespace {

void registerOnce()
{
    static std::once_flag once;
    // Threads arriving during the first registration wait until it is complete, so none goes on
    // with a half-filled registry.
    std::call_once(once, AttributedStringArchive::registerClasses);
}

// What the text stands for once its shared objects are expanded: its characters, its runs, and an attachment's
// contents each time the text refers to them.
bool spendOn(const AttributedString &string, ReadBudget &budget)
{
    // Characters are charged at two bytes each, the size of a QChar.
    if (!budget.spendBytes(string.length() * qsizetype(sizeof(QChar))))
        return false;
    for (qsizetype index = 0; index < string.length();) {
        Range range;
        const QVariantMap attributes = string.attributesAtIndex(index, &range);
        // Charged once per run, so finely divided formatting costs more than its characters alone.
        if (!budget.spendNodes())
            return false;
        const QVariant attachment = attributes.value(name::Attachment);
        if (attachment.metaType() == QMetaType::fromType<TextAttachment>()) {
            // Counts the attachment characters in the run, not the run itself: three of them
            // sharing contents of 1000 bytes cost 3000.
            const qsizetype references = QStringView(string.string())
                                             .mid(range.location, range.length)
                                             .count(QChar(TextAttachment::Character));
            if (!budget.spendBytes(references * attachment.value<TextAttachment>().contents.size()))
                return false;
        }
        index = range.end();
    }
    return true;
}

} // namespace

QByteArray AttributedStringArchive::archivedData(
    const AttributedString &string, Error *error, KeyedArchiver::OutputFormat format)
{
    registerOnce();
    // The text is copied into a temporary root object, so the caller's string is left untouched.
    return KeyedArchiver::archivedDataWithRootObject(std::make_shared<AttributedStringArchive>(string), error, format);
}

std::optional<AttributedString> AttributedStringArchive::attributedStringWithData(
    const QByteArray &data, Error *error, ReadBudget *budget)
{
    registerOnce();
    ReadBudget ownBudget;
    // A caller can pass one budget to several reads to limit them together; without one, this read
    // gets a fresh budget of its own.
    ReadBudget &spending = budget ? *budget : ownBudget;
    // Errors are collected locally first, so a failure is noticed even when the caller passed no
    // error pointer.
    Error readError;
    const QVariant root = KeyedUnarchiver::unarchivedObjectWithData(data, &readError, spending);
    if (!readError.isNull()) {
        Error::set(error, readError);
        return std::nullopt;
    }
    // An archive can be well formed and still hold some other object at its root; the cast then
    // gives null.
    const auto archive = std::dynamic_pointer_cast<AttributedStringArchive>(KeyedArchivable::fromVariant(root));
    if (!archive) {
        Error::set(error, archiveError(QStringLiteral("The archive's root object is not an attributed string")));
        return std::nullopt;
    }
    // Decoding and expansion draw on the same budget, so a small archive whose shared attachment
    // is referred to many times can still be refused here.
    if (!spendOn(archive->attributedString(), spending)) {
        Error::set(error, spending.error());
        return std::nullopt;
    }
    return archive->attributedString();
}

} // namespace platform
