#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace platform {

// Writes the XML form in the platform's layout: declaration, DOCTYPE, tab
// indentation, dictionary keys in order.
class PropertyListXmlWriter
{
public:
    // Empty when `value` is not a property-list value (see PropertyList::writeXml).
    QByteArray write(const QVariant &value);

private:
    bool writeValue(const QVariant &value, int depth);
    void writeText(const char *tag, const QString &text, int depth);
    void writeData(const QByteArray &data, int depth);
    void indent(int depth);

    QByteArray m_out;
};

} // namespace platform
