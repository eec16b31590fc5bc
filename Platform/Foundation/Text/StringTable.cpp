/*
 * Reads a JSON object into a hash once, at construction; lookups then use only memory.
 */
#include "Platform/Foundation/Text/StringTable.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace platform {

StringTable::StringTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Malformed JSON gives a null document, whose object is empty, so it too leaves the table
    // empty.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    m_texts.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            m_texts.insert(it.key(), it.value().toString());
    }
}

std::optional<QString> StringTable::text(const QString &key) const
{
    const auto found = m_texts.constFind(key);
    // An empty stored text still counts as found.
    if (found == m_texts.cend())
        return std::nullopt;
    return found.value();
}

} // namespace platform
