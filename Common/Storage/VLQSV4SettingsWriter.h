#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QVariantMap>

#include <optional>

class VLQSSnippetsController;

// Writes the library as single-file settings. The full variant holds every setting, group and snippet with its
// usage; the shared variant (for the keyboard and other applications) holds the shared basic settings, the groups
// that expand on this device and their snippets' sharing keys.
class VLQSV4SettingsWriter
{
public:
    // {"v4File": bytes}, or an empty dictionary and the error. The caller holds the settings lock; the store's
    // statistics may be rebased (see v4StatisticsFrom).
    static QVariantMap v4BlobForSettings(VLQSSnippetsController &store, platform::Error *error, bool shared);

    // The store's statistics in single-file form; none for none, or when no device has day records. With several
    // devices their day records are rebased into one running sequence, in `statistics` too.
    static std::optional<QVariantMap> v4StatisticsFrom(std::optional<QVariantMap> &statistics);

    // The settings of the shared variant, from the store's settings dictionary.
    static QVariantMap sharedBasicSettings(const QVariantMap &settings);
};
