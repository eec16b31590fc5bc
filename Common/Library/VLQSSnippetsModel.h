#pragma once

#include "Common/Library/VLQSAbbreviationIndex.h"

#include <QList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class VLQSSnippet;
class VLQSSnippetGroup;
class VLQSSnippetsController;

// The store's model: the groups in order, the abbreviation index that follows them, the all-snippets cache, the
// settings dictionary and the statistics.
//
// It is touched only on the store's access queue or by the holder of the settings lock. Every accessor checks that
// in debug builds with the test the store hands it, and reports a caller that is neither.
class VLQSSnippetsModel
{
public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;
    using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
    using SnippetList = QList<SnippetPtr>;
    using GroupList = QList<GroupPtr>;

    // `mayTouch` answers whether the calling queue may touch the model now.
    explicit VLQSSnippetsModel(std::function<bool()> mayTouch);
    VLQSSnippetsModel(const VLQSSnippetsModel &) = delete;
    VLQSSnippetsModel &operator=(const VLQSSnippetsModel &) = delete;

    // The store the model belongs to; each group that enters the model is told it. None for a model of its own.
    void setOwner(const std::weak_ptr<VLQSSnippetsController> &owner) { m_owner = owner; }

    // The groups; none before a library is loaded.
    const std::optional<GroupList> &groups() const
    {
        checkAccess("groups");
        return m_groups;
    }
    // Installs a new list (the index follows, the cache is emptied) and hands back the one it replaces.
    std::optional<GroupList> replaceGroups(std::optional<GroupList> groups);
    void appendGroup(const GroupPtr &group);
    bool removeGroup(const GroupPtr &group);

    const VLQSAbbreviationIndex &abbreviationIndex() const
    {
        checkAccess("abbreviationIndex");
        return m_abbreviationIndex;
    }

    const std::optional<QVariantMap> &settings() const
    {
        checkAccess("settings");
        return m_settings;
    }
    std::optional<QVariantMap> &mutableSettings()
    {
        checkAccess("mutableSettings");
        return m_settings;
    }
    const std::optional<QVariantMap> &statistics() const
    {
        checkAccess("statistics");
        return m_statistics;
    }
    void setStatistics(const std::optional<QVariantMap> &statistics);

    // The all-snippets cache, built from the groups when first asked for.
    SnippetList allSnippets() const;
    void invalAllSnippetsCache();
    void addToAllSnippets(const SnippetPtr &snippet);
    // Drops the first cached snippet the predicate accepts.
    void removeFromAllSnippets(const std::function<bool(const SnippetPtr &)> &which);

private:
    void checkAccess([[maybe_unused]] const char *accessor) const
    {
#ifndef NDEBUG
        reportIfOffLimits(accessor);
#endif
    }
    void reportIfOffLimits(const char *accessor) const;

    void adopt(const GroupList &groups) const;

    std::function<bool()> m_mayTouch;
    std::weak_ptr<VLQSSnippetsController> m_owner;
    std::optional<GroupList> m_groups;
    // Which groups hold each abbreviation key, so a keystroke asks only those; changed with the group list.
    VLQSAbbreviationIndex m_abbreviationIndex;
    std::optional<QVariantMap> m_settings;
    std::optional<QVariantMap> m_statistics;
    // Its own lock too: readers on the access queue run side by side and may build it together.
    mutable std::mutex m_allSnippetsCacheLock;
    mutable std::optional<SnippetList> m_allSnippetsCache;
};
