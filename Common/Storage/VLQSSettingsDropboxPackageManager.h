#pragma once

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"

#include <QList>

#include <atomic>

// The settings package while it is synced with Dropbox: every write is repeated, entry by entry, in the local mirror
// "Local Dropbox.quillspinnersettings" in Documents, and the changed names go to the sync controller; downloads into
// the mirror are merged back into the package, whose reload check then reloads the store.
class VLQSSettingsDropboxPackageManager : public VLQSSettingsPackageManager, public VLQSDropboxControllerDelegate
{
public:
    VLQSSettingsDropboxPackageManager();
    ~VLQSSettingsDropboxPackageManager() override;

    // The mirror may no longer match the package: the next write writes its blobs into the mirror as well.
    bool potentialMisMatch() const { return m_potentialMisMatch.load(); }
    void setPotentialMisMatch(bool mismatch) { m_potentialMisMatch.store(mismatch); }
    // A mirror location in place of the default one; empty goes back to the default.
    QUrl localCopyURL() const;
    void overrideLocalCopyLocationOrNil(const QUrl &url);
    // The default mirror, made when missing; empty when Documents cannot be had.
    static QUrl localDropboxCopyURL();
    // Forgets the default mirror, so that the next request finds (and makes) it again.
    static void resetLocalDropboxCopyURLForTesting();

    // The package writer, then the mirror update handed to the sync controller.
    platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url, VLQSSettingsFileManager *manager,
        const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const override;
    // Merges files into the package at `url`.
    platform::Error writeDropboxAdded(const QList<std::shared_ptr<platform::FileWrapper>> &added,
        const QStringList &removed, const QUrl &url, ModDates *dates);
    // Points the manager at the package in the settings folder; `replaceWithMirror` first makes that package a copy
    // of the mirror.
    platform::Error setDefaultLocation(bool replaceWithMirror);
    // Only the settings folder: a destination is code 25.
    platform::Error moveSettingsTo(const QUrl &destination, bool copy) override;

    // VLQSDropboxControllerDelegate.
    QUrl dropboxURL() const override;
    void downloaded(const QStringList &downloaded, const QStringList &removed) override;

private:
    std::atomic<bool> m_potentialMisMatch {false};
    mutable QMutex m_localCopyMutex;
    QUrl m_localCopyURL;
};
