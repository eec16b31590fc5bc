#pragma once

#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Storage/VLQSSettingsReader.h"

// Reads single-file settings: {"v4File": contents} with an optional "is_defaults" number that marks the defaults
// file, which may lack "Snippets Imported" and may hold no groups.
class VLQSV4SettingsReader : public VLQSSettingsReader
{
public:
    // Reads synchronously and calls `then` once before it returns.
    void processFileWrappers(const QVariantMap &wrappers, const Completion &then) override;

    // Statistics in single-file form to the store's form, in place: every device's day records become a running
    // sequence of its own, and "Usage" is added.
    virtual void convertV4Statistics(QVariantMap &statistics);
};
