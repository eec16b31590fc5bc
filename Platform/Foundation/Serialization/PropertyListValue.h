#pragma once

#include "Platform/Foundation/Serialization/PropertyListUID.h"
#include "Platform/Foundation/Serialization/ReadBudget.h"
#include "Platform/Foundation/System/Error.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>

namespace platform {

// What the property-list readers and writers share: the kinds of value, the
// date epoch, the nesting limit and the shape of their errors.
class PropertyListValue
{
public:
    enum class Kind { Invalid, Dictionary, Array, String, Data, Date, Integer, UnsignedInteger, Real, Boolean, Uid };

    // Deepest nesting of containers written, and read with the default limits; a keyed archive's reference counts
    // as a container, since XML writes it as one. It keeps recursion and explicit stacks small whatever the input
    // holds.
    static constexpr int maxDepth = ReadLimits::defaultMaxDepth;

    static constexpr qint64 corruptErrorCode = 3840;
    static constexpr qint64 unknownFormatErrorCode = 3841;
    static constexpr qint64 writeInvalidErrorCode = 3852;

    // The kind a writer gives `value`: QVariantHash counts as a dictionary,
    // QStringList as an array, every integer type as an integer (unsigned when
    // above INT64_MAX), float as a real, PropertyListUID as a Uid; a null
    // QDateTime is Invalid.
    static Kind kindOf(const QVariant &value);
    // An integer, real or boolean: what a property list stores as a number.
    static bool isNumber(const QVariant &value);

    // The dates both forms write: the years 1 to 9999, all that plistlib (in either form) and our XML reader read.
    static const QDateTime &earliestWritableDate();
    static const QDateTime &latestWritableDate();
    static bool isWritableDate(const QDateTime &date);
    // Whether the UTF-16 unit at `at` is one XML 1.0 cannot carry: U+0000-U+001F but tab, LF and CR; U+FFFE,
    // U+FFFF; a surrogate without its partner (which no property list can carry).
    static bool xmlCannotCarryAt(QStringView text, qsizetype at);
    // The first such unit, or -1. One comparison a character for ordinary text.
    static qsizetype firstUnitXmlCannotCarry(QStringView text);

    // Entries of a QVariantMap or QVariantHash, in key order.
    static QVariantMap dictionaryOf(const QVariant &value);
    // Items of a QVariantList or QStringList.
    static QVariantList arrayOf(const QVariant &value);

    // Dates are seconds since 2001-01-01T00:00:00Z. A value that is not finite
    // or lies millions of years away gives a null QDateTime.
    static QDateTime dateFromReferenceSeconds(double seconds);
    static double referenceSecondsFromDate(const QDateTime &date);

    // Why a writer cannot write a value or a key ("holds U+0001, …"), for its error; empty when it can. Every writer
    // refuses dates outside the years 1 to 9999 (what plistlib reads) and strings with a lone surrogate (UTF-8 and
    // UTF-16 cannot carry one); XML also control characters other than tab, LF and CR, U+FFFE and U+FFFF.
    static QString unwritable(const QVariant &value, Kind kind, bool xml);
    static QString unwritableString(const QString &string, bool xml);

    static QString errorDomain();
    // XML errors name the line and the byte offset, binary ones the byte offset.
    static Error errorAtLine(const QString &what, qint64 line, qint64 offset, qint64 code = corruptErrorCode);
    static Error errorAtOffset(const QString &what, qint64 offset, qint64 code = corruptErrorCode);
    // `error` with `underlying` (a read budget's overrun) under Error::UnderlyingErrorKey.
    static Error withUnderlying(const Error &error, const Error &underlying);
};

// Where a writer gave up and why. The key path ("groups/3/snippets/12/plainText") is built as the failure unwinds,
// so writing that succeeds pays nothing for it.
class PropertyListWriteFailure
{
public:
    bool fail(const QString &what);
    // Each returns false, for the caller to pass on.
    bool within(const QString &key);
    bool within(qsizetype index);

    // Domain "PropertyListError", code writeInvalidErrorCode, the path in the user info under "keyPath".
    Error error() const;

private:
    QString m_what;
    QStringList m_path;
};

} // namespace platform
