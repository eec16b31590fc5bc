#pragma once

#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <utility>
#include <vector>

namespace platform {

// Writes the binary form ("bplist00"). The value is first flattened into a
// table of objects (equal strings, numbers, dates and booleans written once),
// then the objects, the offset table and the trailer are written with
// references and offsets as narrow as their largest value allows.
class PropertyListBinaryWriter
{
public:
    // Empty, and `error` set, when `value` cannot be written (see PropertyList::writeBinary).
    QByteArray write(const QVariant &value, Error *error = nullptr);

private:
    struct Object
    {
        PropertyListValue::Kind kind;
        QVariant value; // scalars
        quint64 firstReference = 0; // containers: their references in m_references
        quint64 count = 0; // items, or key-value pairs
    };

    bool flatten(const QVariant &value, int depth, quint64 &index);
    bool addString(const QString &string, bool isKey, quint64 &index);
    quint64 addUnique(PropertyListValue::Kind kind, const QVariant &value, quint64 bits);
    void writeObject(const Object &object);
    void writeMarker(quint8 type, quint64 count);
    void writeInteger(quint64 value, int size);
    void writeReal(quint8 marker, double value);

    std::vector<Object> m_objects;
    std::vector<quint64> m_references;
    QHash<QString, quint64> m_strings;
    QHash<std::pair<int, quint64>, quint64> m_scalars;
    int m_referenceSize = 1;
    QByteArray m_out;
    PropertyListWriteFailure m_failure;
};

} // namespace platform
