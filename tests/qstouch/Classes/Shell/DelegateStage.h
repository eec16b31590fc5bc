#pragma once

// A launched application delegate over a top navigation in a UI test session, with a fresh alert manager and no
// stored failure reports; everything it touched is reset when it goes.

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <memory>

namespace qstest {

struct DelegateStage
{
    // `stored`: the failure reports a previous run left, in place before the launch reads them.
    explicit DelegateStage(platform::Device::InterfaceIdiom idiom = platform::Device::InterfaceIdiom::Phone,
        const QVariantList &stored = {})
        : session(idiom)
    {
        VLPopoverAndSheetManager::resetForTesting();
        platform::Assertion::resetForTesting();
        if (stored.isEmpty())
            defaults().removeObjectForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey);
        else
            defaults().setObject(stored, qsiphoneAppDelegate::kOutstandingUserNotificationsKey);
        groups = std::make_shared<ui::ViewController>();
        navigation = std::make_shared<DXTopNavigationController>(groups);
        session.window().setRootViewController(navigation);
        delegate = std::make_shared<qsiphoneAppDelegate>(session.window(), navigation, nullptr);
        ui::Application::shared().setDelegate(delegate);
        ui::Application::shared().launch({});
        ui::testing::pumpMainQueue();
    }
    ~DelegateStage()
    {
        VLQSApplicationServices::setShared(nullptr);
        VLPopoverAndSheetManager::resetForTesting();
        ui::testing::pumpMainQueue();
        ui::Application::shared().resetForTesting();
        defaults().removeObjectForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey);
    }
    DelegateStage(const DelegateStage &) = delete;
    DelegateStage &operator=(const DelegateStage &) = delete;

    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }
    // The records as stored in the user defaults.
    static QVariantList storedReports()
    {
        return defaults().arrayForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey);
    }
    static QString currentAlert() { return VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(); }

    ui::testing::Session session;
    std::shared_ptr<ui::ViewController> groups;
    std::shared_ptr<DXTopNavigationController> navigation;
    std::shared_ptr<qsiphoneAppDelegate> delegate;
};

} // namespace qstest
