#pragma once

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class VLQSSnippet;

// Every snippet's abbreviation, exact and lower-cased, in sorted maps, so that the conflict check of a typed
// abbreviation reads only the snippets that can collide with it: those whose abbreviation equals it, is a prefix
// of it or starts with it, exactly or lower-cased. The check then runs its own tests over these candidates in the
// library's order, so it answers what a scan of every snippet answers.
//
// Kept in step lazily: it is rebuilt at the first look-up after the snippet list or any group's abbreviation index
// changed (the caller passes the list and the library-wide index's generation). Look-ups may run side by side on
// the store's access queue; a lock guards the rebuild.
class VLQSAbbreviationConflictIndex
{
public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;
    using SnippetList = QList<SnippetPtr>;

    // The snippets of `all` that may collide with `abbreviation`, in the order of `all`. With `prefixes` false only
    // equal abbreviations count (exact or lower-cased); with it, prefixes either way too.
    SnippetList candidatesFor(
        const SnippetList &all, quint64 generation, const QString &abbreviation, bool prefixes) const;
    // Lets go of the snippets held, as a new process starts.
    void reset();
    // Rebuilds so far, for tests.
    int rebuildCount() const;

private:
    using Positions = std::vector<qsizetype>;
    using KeyMap = std::map<QString, Positions>;
    void rebuildIfStale(const SnippetList &all, quint64 generation) const;
    static void collect(const KeyMap &map, const QString &key, bool prefixes, Positions &into);

    mutable std::mutex m_lock;
    mutable bool m_built = false;
    mutable quint64 m_generation = 0;
    mutable SnippetList m_snapshot;
    mutable KeyMap m_exact;
    mutable KeyMap m_lowered;
    mutable int m_rebuilds = 0;
};
