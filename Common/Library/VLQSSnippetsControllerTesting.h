#pragma once

// For tests only: the store's dirty-mark setters and its test hooks.

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsSaving.h"

class VLQSSnippetsControllerTesting
{
public:
    // The store's reset point: lets what runs end and puts every part of the store back as a new process finds it
    // (nothing loaded, no file manager, no save armed, no hooks). A member added to the store is put back here.
    static void reset(VLQSSnippetsController &store);
    static void setIndexCleanFrom(VLQSSnippetsController &store, qint64 value) { store.setIndexCleanFrom(value); }
    static void setStatisticsClean(VLQSSnippetsController &store, qint64 value) { store.setStatisticsClean(value); }
    // How many saves ran, and a hook called on the file queue after each.
    static int saveCount(const VLQSSnippetsController &store) { return store.m_saveScheduler.saveCount(); }
    static void setSaveObserver(VLQSSnippetsController &store, std::function<void()> observer)
    {
        store.m_saveScheduler.setSaveObserver(std::move(observer));
    }
    // Called with the key at each setValueForSetting, before it stores.
    static void setSettingWriteHook(VLQSSnippetsController &store, std::function<void(const QString &)> hook)
    {
        store.m_settingWriteHook.set(std::move(hook));
    }
    // Receives what each save step built, on the file queue.
    static void setSettingsWriter(VLQSSnippetsController &store, VLQSSnippetsSaving::SettingsWriter writer)
    {
        store.m_saver->setSettingsWriter(std::move(writer));
    }
};
