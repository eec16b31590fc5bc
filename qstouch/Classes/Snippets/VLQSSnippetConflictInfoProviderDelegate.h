#pragma once

#include <QString>

// Supplies the conflict viewer with the snippet whose conflicts it lists (the editor, for the snippet it shows).
class VLQSSnippetConflictInfoProviderDelegate
{
public:
    virtual ~VLQSSnippetConflictInfoProviderDelegate() = default;
    virtual QString conflictInfoSnippetUID() const = 0;
};
