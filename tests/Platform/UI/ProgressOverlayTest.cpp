/*
 * Follows a progress overlay through its times on the test clock: a grace time before it shows, a
 * minimum time on screen, a delayed hide and the fade. When an overlay has finished hiding it runs
 * its callback and is deleted, so the tests hold overlays in a QPointer and check both.
 */
#include "Platform/UI/presentation/ProgressOverlay.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Animations.h"

#include <gtest/gtest.h>

using ui::ProgressOverlay;
using ui::testing::advanceClock;
using ui::testing::pumpMainQueue;

namespace {

class ProgressOverlayTest : public ::testing::Test
{
protected:
    ProgressOverlayTest()
    {
        Animations::setEnabled(true);
        view.resize(400, 300);
        view.show();
        pumpMainQueue();
    }
    using Animations = ui::Animations;

    // Creates an overlay on the view without showing it. The caller must not delete it, since it
    // goes away by itself after hiding.
    ProgressOverlay *make(double grace, double minShow)
    {
        auto *overlay = new ProgressOverlay(view);
        overlay->setGraceTime(grace);
        overlay->setMinShowTime(minShow);
        overlay->onHidden([this] { ++hidden; });
        return overlay;
    }

    ui::testing::Session session;
    QWidget view;
    int hidden = 0;
};

TEST_F(ProgressOverlayTest, AQuickTaskWithinTheGraceTimeNeverShowsTheOverlay)
{
    QPointer<ProgressOverlay> overlay = make(0.5, 0.0);
    overlay->show(true);
    advanceClock(0.3);
    EXPECT_FALSE(overlay->isShowing());
    overlay->hide(true);
    advanceClock(1.0);
    // The callback runs once even though the overlay never became visible.
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(overlay.isNull());

    overlay = make(0.5, 0.0);
    overlay->show(false);
    advanceClock(0.5);
    EXPECT_TRUE(overlay->isShowing());
    EXPECT_EQ(overlay->geometry(), view.rect());
    EXPECT_EQ(ProgressOverlay::overlayFor(view), overlay.data());
}

TEST_F(ProgressOverlayTest, OnceShownItStaysForTheMinimumShowTimeAndFadesOut)
{
    QPointer<ProgressOverlay> overlay = make(0.0, 1.0);
    overlay->setMode(ProgressOverlay::Mode::Determinate);
    overlay->setLabel(QStringLiteral("Syncing"));
    // Progress above 1 is cut to 1.0.
    overlay->setProgress(1.5);
    EXPECT_EQ(overlay->progress(), 1.0);
    overlay->show(false);
    advanceClock(0.4);
    overlay->hide(true);
    advanceClock(0.5);
    EXPECT_TRUE(overlay->isShowing());
    // Shown at 0 and hidden at 0.4, it has to stay until 1.0. The steps so far reach 0.9, so this
    // one ends halfway through the fade.
    advanceClock(0.1 + ProgressOverlay::kFadeDuration / 2);
    EXPECT_GT(Animations::presentationValue(*overlay, "alpha").toDouble(), 0.0);
    EXPECT_LT(Animations::presentationValue(*overlay, "alpha").toDouble(), 1.0);
    EXPECT_EQ(hidden, 0);
    advanceClock(ProgressOverlay::kFadeDuration);
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(overlay.isNull());
}

TEST_F(ProgressOverlayTest, HideAfterDelayAndHideAllWaitOnTheClock)
{
    QPointer<ProgressOverlay> first = ProgressOverlay::show(view, false);
    QPointer<ProgressOverlay> second = ProgressOverlay::show(view, false);
    first->onHidden([this] { ++hidden; });
    first->hide(false, 2.0);
    advanceClock(1.9);
    EXPECT_TRUE(first->isShowing());
    advanceClock(0.2);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(hidden, 1);
    // The first overlay is already gone, so just the second is counted.
    EXPECT_EQ(ProgressOverlay::hideAll(view, false), 1);
    pumpMainQueue();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(ProgressOverlay::overlayFor(view), nullptr);
}

} // namespace
