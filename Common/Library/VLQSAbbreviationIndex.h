#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class VLQSSnippet;
class VLQSSnippetGroup;

// A library-wide index over the abbreviation indexes of the store's groups: for every key of any group's
// case-insensitive or case-sensitive index, which groups hold it and with which snippet. The keystroke look-up
// then asks only the postings of the typed text's suffixes instead of every group, so its cost does not grow with
// the library, and it answers exactly what asking every group in order would answer.
//
// Keeping in step: setGroups() attaches the groups (each group then reports every key it enters in or removes
// from its own indexes, and every rebuild); groups no longer listed are detached. Call setGroups() whenever the
// group list changes (groups added, removed, replaced or reordered, the model cleared). Snippet and abbreviation
// changes, and the rebuild of every group when "IgnoreCase" flips, need no call: the groups report them.
//
// Threads: like the groups' own indexes, this has no lock. Look-ups are const and may run side by side (the
// store's access queue); setGroups() and every group change that reports here must run exclusively (a barrier on
// the access queue, or inside the settings transaction that the barrier discipline already demands).
class VLQSAbbreviationIndex
{
public:
    using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
    using GroupList = QList<GroupPtr>;
    using SnippetList = QList<std::shared_ptr<VLQSSnippet>>;
    // Answers true for a group that must not expand (its UID is in "iOSNonExpandingGroups"); empty: none.
    using GroupExclusion = std::function<bool(const VLQSSnippetGroup &group)>;

    VLQSAbbreviationIndex();
    ~VLQSAbbreviationIndex();
    VLQSAbbreviationIndex(const VLQSAbbreviationIndex &) = delete;
    VLQSAbbreviationIndex &operator=(const VLQSAbbreviationIndex &) = delete;

    // The library's groups in order. Keep the list you pass and pass that same list (or a copy of it) to the
    // look-up: the look-up knows it from its shared data.
    void setGroups(const GroupList &groupsInOrder);
    const GroupList &groups() const { return m_groups; }

    // The snippets whose abbreviation ends `text` (exactAbbreviation: is the whole text) and may expand there,
    // the longest abbreviation only, earliest group first; empty for none. `groupsInOrder` must be the list last
    // given to setGroups(); any other list is answered by literalSnippetsForAbbreviation (right, but slow).
    SnippetList snippetsForAbbreviation(const GroupList &groupsInOrder, const QString &text, bool exactAbbreviation,
        const GroupExclusion &isExcluded = {}) const;

    // The same answer the slow way: every group not excluded is asked in order for the text's suffixes.
    static SnippetList literalSnippetsForAbbreviation(const GroupList &groupsInOrder, const QString &text,
        bool exactAbbreviation, const GroupExclusion &isExcluded = {});

    // How many look-ups were given a list other than the attached one (a setGroups() call missing).
    quint64 literalFallbackCount() const { return m_literalFallbacks.load(std::memory_order_relaxed); }
    // Changes with every report and every setGroups(): what was derived from the groups' abbreviations at one
    // generation holds until it moves.
    quint64 generation() const { return m_generation.load(std::memory_order_relaxed); }
    // Distinct keys held (both kinds together).
    qsizetype keyCount() const { return qsizetype(m_postings.size()); }

    // Reports from an attached group (VLQSSnippetGroup calls these).
    void groupEnteredKey(
        const VLQSSnippetGroup &group, bool agnostic, const QString &key, const std::shared_ptr<VLQSSnippet> &snippet);
    void groupRemovedKey(const VLQSSnippetGroup &group, bool agnostic, const QString &key);
    // Before the group empties both its indexes.
    void groupWillClearKeys(const VLQSSnippetGroup &group);

private:
    struct Posting
    {
        const VLQSSnippetGroup *group;
        std::shared_ptr<VLQSSnippet> snippet;
        bool agnostic;
    };
    using Postings = QVarLengthArray<Posting, 1>;
    struct KeyHash
    {
        using is_transparent = void;
        size_t operator()(QStringView key) const noexcept;
    };
    struct KeyEqual
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };

    void attach(const GroupPtr &group);
    void detach(const GroupPtr &group);
    void removeGroupKeys(const VLQSSnippetGroup &group);
    void keyAdded(qsizetype length);
    void keyErased(qsizetype length);

    GroupList m_groups;
    // Position of every attached group in m_groups.
    std::unordered_map<const VLQSSnippetGroup *, qsizetype> m_positions;
    // A group listed twice (or a null entry) is left to the literal walk.
    bool m_listNeedsLiteralWalk = false;
    std::unordered_map<QString, Postings, KeyHash, KeyEqual> m_postings;
    // Number of keys of each length, so the look-up tries only lengths that some key has.
    std::vector<qsizetype> m_keysOfLength;
    qsizetype m_longestKey = 0;
    mutable std::atomic<quint64> m_literalFallbacks {0};
    std::atomic<quint64> m_generation {0};
};
