/*
 * Swaps or empties the store's settings, groups and statistics inside one exclusive block, so
 * other exclusive users never see a half-changed library.
 */
#include "StoreLibrary.h"

namespace qstest {

void installLibrary(VLQSSnippetsController &store, const VLQSSnippetsController::GroupList &groups,
    const QVariantMap &settings, MarkLoaded loaded, const std::optional<QVariantMap> &statistics)
{
    store.exclusive([&] {
        if (loaded == MarkLoaded::Yes)
            store.setHaveSettingsLoaded(true);
        store.beginSettingsTransaction();
        store.setSettings(settings);
        store.setSnippetGroups(groups);
        store.setStatistics(statistics);
        store.completeTransactionNoSave();
        // Runs after the transaction completes, so the properties are derived from the new
        // settings.
        store.updatePropertiesWithSettings();
    });
}

void clearLibrary(VLQSSnippetsController &store)
{
    store.exclusive([&] {
        store.beginSettingsTransaction();
        store.setSnippetGroups({});
        store.setSettings(QVariantMap());
        store.setStatistics(std::nullopt);
        // The loaded mark and the settings' derived properties are left as they were.
        store.completeTransactionNoSave();
    });
}

} // namespace qstest
