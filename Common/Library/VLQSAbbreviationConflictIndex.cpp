#include "Common/Library/VLQSAbbreviationConflictIndex.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"

#include <algorithm>

VLQSAbbreviationConflictIndex::SnippetList VLQSAbbreviationConflictIndex::candidatesFor(
    const SnippetList &all, quint64 generation, const QString &abbreviation, bool prefixes) const
{
    if (abbreviation.isEmpty())
        return {};
    std::lock_guard lock(m_lock);
    rebuildIfStale(all, generation);
    Positions positions;
    collect(m_exact, abbreviation, prefixes, positions);
    collect(m_lowered, VLQSSnippetGroup::lowercaseAbbreviation(abbreviation), prefixes, positions);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    SnippetList candidates;
    candidates.reserve(qsizetype(positions.size()));
    for (const qsizetype position : positions)
        candidates.append(m_snapshot.at(position));
    return candidates;
}

void VLQSAbbreviationConflictIndex::collect(const KeyMap &map, const QString &key, bool prefixes, Positions &into)
{
    const auto add = [&into](const Positions &found) { into.insert(into.end(), found.begin(), found.end()); };
    if (!prefixes) {
        if (const auto it = map.find(key); it != map.end())
            add(it->second);
        return;
    }
    // Abbreviations that the key starts with, the key itself among them.
    for (qsizetype length = 1; length <= key.size(); ++length) {
        if (const auto it = map.find(key.left(length)); it != map.end())
            add(it->second);
    }
    // Abbreviations that start with the key: one run of the sorted keys.
    for (auto it = map.upper_bound(key); it != map.end() && it->first.startsWith(key); ++it)
        add(it->second);
}

void VLQSAbbreviationConflictIndex::rebuildIfStale(const SnippetList &all, quint64 generation) const
{
    // The store's list is shared until it changes, so the same data means the same snippets.
    if (m_built && generation == m_generation && all.constData() == m_snapshot.constData()
        && all.size() == m_snapshot.size())
        return;
    m_exact.clear();
    m_lowered.clear();
    m_snapshot = all;
    for (qsizetype position = 0; position < all.size(); ++position) {
        const QString abbreviation = all.at(position)->abbreviation();
        if (abbreviation.isEmpty())
            continue;
        m_exact[abbreviation].push_back(position);
        m_lowered[VLQSSnippetGroup::lowercaseAbbreviation(abbreviation)].push_back(position);
    }
    m_generation = generation;
    m_built = true;
    ++m_rebuilds;
}

int VLQSAbbreviationConflictIndex::rebuildCount() const
{
    std::lock_guard lock(m_lock);
    return m_rebuilds;
}

void VLQSAbbreviationConflictIndex::reset()
{
    std::lock_guard lock(m_lock);
    m_built = false;
    m_snapshot.clear();
    m_exact.clear();
    m_lowered.clear();
    m_rebuilds = 0;
}
