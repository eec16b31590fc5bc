#pragma once

#include "Common/Storage/VLQSSettingsFileManager.h"

// Settings kept as one property-list file (the older format, and the keyboard's condensed copy). Every write
// replaces the whole file.
class VLQSSettingsLegacyManager : public VLQSSettingsFileManager
{
public:
    VLQSSettingsLegacyManager();

    // "Settings.quillspinner" in the settings folder; empty when the folder cannot be had.
    static QUrl classDefaultSettingsURL();
    static std::optional<ModDates> indexModDateDictFromWrapper(const platform::FileWrapper &wrapper);
    static QDateTime modDateFromURL(const QUrl &url);
    static std::optional<ModDates> classModDatesFromURL(const QUrl &url);

    platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url, VLQSSettingsFileManager *manager,
        const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const override;
    void coordinatedReadDataThen(const ReadCompletion &completion) override;
    std::optional<ModDates> modDatesFromURL(const QUrl &url) override;
    platform::Error removeBookmark() override;
    platform::Error makeBookmarkTo(const QUrl &target) override;
    platform::Error moveSettingsTo(const QUrl &destination, bool copy) override;
    qint64 settingsSize() override;
    platform::Error checkSettingsDatesAndReload(const CheckOperation &operation) override;
    QUrl defaultSettingsURL() const override;
};
