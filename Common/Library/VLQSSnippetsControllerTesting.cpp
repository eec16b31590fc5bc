#include "Common/Library/VLQSSnippetsControllerTesting.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsRelocating.h"
#include "Common/Library/VLQSSnippetsSaving.h"
#include "Platform/Foundation/System/NotificationCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

void VLQSSnippetsControllerTesting::reset(VLQSSnippetsController &store)
{
    // A load in flight decides on the access queue, reads elsewhere and installs on the access queue again; its
    // reading flag drops before the main queue presents what it read.
    store.m_accessQ.barrierSync([] {});
    QElapsedTimer waited;
    waited.start();
    while (store.readingSettings() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    store.m_accessQ.barrierSync([] {});

    // A monitor or a presenter left on would reload the next case's files behind its back; a save still armed
    // would write into them.
    store.fileQ().sync([&] {
        store.stopMonitoringSettingsFile();
        store.m_saveScheduler.cancelOutstandingSave();
    });
    store.m_relocator->quiesceFileManager(10000);
    store.m_saveScheduler.setSaveObserver({});

    store.m_accessQ.barrierSync([&] {
        store.clearSettings();
        VLQSSettingsTransactions &transactions = store.m_transactions;
        transactions.setReadingSettings(false);
        transactions.setIsDefaultSettings(false);
        transactions.setLastTransactionTime({});
        transactions.setSavingMergedSettings(false);
        transactions.setIndexCleanFrom(0);
        transactions.setStatisticsClean(0);

        store.m_currentFilter.set({});
        store.m_searchPredicate.set(std::nullopt);
        store.m_currentSortDescriptors.set(std::nullopt);
        store.m_haveSettingsLoaded = false;
        store.m_settingsFromPasteboard = false;
        store.m_expansionMode = 0;
        store.m_implicitSaveRequests = 0;
        store.m_settingWriteHook.set({});
        store.m_saver->setSettingsWriter({});
        store.m_appGroupID.set({});
        store.m_fileMgr.set(nullptr);
        store.setLoadError({});
        store.m_loadEndWaiters.set({});
        store.m_conflictIndex.reset();
        {
            std::lock_guard lock(store.m_uidIndexLock);
            store.m_uidIndexList.clear();
            store.m_uidIndex.clear();
        }
        store.setUpdatingFromDropboxDownload(false);
        store.setDropboxController(nullptr);
    });
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);

    // Runs on the main thread, where the keyboard's observers are kept.
    if (store.m_hasSDKCustomKeyboardObservers) {
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
        center.removeObserver(std::exchange(store.m_keyboardForegroundObserver, 0));
        center.removeObserver(std::exchange(store.m_keyboardResignObserver, 0));
        store.m_hasSDKCustomKeyboardObservers = false;
    }
}
