#pragma once

#include "Common/Storage/VLQSSettingsReader.h"

// Name of the one entry of single-file settings in blob and wrapper dictionaries.
inline const QString kVLQSV4BlobName = QStringLiteral("v4File");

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
