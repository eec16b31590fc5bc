#pragma once

#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace platform {

// Writes the XML form in the platform's layout: declaration, DOCTYPE, tab
// indentation, dictionary keys in order.
class PropertyListXmlWriter
{
public:
    // Empty, and `error` set, when XML cannot carry `value` (see PropertyList::writeXml).
    QByteArray write(const QVariant &value, Error *error = nullptr);

private:
    bool writeValue(const QVariant &value, int depth);
    bool writeKey(const QString &key, int depth);
    void writeText(const char *tag, const QString &text, int depth);
    void writeData(const QByteArray &data, int depth);
    void indent(int depth);

    QByteArray m_out;
    PropertyListWriteFailure m_failure;
};

} // namespace platform
