#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>

namespace pugi {
class xml_node;
}

namespace platform {

// Reads the XML form of a property list. The document is parsed by pugixml and
// walked with an explicit stack, so deep nesting costs no native stack.
class PropertyListXmlReader
{
public:
    explicit PropertyListXmlReader(const QByteArray &data);

    // An invalid QVariant and `error` set when the data is not a property list.
    QVariant read(Error *error);

private:
    struct Frame;

    bool readDocument(QVariant &result);
    bool advance(Frame &frame, pugi::xml_node &value);
    bool readScalar(const pugi::xml_node &element, QVariant &value);
    bool textOf(const pugi::xml_node &element, QByteArrayView &text);
    QString keyFor(QByteArrayView utf8);

    bool fail(const QString &what, const pugi::xml_node &where);
    bool failAtOffset(const QString &what, qint64 offset);

    const QByteArray &m_data;
    Error m_error;
    // Text of elements that hold several pieces (CDATA next to text).
    QByteArray m_joined;
    // The few distinct dictionary keys of a large file, shared rather than decoded again and again.
    QHash<QByteArrayView, QString> m_keys;
};

} // namespace platform
