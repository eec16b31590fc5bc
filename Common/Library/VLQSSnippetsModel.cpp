/*
 * Holds the store's groups and keeps what is derived from them in step: each change to the group
 * list hands the new list to the abbreviation index. The flat list of all snippets is built on
 * first request and then patched or dropped. Replacing the list drops that cache, while appending
 * or removing a group leaves it as it is. Public methods first check that the caller may touch the
 * model, and the cache has a mutex of its own.
 */
#include "Common/Library/VLQSSnippetsModel.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/System/Assertion.h"

#include <algorithm>

// Starts with an empty list, not with no list, so groups() holds a value until replaceGroups is
// given none.
VLQSSnippetsModel::VLQSSnippetsModel(std::function<bool()> mayTouch)
    : m_mayTouch(std::move(mayTouch))
    , m_groups(GroupList())
{ }

void VLQSSnippetsModel::reportIfOffLimits(const char *accessor) const
{
    // A model made without a test function is not checked at all.
    if (m_mayTouch && !m_mayTouch()) {
        QS_ASSERTION_FAILURE(
            QStringLiteral("VLQSSnippetsModel::%1 called off the access queue without the settings lock")
                .arg(QLatin1String(accessor)));
    }
}

std::optional<VLQSSnippetsModel::GroupList> VLQSSnippetsModel::replaceGroups(std::optional<GroupList> groups)
{
    checkAccess("replaceGroups");
    std::optional<GroupList> replaced = std::exchange(m_groups, std::move(groups));
    // With no list, the owner step and the index both get an empty one, so the index drops the
    // keys of the replaced groups.
    adopt(m_groups.value_or(GroupList()));
    m_abbreviationIndex.setGroups(m_groups.value_or(GroupList()));
    invalAllSnippetsCache();
    return replaced;
}

void VLQSSnippetsModel::appendGroup(const GroupPtr &group)
{
    checkAccess("appendGroup");
    if (!m_groups)
        m_groups = GroupList();
    m_groups->append(group);
    adopt({group});
    m_abbreviationIndex.setGroups(*m_groups);
}

void VLQSSnippetsModel::adopt(const GroupList &groups) const
{
    // An expired owner covers both a model that was given none and one whose store is gone; groups
    // then keep whatever store they had.
    if (m_owner.expired())
        return;
    for (const GroupPtr &group : groups) {
        if (group)
            group->setStore(m_owner);
    }
}

bool VLQSSnippetsModel::removeGroup(const GroupPtr &group)
{
    checkAccess("removeGroup");
    // Groups are matched by pointer, not by content. A null or unknown group returns false before
    // the index is rebuilt.
    if (!group || !m_groups || !m_groups->removeOne(group))
        return false;
    m_abbreviationIndex.setGroups(*m_groups);
    return true;
}

void VLQSSnippetsModel::setStatistics(const std::optional<QVariantMap> &statistics)
{
    checkAccess("setStatistics");
    m_statistics = statistics;
}

VLQSSnippetsModel::SnippetList VLQSSnippetsModel::allSnippets() const
{
    checkAccess("allSnippets");
    // Held while building, so a second reader waits and then finds the list ready. Groups of 3 and
    // 2 snippets give a list of 5, in group order.
    std::lock_guard lock(m_allSnippetsCacheLock);
    if (!m_allSnippetsCache) {
        SnippetList all;
        for (const GroupPtr &group : m_groups.value_or(GroupList()))
            all.append(group->snippets());
        m_allSnippetsCache = std::move(all);
    }
    // Returned by value: the caller's list stays intact when the cache later changes under the
    // lock.
    return *m_allSnippetsCache;
}

void VLQSSnippetsModel::invalAllSnippetsCache()
{
    checkAccess("invalAllSnippetsCache");
    std::lock_guard lock(m_allSnippetsCacheLock);
    m_allSnippetsCache.reset();
}

void VLQSSnippetsModel::addToAllSnippets(const SnippetPtr &snippet)
{
    checkAccess("addToAllSnippets");
    std::lock_guard lock(m_allSnippetsCacheLock);
    // Without a built cache there is nothing to add to. Starting one here would hold this snippet
    // alone, and allSnippets would take it for the full list.
    if (m_allSnippetsCache)
        m_allSnippetsCache->append(snippet);
}

void VLQSSnippetsModel::removeFromAllSnippets(const std::function<bool(const SnippetPtr &)> &which)
{
    checkAccess("removeFromAllSnippets");
    std::lock_guard lock(m_allSnippetsCacheLock);
    if (!m_allSnippetsCache)
        return;
    // The predicate runs with the cache lock held, so it must not call back into allSnippets or
    // the other cache methods: the mutex is not recursive.
    const auto it = std::find_if(m_allSnippetsCache->begin(), m_allSnippetsCache->end(), which);
    if (it != m_allSnippetsCache->end())
        m_allSnippetsCache->erase(it);
}
