#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>

namespace platform {

// How much one read of outside input may build. Formats that share objects by reference (binary property lists,
// keyed archives) can make a file of a few hundred bytes stand for billions of nodes; every reader of outside input
// spends from a budget as it builds, so such a file fails at once with a clear error instead of hanging whoever walks
// or writes the value. Counts are after expansion: a shared object costs as much each time it is referred to.
//
// A budget belongs to one read and one thread: readers working side by side take a fresh one each.
struct ReadLimits
{
    // Far above any real library: 100,000 snippets in one file are about 2 million nodes and 70 MB.
    qint64 maxNodes = 50'000'000;
    qint64 maxBytes = qint64(2) << 30; // text and data, after expansion
    // Containers inside one another. The property-list writers refuse deeper values, so that whatever they write
    // reads back with the default limits.
    static constexpr int defaultMaxDepth = 512;
    int maxDepth = defaultMaxDepth;
};

class ReadBudget
{
public:
    explicit ReadBudget(const ReadLimits &limits = ReadLimits());

    static constexpr qint64 errorCode = 3840; // corrupt data, as the property-list readers report it

    // Each answers false once the budget is spent; the first overrun is kept in error().
    bool spendNodes(qint64 count = 1);
    bool spendBytes(qint64 count);
    bool spend(qint64 nodes, qint64 bytes) { return spendNodes(nodes) && spendBytes(bytes); }
    bool allowsDepth(int depth);

    bool isExhausted() const { return m_exhausted; }
    // Domain "ReadBudget": what ran out and its limit.
    const Error &error() const { return m_error; }

    const ReadLimits &limits() const { return m_limits; }
    qint64 nodesSpent() const { return m_nodes; }
    qint64 bytesSpent() const { return m_bytes; }

private:
    bool exhaust(const QString &what);

    ReadLimits m_limits;
    qint64 m_nodes = 0;
    qint64 m_bytes = 0;
    bool m_exhausted = false;
    Error m_error;
};

} // namespace platform
