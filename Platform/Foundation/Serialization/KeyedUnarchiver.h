#pragma once

#include "Platform/Foundation/Serialization/KeyedArchivable.h"
#include "Platform/Foundation/Serialization/ReadBudget.h"
#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Reads keyed archives in the platform's layout (see KeyedArchiver), from the
// binary or the XML property-list form, whoever wrote them.
//
// Foundation objects come back as property-list values: QString (also from
// "NSMutableString"), QByteArray ("NSData" inline, "NSMutableData"), QDateTime
// in UTC ("NSDate"), qint64 / quint64 / double / bool, QVariantList ("NSArray",
// "NSMutableArray") and QVariantMap ("NSDictionary", "NSMutableDictionary",
// string keys only). Any other class must be registered in KeyedArchiveRegistry;
// an archive naming another class fails, and nothing is made for it. Objects
// referred to more than once are made once and shared, but cost the read budget
// (which the property-list read spends from first) as much as a copy each time,
// so an archive of a few hundred bytes cannot stand for billions of values.
//
// Decoding reads from the object being decoded (at first the top level). The
// first failure (a damaged archive, a reference out of range or back to an
// object being decoded, a value of the wrong type, nesting deeper than
// KeyedArchiveFormat::maxDepth, the budget spent) is kept in error(), and from
// then on every decode answers nil, zero or false.
class KeyedUnarchiver
{
public:
    explicit KeyedUnarchiver(const QByteArray &data, const ReadLimits &limits = ReadLimits());
    // Spends from the caller's budget, which must outlive the unarchiver.
    KeyedUnarchiver(const QByteArray &data, ReadBudget &budget);

    bool hasFailed() const { return !m_error.isNull(); }
    const Error &error() const { return m_error; }
    // Makes the unarchiving fail, for a factory that finds its values unusable.
    void failWithError(const Error &error);

    bool containsValueForKey(const QString &key) const;
    // Whether the key holds an object reference, so decodeObject() does not fail on its shape; lets a factory drop
    // a damaged value of its own instead of failing the archive.
    bool containsObjectForKey(const QString &key) const;

    // Nil (an invalid QVariant) when the key is absent or refers to "$null";
    // archivable objects as std::shared_ptr<KeyedArchivable>.
    QVariant decodeObject(const QString &key);
    // The archivable object under `key` when it is a T; an object of another
    // class is a failure.
    template<typename T> std::shared_ptr<T> decodeObjectOfType(const QString &key);
    // Empty when absent; a value that is not a string is a failure.
    QString decodeString(const QString &key);

    // Bytes stored inline in the object's values: empty when absent; a value that is not data is a failure.
    QByteArray decodeBytes(const QString &key);

    // Scalars stored inline: zero or false when absent. Numbers and booleans
    // convert into one another; another type, or a number out of range, is a failure.
    bool decodeBool(const QString &key);
    qint32 decodeInt32(const QString &key);
    qint64 decodeInt64(const QString &key);
    double decodeDouble(const QString &key);

    // The object under "root"; an invalid QVariant and `error` set on failure.
    static QVariant unarchivedObjectWithData(
        const QByteArray &data, Error *error = nullptr, const ReadLimits &limits = ReadLimits());
    static QVariant unarchivedObjectWithData(const QByteArray &data, Error *error, ReadBudget &budget);

private:
    enum class State : quint8 { Unread, Decoding, Decoded };

    // What an object decoded once costs each further time it is referred to.
    struct Expanded
    {
        qint64 nodes = 0;
        qint64 bytes = 0;
    };

    void readArchive(const QByteArray &data);
    QVariant overrun();
    const QVariant *valueForKey(const QString &key) const;
    bool numberForKey(const QString &key, QVariant &number);
    QVariant decodeReference(quint64 uid);
    QVariant decodeFoundationObject(const QString &className, const QVariantMap &values, quint64 uid);
    bool decodeReferenceList(const QVariantMap &values, const QString &key, quint64 uid, QVariantList &items);
    bool className(const QVariantMap &values, quint64 uid, QString &name);
    void fail(const QString &description);

    QVariantList m_objects;
    std::vector<State> m_states;
    std::vector<QVariant> m_decoded;
    std::vector<Expanded> m_expanded;
    std::optional<ReadBudget> m_ownBudget;
    ReadBudget &m_budget;
    // The top level, then each object whose values are being decoded.
    std::vector<QVariantMap> m_decoding;
    int m_depth = 0;
    Error m_error;
};

template<typename T> std::shared_ptr<T> KeyedUnarchiver::decodeObjectOfType(const QString &key)
{
    const QVariant value = decodeObject(key);
    if (!value.isValid())
        return {};
    auto object = std::dynamic_pointer_cast<T>(KeyedArchivable::fromVariant(value));
    if (!object)
        fail(QStringLiteral("The value for key \"%1\" is not of the expected class").arg(key));
    return object;
}

} // namespace platform
