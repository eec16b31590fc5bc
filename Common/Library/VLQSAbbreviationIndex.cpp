#include "Common/Library/VLQSAbbreviationIndex.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"

#include <QHashFunctions>
#include <QStringList>

#include <algorithm>
#include <unordered_set>

size_t VLQSAbbreviationIndex::KeyHash::operator()(QStringView key) const noexcept
{
    return qHash(key);
}

VLQSAbbreviationIndex::VLQSAbbreviationIndex() = default;

VLQSAbbreviationIndex::~VLQSAbbreviationIndex()
{
    for (const GroupPtr &group : std::as_const(m_groups)) {
        if (group)
            group->removeAbbreviationIndex(this);
    }
}

void VLQSAbbreviationIndex::setGroups(const GroupList &groupsInOrder)
{
    m_generation.fetch_add(1, std::memory_order_relaxed);
    std::unordered_map<const VLQSSnippetGroup *, qsizetype> positions;
    positions.reserve(size_t(groupsInOrder.size()));
    bool needsLiteralWalk = false;
    for (qsizetype i = 0; i < groupsInOrder.size(); ++i) {
        const VLQSSnippetGroup *group = groupsInOrder.at(i).get();
        if (!group || !positions.emplace(group, i).second)
            needsLiteralWalk = true;
    }
    const bool keepsAny = std::any_of(m_groups.cbegin(), m_groups.cend(),
        [&](const GroupPtr &group) { return group && positions.count(group.get()); });
    if (keepsAny) {
        for (const GroupPtr &group : std::as_const(m_groups)) {
            if (group && !positions.count(group.get()) && m_positions.erase(group.get()))
                detach(group);
        }
    } else {
        // A new library (a load): drop every key at once instead of group by group.
        for (const GroupPtr &group : std::as_const(m_groups)) {
            if (group)
                group->removeAbbreviationIndex(this);
        }
        m_positions.clear();
        m_postings.clear();
        m_keysOfLength.clear();
        m_longestKey = 0;
    }
    size_t keys = m_postings.size();
    for (const GroupPtr &group : groupsInOrder) {
        if (group && !m_positions.count(group.get()))
            keys += size_t(group->agnosticAbbrevs().size() + group->sensitiveAbbrevs().size());
    }
    m_postings.reserve(keys);
    for (const GroupPtr &group : groupsInOrder) {
        if (group && m_positions.emplace(group.get(), 0).second)
            attach(group);
    }
    m_positions = std::move(positions);
    m_listNeedsLiteralWalk = needsLiteralWalk;
    m_groups = groupsInOrder;
}

void VLQSAbbreviationIndex::attach(const GroupPtr &group)
{
    group->addAbbreviationIndex(this);
    for (auto it = group->agnosticAbbrevs().cbegin(); it != group->agnosticAbbrevs().cend(); ++it)
        groupEnteredKey(*group, true, it.key(), it.value());
    for (auto it = group->sensitiveAbbrevs().cbegin(); it != group->sensitiveAbbrevs().cend(); ++it)
        groupEnteredKey(*group, false, it.key(), it.value());
}

void VLQSAbbreviationIndex::detach(const GroupPtr &group)
{
    group->removeAbbreviationIndex(this);
    removeGroupKeys(*group);
}

void VLQSAbbreviationIndex::removeGroupKeys(const VLQSSnippetGroup &group)
{
    for (auto it = group.agnosticAbbrevs().cbegin(); it != group.agnosticAbbrevs().cend(); ++it)
        groupRemovedKey(group, true, it.key());
    for (auto it = group.sensitiveAbbrevs().cbegin(); it != group.sensitiveAbbrevs().cend(); ++it)
        groupRemovedKey(group, false, it.key());
}

void VLQSAbbreviationIndex::keyAdded(qsizetype length)
{
    if (qsizetype(m_keysOfLength.size()) <= length)
        m_keysOfLength.resize(size_t(length) + 1, 0);
    ++m_keysOfLength[size_t(length)];
    m_longestKey = std::max(m_longestKey, length);
}

void VLQSAbbreviationIndex::keyErased(qsizetype length)
{
    --m_keysOfLength[size_t(length)];
    while (m_longestKey > 0 && m_keysOfLength[size_t(m_longestKey)] == 0)
        --m_longestKey;
}

void VLQSAbbreviationIndex::groupEnteredKey(
    const VLQSSnippetGroup &group, bool agnostic, const QString &key, const std::shared_ptr<VLQSSnippet> &snippet)
{
    m_generation.fetch_add(1, std::memory_order_relaxed);
    auto [it, inserted] = m_postings.try_emplace(key);
    if (inserted)
        keyAdded(key.size());
    for (Posting &posting : it->second) {
        if (posting.group == &group && posting.agnostic == agnostic) {
            posting.snippet = snippet;
            return;
        }
    }
    it->second.append(Posting {&group, snippet, agnostic});
}

void VLQSAbbreviationIndex::groupRemovedKey(const VLQSSnippetGroup &group, bool agnostic, const QString &key)
{
    m_generation.fetch_add(1, std::memory_order_relaxed);
    const auto it = m_postings.find(QStringView(key));
    if (it == m_postings.end())
        return;
    Postings &postings = it->second;
    for (qsizetype i = 0; i < postings.size(); ++i) {
        if (postings[i].group == &group && postings[i].agnostic == agnostic) {
            postings.remove(i);
            break;
        }
    }
    if (postings.isEmpty()) {
        const qsizetype length = it->first.size();
        m_postings.erase(it);
        keyErased(length);
    }
}

void VLQSAbbreviationIndex::groupWillClearKeys(const VLQSSnippetGroup &group)
{
    m_generation.fetch_add(1, std::memory_order_relaxed);
    removeGroupKeys(group);
}

namespace {

struct Answer
{
    const VLQSSnippetGroup *group;
    const std::shared_ptr<VLQSSnippet> *snippet;
    qsizetype position = 0;
};

bool answered(const QVarLengthArray<Answer, 8> &answers, const VLQSSnippetGroup *group)
{
    return std::any_of(answers.cbegin(), answers.cend(), [group](const Answer &a) { return a.group == group; });
}

// Keeps the answers with the longest abbreviation, in group order.
VLQSAbbreviationIndex::SnippetList keepLongest(const QList<std::shared_ptr<VLQSSnippet>> &found)
{
    qsizetype longest = 0;
    for (const auto &snippet : found)
        longest = std::max(longest, snippet->abbreviation().size());
    VLQSAbbreviationIndex::SnippetList result;
    for (const auto &snippet : found) {
        if (snippet->abbreviation().size() == longest)
            result.append(snippet);
    }
    return result;
}

} // namespace

VLQSAbbreviationIndex::SnippetList VLQSAbbreviationIndex::snippetsForAbbreviation(
    const GroupList &groupsInOrder, const QString &text, bool exactAbbreviation, const GroupExclusion &isExcluded) const
{
    if (text.isEmpty())
        return {};
    if (m_listNeedsLiteralWalk || groupsInOrder.constData() != m_groups.constData()
        || groupsInOrder.size() != m_groups.size()) {
        m_literalFallbacks.fetch_add(1, std::memory_order_relaxed);
        return literalSnippetsForAbbreviation(groupsInOrder, text, exactAbbreviation, isExcluded);
    }
    if (m_postings.empty())
        return {};

    const QString lowercased = VLQSSnippetGroup::lowercaseAbbreviation(text);
    const bool sameText = lowercased == text;

    // The postings of those suffixes of a text that are keys, longest first.
    using Probes = QVarLengthArray<const Postings *, 32>;
    const auto probe = [this, exactAbbreviation](QStringView typed, Probes &probes) {
        const qsizetype shortest = exactAbbreviation ? typed.size() : 1;
        for (qsizetype length = std::min(typed.size(), m_longestKey); length >= shortest; --length) {
            if (m_keysOfLength[size_t(length)] == 0)
                continue;
            const auto it = m_postings.find(typed.right(length));
            if (it != m_postings.end())
                probes.append(&it->second);
        }
    };

    // Each group answers with its first key, longest first, whose snippet passes the group's expand-after rule:
    // its case-insensitive keys before its case-sensitive ones. Groups are independent, so the keys can be walked
    // once for all groups.
    QVarLengthArray<Answer, 8> answers;
    const auto walk = [&](const Probes &probes, bool agnostic) {
        for (const Postings *postings : probes) {
            for (const Posting &posting : *postings) {
                if (posting.agnostic != agnostic || answered(answers, posting.group))
                    continue;
                if (posting.group->expandAfterSucceedsWithin(text, *posting.snippet))
                    answers.append(Answer {posting.group, &posting.snippet});
            }
        }
    };
    Probes lowercaseProbes;
    probe(lowercased, lowercaseProbes);
    walk(lowercaseProbes, true);
    if (sameText) {
        walk(lowercaseProbes, false);
    } else {
        Probes probes;
        probe(text, probes);
        walk(probes, false);
    }
    if (answers.isEmpty())
        return {};

    qsizetype kept = 0;
    for (Answer &answer : answers) {
        if (isExcluded && isExcluded(*answer.group))
            continue;
        answer.position = m_positions.at(answer.group);
        answers[kept++] = answer;
    }
    answers.resize(kept);
    std::sort(answers.begin(), answers.end(), [](const Answer &a, const Answer &b) { return a.position < b.position; });
    SnippetList found;
    found.reserve(answers.size());
    for (const Answer &answer : std::as_const(answers))
        found.append(*answer.snippet);
    return found.isEmpty() ? SnippetList() : keepLongest(found);
}

VLQSAbbreviationIndex::SnippetList VLQSAbbreviationIndex::literalSnippetsForAbbreviation(
    const GroupList &groupsInOrder, const QString &text, bool exactAbbreviation, const GroupExclusion &isExcluded)
{
    if (text.isEmpty())
        return {};
    const QString lowercased = VLQSSnippetGroup::lowercaseAbbreviation(text);
    QStringList keys;
    QStringList lowercaseKeys;
    if (exactAbbreviation) {
        keys.append(text);
        lowercaseKeys.append(lowercased);
    } else {
        for (qsizetype i = 0; i < text.size(); ++i)
            keys.append(text.mid(i));
        for (qsizetype i = 0; i < lowercased.size(); ++i)
            lowercaseKeys.append(lowercased.mid(i));
    }
    SnippetList found;
    for (const GroupPtr &group : groupsInOrder) {
        if (!group || (isExcluded && isExcluded(*group)))
            continue;
        if (auto snippet = group->snippetForAbbreviation(text, keys, lowercaseKeys))
            found.append(snippet);
    }
    return found.isEmpty() ? SnippetList() : keepLongest(found);
}
