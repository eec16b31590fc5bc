#include "Common/Library/VLQSSortDescriptor.h"

#include "Platform/Foundation/Text/TextFunctions.h"

VLQSSortDescriptor::VLQSSortDescriptor(const QString &key, bool ascending, Comparison comparison)
    : m_key(key)
    , m_ascending(ascending)
    , m_comparison(comparison)
{ }

int VLQSSortDescriptor::compare(const QVariant &left, const QVariant &right) const
{
    int result = 0;
    if (!left.isValid() || !right.isValid()) {
        result = int(left.isValid()) - int(right.isValid());
    } else if (m_comparison == Comparison::LocalizedCaseInsensitive) {
        result = platform::TextFunctions::compareLocalizedCaseInsensitive(left.toString(), right.toString());
    } else {
        const QPartialOrdering order = QVariant::compare(left, right);
        result = order == QPartialOrdering::Less ? -1 : order == QPartialOrdering::Greater ? 1 : 0;
    }
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
    return m_ascending ? result : -result;
}
