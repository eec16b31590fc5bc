/*
 * Sorts variants into the kinds a property list can hold, converts containers and dates to one
 * common form, and decides what can be written. kindOf comes first: the container conversions and
 * refusal checks cast the variant's storage directly and depend on the kind being right. The
 * checks return a refusal as a sentence fragment, with an empty string meaning the value is
 * writable. PropertyListWriteFailure keeps such a fragment, collects the path while the writer's
 * recursion unwinds, and joins both into the final error.
 */
#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include "Platform/Foundation/Time/ReferenceDate.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// About three million years either way: far inside what QDateTime and qint64 milliseconds hold.
constexpr double maxReferenceSeconds = 1e14;

QString codePoint(char16_t c)
{
    // Pads to four digits, so 0x1 reads U+0001.
    return QStringLiteral("U+%1").arg(QString::number(uint(c), 16).toUpper(), 4, QLatin1Char('0'));
}

} // namespace

PropertyListValue::Kind PropertyListValue::kindOf(const QVariant &value)
{
    // Tested apart from the switch because a custom type gets its id at run time, which a case
    // label cannot use.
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
        // A null or invalid date has the right type but no instant to store, so it counts as no
        // property-list value.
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
        // Only values above 9223372036854775807 keep a kind of their own. An unsigned 5 is an
        // Integer like a signed 5, so the binary writer can share one object between them.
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
    // Booleans count as numbers here, though kindOf keeps them apart.
    case Kind::Boolean:
        return true;
    default:
        return false;
    }
}

QVariantMap PropertyListValue::dictionaryOf(const QVariant &value)
{
    // The value must be of kind Dictionary: whatever is not a map is cast to a hash without a
    // further check.
    if (value.metaType().id() == QMetaType::QVariantMap)
        return *static_cast<const QVariantMap *>(value.constData());
    // Copying into a map sorts the keys, so a hash's arbitrary iteration order does not reach the
    // output.
    QVariantMap map;
    const auto &hash = *static_cast<const QVariantHash *>(value.constData());
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariantList PropertyListValue::arrayOf(const QVariant &value)
{
    // The value must be of kind Array, as anything but a variant list is taken to be a string
    // list.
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
    // Has to precede the rounding, whose result is unspecified for NaN, infinity or a number too
    // large. At the limit, 1e14 seconds are 1e17 milliseconds, well below the qint64 maximum of
    // about 9.2e18. A refused number gives a null date.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds)
        return {};
    // Rounds to the nearest millisecond instead of cutting off: 1.2346 seconds become 1235 ms
    // after the reference date.
    return QDateTime::fromMSecsSinceEpoch(ReferenceDate::msecsSinceEpoch + std::llround(seconds * 1000.0), Qt::UTC);
}

double PropertyListValue::referenceSecondsFromDate(const QDateTime &date)
{
    return ReferenceDate::secondsSince(date);
}

const QDateTime &PropertyListValue::earliestWritableDate()
{
    static const QDateTime date(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

const QDateTime &PropertyListValue::latestWritableDate()
{
    // Includes the last millisecond, because isWritableDate compares with an inclusive bound.
    static const QDateTime date(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    return date;
}

bool PropertyListValue::isWritableDate(const QDateTime &date)
{
    static const qint64 earliest = earliestWritableDate().toMSecsSinceEpoch();
    static const qint64 latest = latestWritableDate().toMSecsSinceEpoch();
    // The range is judged in UTC, whatever zone the date carries: 00:30 on 1 January 10000 at
    // UTC+1 is still 23:30 on 31 December 9999 and passes.
    const qint64 msecs = date.toMSecsSinceEpoch();
    return date.isValid() && msecs >= earliest && msecs <= latest;
}

bool PropertyListValue::xmlCannotCarryAt(QStringView text, qsizetype at)
{
    const char16_t c = text[at].unicode();
    // Tab, line feed and carriage return are the only control characters below space that XML 1.0
    // allows.
    if (c < 0x20)
        return c != u'\t' && c != u'\n' && c != u'\r';
    if (c == 0xFFFE || c == 0xFFFF)
        return true;
    // A surrogate is judged by its neighbour, so the caller must pass the whole text rather than a
    // single unit. In D83D DE00 both halves pass; either one alone is refused.
    if (QChar::isHighSurrogate(c))
        return at + 1 >= text.size() || !text[at + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(c))
        return at == 0 || !text[at - 1].isHighSurrogate();
    return false;
}

qsizetype PropertyListValue::firstUnitXmlCannotCarry(QStringView text)
{
    const char16_t *data = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // From space to below the surrogates, in one comparison.
        if (char16_t(data[i] - 0x20) < char16_t(0xD800 - 0x20))
            continue;
        if (xmlCannotCarryAt(text, i))
            return i;
    }
    return -1;
}

QString PropertyListValue::unwritable(const QVariant &value, Kind kind, bool xml)
{
    switch (kind) {
    case Kind::Invalid:
        // The type is looked at again because kindOf reports a null date and a foreign type alike
        // as Invalid, and the message should tell them apart.
        if (value.metaType().id() == QMetaType::QDateTime)
            return QStringLiteral("it is a null date");
        return value.isValid() ? QStringLiteral("it is a %1, not a property-list value").arg(value.typeName())
                               : QStringLiteral("it is nil");
    case Kind::String: {
        // `kind` must be what kindOf gave for this value, since the cast relies on it.
        const QString refusal = unwritableString(*static_cast<const QString *>(value.constData()), xml);
        return refusal.isEmpty() ? refusal : QStringLiteral("it ") + refusal;
    }
    case Kind::Date:
        if (!isWritableDate(value.toDateTime()))
            return QStringLiteral("the date %1 lies outside the years 1 to 9999")
                .arg(value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
        return {};
    default:
        return {};
    }
}

QString PropertyListValue::unwritableString(const QString &string, bool xml)
{
    qsizetype at = -1;
    if (xml) {
        at = firstUnitXmlCannotCarry(string);
    } else {
        // The binary form carries any character but half a surrogate pair.
        for (qsizetype i = 0; i < string.size() && at < 0; ++i) {
            // Testing for a surrogate first limits the XML rule to its pairing part, so control
            // characters and U+FFFF pass in binary form.
            if (string[i].isSurrogate() && xmlCannotCarryAt(string, i))
                at = i;
        }
    }
    if (at < 0)
        return {};
    const char16_t c = string[at].unicode();
    // The texts start with a verb so that callers can put "it " or "the key " in front.
    if (c < 0x20)
        return QStringLiteral("holds %1, a control character XML cannot carry").arg(codePoint(c));
    if (QChar::isSurrogate(c))
        return QStringLiteral("holds a lone surrogate %1, which no property list can carry").arg(codePoint(c));
    return QStringLiteral("holds %1, which XML cannot carry").arg(codePoint(c));
}

QString PropertyListValue::errorDomain()
{
    return QStringLiteral("PropertyListError");
}

Error PropertyListValue::errorAtLine(const QString &what, qint64 line, qint64 offset, qint64 code)
{
    // The position is stored as numbers as well, so callers need not parse it out of the text.
    return Error(errorDomain(), code, QStringLiteral("%1 at line %2 (byte offset %3)").arg(what).arg(line).arg(offset),
        {{QStringLiteral("line"), line}, {QStringLiteral("offset"), offset}});
}

Error PropertyListValue::errorAtOffset(const QString &what, qint64 offset, qint64 code)
{
    return Error(errorDomain(), code, QStringLiteral("%1 at byte offset %2").arg(what).arg(offset),
        {{QStringLiteral("offset"), offset}});
}

Error PropertyListValue::withUnderlying(const Error &error, const Error &underlying)
{
    QVariantMap userInfo = error.userInfo();
    // Replaces an underlying error already present; the other entries are kept, and the error
    // passed in is left unchanged.
    userInfo.insert(Error::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return Error(error.domain(), error.code(), error.description(), userInfo);
}

bool PropertyListWriteFailure::fail(const QString &what)
{
    // Returning false lets a writer record the reason and leave in one statement.
    m_what = what;
    return false;
}

bool PropertyListWriteFailure::within(const QString &key)
{
    // Called from the innermost container outwards, so each step goes in front. A bad value under
    // "date" in item 2 of "items" adds date, 2, items and reads items/2/date.
    m_path.prepend(key);
    return false;
}

bool PropertyListWriteFailure::within(qsizetype index)
{
    m_path.prepend(QString::number(index));
    return false;
}

Error PropertyListWriteFailure::error() const
{
    const QString path = m_path.join(QLatin1Char('/'));
    const QString where
        = path.isEmpty() ? QStringLiteral("the top-level value") : QStringLiteral("the value at %1").arg(path);
    // Both texts go into one arg call, so a "%2" inside a key is not mistaken for a placeholder.
    return Error(PropertyListValue::errorDomain(), PropertyListValue::writeInvalidErrorCode,
        QStringLiteral("Cannot write %1 as a property list: %2").arg(where, m_what),
        {{QStringLiteral("keyPath"), path}});
}

} // namespace platform
