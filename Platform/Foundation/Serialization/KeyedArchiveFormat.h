#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace platform {

// What the keyed archiver and unarchiver share: the stored names of the
// archive's layout and of the foundation classes, key escaping, references and
// errors. These names are the platform's, so other programs read our archives.
class KeyedArchiveFormat
{
public:
    static constexpr qint64 version = 100000;

    // Archived objects nested deeper than this are refused, both ways; it keeps
    // the recursion through objects' own coding small.
    static constexpr int maxDepth = 256;

    static constexpr qint64 readCorruptErrorCode = 4864;
    static constexpr qint64 invalidValueErrorCode = 4866;

    static const QString archiverKey; // "$archiver"
    static const QString archiverName; // "NSKeyedArchiver"
    static const QString versionKey; // "$version"
    static const QString topKey; // "$top"
    static const QString objectsKey; // "$objects"
    static const QString rootKey; // "root"
    static const QString nullObject; // "$null"
    static const QString classKey; // "$class"
    static const QString classNameKey; // "$classname"
    static const QString classesKey; // "$classes"

    static const QString timeKey; // "NS.time"
    static const QString dataKey; // "NS.data"
    static const QString stringKey; // "NS.string"
    static const QString objectsListKey; // "NS.objects"
    static const QString keysListKey; // "NS.keys"

    static const QString dateClass;
    static const QString dataClass;
    static const QString mutableDataClass;
    static const QString stringClass;
    static const QString mutableStringClass;
    static const QString arrayClass;
    static const QString mutableArrayClass;
    static const QString dictionaryClass;
    static const QString mutableDictionaryClass;
    static const QString rootClass; // "NSObject", last of every class list

    // Keys of the archive's own start with "$"; a caller's key that does is
    // stored with one more "$" in front.
    static QString escapedKey(const QString &key);

    // A reference as the binary form reads it, or as the XML form does: a
    // dictionary whose only key is "CF$UID" with a non-negative integer.
    static bool referenceOf(const QVariant &value, quint64 &uid);

    static QString errorDomain(); // "KeyedArchiveError"
    static Error error(const QString &description, qint64 code = readCorruptErrorCode);
};

} // namespace platform
