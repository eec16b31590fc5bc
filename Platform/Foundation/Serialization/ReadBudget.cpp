/*
 * Keeps running totals of values and bytes against fixed limits; the first request that does not
 * fit records an error and makes every later spend or depth check answer false.
 */
#include "Platform/Foundation/Serialization/ReadBudget.h"

namespace platform {

ReadBudget::ReadBudget(const ReadLimits &limits)
    : m_limits(limits)
{ }

bool ReadBudget::spendNodes(qint64 count)
{
    if (m_exhausted)
        return false;
    // Subtracting from the limit avoids overflow in the sum. With 10 allowed and 8 spent, a count
    // of 2 fits; 3 fails and leaves the total at 8.
    if (count > m_limits.maxNodes - m_nodes)
        return exhaust(QStringLiteral("more than %1 values").arg(m_limits.maxNodes));
    m_nodes += count;
    return true;
}

bool ReadBudget::spendBytes(qint64 count)
{
    if (m_exhausted)
        return false;
    if (count > m_limits.maxBytes - m_bytes)
        return exhaust(QStringLiteral("more than %1 bytes of text and data").arg(m_limits.maxBytes));
    m_bytes += count;
    return true;
}

bool ReadBudget::allowsDepth(int depth)
{
    if (m_exhausted)
        return false;
    if (depth > m_limits.maxDepth)
        return exhaust(QStringLiteral("values nested deeper than %1 levels").arg(m_limits.maxDepth));
    return true;
}

bool ReadBudget::exhaust(const QString &what)
{
    m_exhausted = true;
    m_error = Error(QStringLiteral("ReadBudget"), errorCode,
        QStringLiteral("The data stands for %1, more than a reader accepts").arg(what));
    return false;
}

} // namespace platform
