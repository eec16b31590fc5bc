// The input method's panel as the keyboard the screens follow: shown, moved and gone, each told once.

#include "Platform/UI/kernel/InputPanelWatcher.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/KeyboardNotifications.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using Posted = QList<std::pair<QString, QRectF>>;

TEST(InputPanelWatcherTest, PostsTheKeyboardNotificationsWithThePanelsFrameOnceEach)
{
    ui::testing::Session session(platform::Device::InterfaceIdiom::Phone);
    Posted posted;
    auto &center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(QString(), [&posted](const platform::Notification &note) {
        if (note.name.startsWith(QLatin1String("Keyboard")))
            posted.append({note.name, note.userInfo.value(ui::kKeyboardFrameEnd).toRectF()});
    });
    const auto events = [&posted] {
        ui::testing::pumpMainQueue();
        return std::exchange(posted, {});
    };

    ui::InputPanelWatcher watcher;
    const QRectF panel(0, 600, 390, 244);
    watcher.panelChanged(true, panel);
    EXPECT_EQ(events(), (Posted {{ui::kKeyboardWillShow, panel}, {ui::kKeyboardDidShow, panel}}));
    watcher.panelChanged(true, panel);
    EXPECT_EQ(events(), Posted());
    // A panel that moves is shown again where it is now; its hiding names where it was.
    const QRectF moved = panel.translated(0, -50);
    watcher.panelChanged(true, moved);
    EXPECT_EQ(events(), (Posted {{ui::kKeyboardWillShow, moved}, {ui::kKeyboardDidShow, moved}}));
    watcher.panelChanged(false, {});
    EXPECT_EQ(events(), (Posted {{ui::kKeyboardWillHide, moved}, {ui::kKeyboardDidHide, moved}}));
    watcher.panelChanged(false, {});
    EXPECT_EQ(events(), Posted());
    center.removeObserver(token);
}

} // namespace
