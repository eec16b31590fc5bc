#pragma once

#include <QString>

// Where the settings are synced, as the user default "SyncMethod" records it: "none", "iCloud", "linked",
// "Dropbox" or "legacy" (the single settings file synced whole through Dropbox). Only reads user defaults, so any
// queue may ask; the sync screen answers through these.
class VLQSSyncMethod
{
public:
    // The stored "SyncMethod"; without one, "legacy" when the older "SyncSnippetsViaDropbox" is YES, else "none".
    static QString syncValue();
    static bool isLegacyDropboxSync();
    // Package or single-file Dropbox sync. For package sync *remotePath receives "DropboxRemotePath"; otherwise
    // it is cleared.
    static bool isDropboxSync(QString *remotePath);
};
