#pragma once

#include <QVariantMap>

#include <optional>

// Supplies the conflict viewer with the conflict information of a snippet being edited, saved or not.
class VLQSSnippetConflictInfoProviderDelegate
{
public:
    virtual ~VLQSSnippetConflictInfoProviderDelegate() = default;
    // The current information ("conflicts" and "duplicates" lists of snippet UIDs), none when nothing collides.
    virtual std::optional<QVariantMap> getUpdatedConflictInfo() = 0;
};
