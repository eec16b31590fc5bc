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
    // The package writer; `actions` receives "new_package"/"added_wrappers"/"deleted_wrappers" (lists of
    // std::shared_ptr<platform::FileWrapper>). The partial-write information's "unreadableGroups" (UIDs, set by
    // VLQSSettingsPackageFormat::dataBlobsForSettings) names groups the last read could not use: their files are
    // never retired, though no blob holds them. A clean group's blob may be a GroupBlobBuilder, called only when
    // the group's file is missing. A blob that gives no bytes fails the write.
    static platform::Error actuallyWriteDataReturningActions(const QVariantMap &blobs, const QUrl &url,
        VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates,
        QVariantMap *actions);

    platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url, VLQSSettingsFileManager *manager,
        const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const override;
    std::optional<ModDates> modDatesFromURL(const QUrl &url) override;
    bool recordModDatesFrom(const platform::FileWrapper &package, platform::Error *error);
    void coordinatedReadDataThen(const ReadCompletion &completion) override;
    qint64 settingsSize() override;
    platform::Error checkSettingsDatesAndReload(const CheckOperation &operation) override;

    // Options of every package write from now on (failures part-way); keepUnknownEntries is the writer's choice.
    static void setWriteOptionsForTesting(const platform::FileWrapper::WriteOptions &options);
};
