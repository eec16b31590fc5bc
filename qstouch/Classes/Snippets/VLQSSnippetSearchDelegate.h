#pragma once

#include <memory>

class VLQSSnippet;
class VLQSSnippetGroup;

// Told when the user chooses a result of the search across groups.
class VLQSSnippetSearchDelegate
{
public:
    virtual ~VLQSSnippetSearchDelegate() = default;
    virtual void selectedSnippetFromGroup(
        const std::shared_ptr<VLQSSnippet> &snippet, const std::shared_ptr<VLQSSnippetGroup> &group)
        = 0;
};
