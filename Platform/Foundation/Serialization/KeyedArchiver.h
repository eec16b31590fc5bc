#pragma once

#include "Platform/Foundation/Serialization/KeyedArchivable.h"
#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QVariant>

#include <memory>
#include <vector>

namespace platform {

// Writes keyed archives in the platform's property-list layout, which other
// programs and older data use:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID(1)},
//    "$objects": ["$null", ...]}
// Objects refer to each other by UID, their index in "$objects". Values are
// stored as the platform stores its foundation classes: strings, numbers,
// booleans and data inline in "$objects"; dates, arrays and dictionaries as
// objects of the classes "NSDate", "NSArray" and "NSDictionary". Equal strings
// and numbers, and the same archivable object, are stored once.
//
// Encoding goes into the object being encoded (at first the top level); the
// first failure (a value that cannot be archived, nesting deeper than
// KeyedArchiveFormat::maxDepth) is kept and makes encodedData() empty.
class KeyedArchiver
{
public:
    enum class OutputFormat { Binary, Xml };

    KeyedArchiver();

    void setOutputFormat(OutputFormat format) { m_outputFormat = format; }
    OutputFormat outputFormat() const { return m_outputFormat; }

    // A property-list value (QVariantList/QStringList, QVariantMap/QVariantHash,
    // QString, QByteArray, QDateTime, integers, reals, bool), an archivable
    // object held as std::shared_ptr<KeyedArchivable>, or nil (an invalid QVariant)
    // stored as a reference to "$null".
    void encodeObject(const QVariant &object, const QString &key);
    void encodeObject(const std::shared_ptr<KeyedArchivable> &object, const QString &key);
    void encodeString(const QString &string, const QString &key) { encodeObject(QVariant(string), key); }

    // Bytes, like scalars, are stored inline in the object being encoded.
    void encodeBytes(const QByteArray &bytes, const QString &key);
    // Scalars are stored inline in the object being encoded.
    void encodeBool(bool value, const QString &key);
    void encodeInt32(qint32 value, const QString &key);
    void encodeInt64(qint64 value, const QString &key);
    void encodeDouble(double value, const QString &key);

    // The archive as a property list in the output format; empty after a failure.
    QByteArray encodedData();

    bool hasFailed() const { return !m_error.isNull(); }
    const Error &error() const { return m_error; }

    // The archive with `root` under "root", as the platform archives one object.
    static QByteArray archivedDataWithRootObject(
        const QVariant &root, Error *error = nullptr, OutputFormat format = OutputFormat::Binary);
    static QByteArray archivedDataWithRootObject(const std::shared_ptr<KeyedArchivable> &root, Error *error = nullptr,
        OutputFormat format = OutputFormat::Binary);

private:
    quint64 encodeValue(const QVariant &value);
    quint64 encodeArchivable(const std::shared_ptr<KeyedArchivable> &object);
    quint64 encodeContainer(const QVariant &value, bool isDictionary);
    quint64 encodeDate(const QDateTime &date);
    quint64 addObject(QVariant object);
    quint64 classReference(const QStringList &hierarchy);
    QVariant reference(quint64 uid) const;
    void setValue(const QString &key, QVariant value);
    void fail(const QString &description);

    OutputFormat m_outputFormat = OutputFormat::Binary;
    QVariantList m_objects;
    // The top level, then each object whose values are being encoded.
    std::vector<QVariantMap> m_encoding;
    QHash<const KeyedArchivable *, quint64> m_archivableUids;
    // Keeps every encoded object alive, so no later object can take its address.
    std::vector<std::shared_ptr<KeyedArchivable>> m_archivables;
    QHash<QString, quint64> m_classUids;
    // Strings and numbers already stored, by type and value.
    QHash<QString, quint64> m_stringUids;
    QHash<std::pair<int, quint64>, quint64> m_scalarUids;
    int m_depth = 0;
    Error m_error;
};

} // namespace platform
