#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace ui {
class AlertController;
class ViewController;
class NavigationController;
} // namespace ui
class KRUIntroViewController;

extern const QString kKRLaunchNumberOfTimesOpened; // "TimeOpening"
extern const QString kKRLaunchOpenedOnce; // "Opened Once"
extern const QString kKRLaunchDisplayedIntro; // "Displayed Intro"
extern const QString kKRLaunchOpenedTwice; // "Opened Twice"
extern const QString kKRLaunchDisplayedTips; // "Displayed Tips"
extern const QString kKRLaunchOpenedThree; // "Opened Three"
extern const QString kKRLaunchOpenedFour; // "Opened Four"
extern const QString kKRLaunchDisplayedRate; // "Displayed Ratings"

// Decides from a launch counter in the standard user defaults which first-run offer is due (the introduction, the
// tips sign-up, the rate-us alert) and builds them; each builder marks its offer as shown. All state lives in the
// defaults; make one for each use. A counter value it does not know (the shell keeps numerals under the same key)
// is left alone by every operation.
class KRULaunchController
{
public:
    using RateUsBlock = std::function<bool()>;
    using CloseBlock = std::function<void()>;

    // Advances the counter by one launch and writes it back, also when it did not change.
    void incrementLaunchCounter();
    // The introduction, else the tips screen, else (when the block agrees) the rate-us alert; none when nothing is
    // due. The block is asked only when the rate-us alert is due; a veto leaves it due.
    std::shared_ptr<ui::ViewController> buildLaunchViewControllerWithRateUsBlock(const RateUsBlock &rateUsBlock);
    bool shouldDisplayIntroduction() const;
    bool shouldDisplayTipsSignUp() const;
    bool shouldDisplayRateUs() const;

    std::shared_ptr<ui::NavigationController> buildTipsSignUpViewController();
    std::shared_ptr<KRUIntroViewController> buildIntroViewController();
    std::shared_ptr<KRUIntroViewController> buildIntroViewControllerWithOnCloseBlock(CloseBlock closeBlock);
    std::shared_ptr<ui::AlertController> buildRateUsController();

private:
    bool checkForNumberOfTimesOpened(const QString &value) const;
    // Writes `to` when the counter holds `from`.
    void advance(const QString &from, const QString &to);
};
