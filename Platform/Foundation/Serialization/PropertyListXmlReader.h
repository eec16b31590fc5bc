#pragma once

#include "Platform/Foundation/Serialization/ReadBudget.h"
#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>

namespace pugi {
class xml_node;
}

namespace platform {

// Reads the XML form of a property list. The document is parsed by pugixml and
// walked with an explicit stack, so deep nesting costs no native stack. Only
// XML's five entities and references to characters XML allows are read; any
// other reference (&#0;, &name;, one a DOCTYPE declares) refuses the document,
// as XML readers do: nothing is expanded or fetched.
class PropertyListXmlReader
{
public:
    explicit PropertyListXmlReader(const QByteArray &data, const ReadLimits &limits = ReadLimits());
    // Spends from the caller's budget, which must outlive the reader.
    PropertyListXmlReader(const QByteArray &data, ReadBudget &budget);

    // An invalid QVariant and `error` set when the data is not a property list.
    QVariant read(Error *error);

private:
    struct Frame;

    bool readDocument(QVariant &result);
    bool advance(Frame &frame, pugi::xml_node &value);
    bool readScalar(const pugi::xml_node &element, QVariant &value);
    bool textOf(const pugi::xml_node &element, QByteArrayView &text);
    bool appendUnescaped(const char *text, const pugi::xml_node &where);
    QString keyFor(QByteArrayView utf8);

    bool fail(const QString &what, const pugi::xml_node &where);
    bool failAtOffset(const QString &what, qint64 offset);
    bool overrun(const pugi::xml_node &where);

    const QByteArray &m_data;
    std::optional<ReadBudget> m_ownBudget;
    ReadBudget &m_budget;
    Error m_error;
    // Text of elements that hold several pieces (CDATA next to text) or references.
    QByteArray m_joined;
    // The few distinct dictionary keys of a large file, shared rather than decoded again and again.
    QHash<QByteArrayView, QString> m_keys;
};

} // namespace platform
