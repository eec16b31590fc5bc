#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VLQSDropboxController;
class VLQSSettingsFileManager;
class VLQSSnippetsController;

// What the store asks of its relocator (VLQSSnippetsRelocator, beside the formats in Common/Storage): moving, backing
// up, restoring and resetting the settings. The store forwards those operations here; this library cannot include
// the storage code, so it knows the relocator by this interface and the factory below only. The operations are the
// store's: see VLQSSnippetsController.h.
class VLQSSnippetsRelocating
{
public:
    using Completion = std::function<void(const platform::Error &error)>;
    using SaveSuccess = std::function<void(const QDateTime &modificationDate)>;
    using SaveFailure = std::function<void(const platform::Error &error)>;

    virtual ~VLQSSnippetsRelocating() = default;

    virtual void move(bool keep, const QUrl &destination, bool makeLegacy, const Completion &then) = 0;
    virtual void backupToPath(const QString &path, const SaveSuccess &success, const SaveFailure &failure) = 0;
    virtual void loadFromBackupOrSettingsAt(const QUrl &url, bool fileIsNewSettings, const Completion &then) = 0;
    virtual void restoreSettingsFrom(const QUrl &url, const Completion &then) = 0;
    virtual void markEverythingDirtyAndArmSave() = 0;
    virtual void replaceFileManager(const std::shared_ptr<VLQSSettingsFileManager> &manager) = 0;
    virtual void setAppropriateDelegateFor(const std::shared_ptr<VLQSDropboxController> &controller) = 0;
    virtual platform::Error hardReset(QUrl *setAside) = 0;
    virtual platform::Error deleteDefaultLocationSettings() = 0;
    virtual bool settingsAreInDefaultLocation() const = 0;
    virtual bool settingsAreLegacyFormat() const = 0;
    virtual QUrl settingsPath() const = 0;
    virtual void cleanUp(bool discard, const Completion &then) = 0;
    virtual std::optional<QVariantMap> dualFileExtensionSettingsInfo() const = 0;
    virtual void replaceWithPre323SettingsThen(const Completion &then) = 0;
    // For the store's reset point: the file manager stops presenting and its parked reads and writes end (waiting
    // at most `timeoutMs`); it stays the store's.
    virtual void quiesceFileManager(int timeoutMs) = 0;
};

// The relocator of `store`; defined in Common/Storage/VLQSSnippetsRelocator.cpp.
std::unique_ptr<VLQSSnippetsRelocating> VLQSMakeSnippetsRelocator(VLQSSnippetsController &store);
