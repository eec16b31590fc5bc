#pragma once

#include <QString>
#include <QVariant>

// One key of a sort order for snippet lists: the key read from each record, the direction, and how values compare.
class VLQSSortDescriptor
{
public:
    enum class Comparison {
        Natural, // numbers and dates by value
        LocalizedCaseInsensitive, // strings by the current locale's collation, ignoring case
    };

    VLQSSortDescriptor(const QString &key, bool ascending, Comparison comparison = Comparison::Natural);

    const QString &key() const { return m_key; }
    bool ascending() const { return m_ascending; }
    Comparison comparison() const { return m_comparison; }

    // Negative when `left` sorts first, positive when `right` does, zero when equal; the direction applied.
    // An absent value sorts before a present one.
    int compare(const QVariant &left, const QVariant &right) const;

    bool operator==(const VLQSSortDescriptor &) const = default;

private:
    QString m_key;
    bool m_ascending = true;
    Comparison m_comparison = Comparison::Natural;
};
