#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace platform {

// A table of texts by key, read from a JSON object of strings (a file or a Qt
// resource such as ":/strings/en.json"). A missing or unreadable file gives an
// empty table; values that are not strings are left out.
class StringTable
{
public:
    StringTable() = default;
    explicit StringTable(const QString &path);

    std::optional<QString> text(const QString &key) const;
    qsizetype count() const { return m_texts.size(); }

private:
    QHash<QString, QString> m_texts;
};

} // namespace platform
