#pragma once

#include "Common/Storage/VLQSSettingsFileManager.h"

#include <QStringList>

// The settings package: one XML property list per part (an index per device, a file per group, statistics per
// device). A save rewrites only the dirty parts; other devices' files are carried over.
class VLQSSettingsPackageManager : public VLQSSettingsFileManager
{
public:
    VLQSSettingsPackageManager();

    // This device's identifier (the statistics' device UUID).
    static QString deviceID();
    // The rest of a "statistics_" or "perHost_" name (extension kept); null otherwise.
    static QString hostNameByStrippingHostFrom(const QString &name);
    static bool fileNameIsExpected(const QString &name, bool *isIndex);
    static ModDates modDatesFromSubItemsOfURL(const QUrl &folder);
    static ModDates modDatesFromWrapper(
        const platform::FileWrapper &folder, const QStringList &excepting, platform::Error *error);
    // The package writer; `actions` receives "new_package"/"added_wrappers"/"deleted_wrappers".
    static platform::Error actuallyWriteDataReturningActions(const QVariantMap &blobs, const QUrl &url,
        VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates,
        QVariantMap *actions);

    platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url, VLQSSettingsFileManager *manager,
        const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const override;
    std::optional<ModDates> modDatesFromURL(const QUrl &url) override;
    bool recordModDatesFrom(const platform::FileWrapper &package, platform::Error *error);
    void coordinatedReadDataThen(const ReadCompletion &completion) override;
    qint64 settingsSize() override;
};
