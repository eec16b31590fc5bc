/*
 * Walks a stored string through a fixed sequence of launch stages and builds the screen that the
 * current stage calls for. The counter has to be incremented at a launch before a screen is asked
 * for, since with nothing stored no offer is due. Launches move it out of a shown stage and
 * builders move it from a due stage to a shown one, so the introduction can come at the first
 * launch, the tips at the second, nothing at the third and the rating alert at the fourth.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRULaunchController.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIntroViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURedirects.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTipsSignUpViewController.h"

#include <QHash>

const QString kKRLaunchNumberOfTimesOpened = QStringLiteral("TimeOpening");
const QString kKRLaunchOpenedOnce = QStringLiteral("Opened Once");
const QString kKRLaunchDisplayedIntro = QStringLiteral("Displayed Intro");
const QString kKRLaunchOpenedTwice = QStringLiteral("Opened Twice");
const QString kKRLaunchDisplayedTips = QStringLiteral("Displayed Tips");
const QString kKRLaunchOpenedThree = QStringLiteral("Opened Three");
const QString kKRLaunchOpenedFour = QStringLiteral("Opened Four");
const QString kKRLaunchDisplayedRate = QStringLiteral("Displayed Ratings");

namespace {

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

} // namespace

void KRULaunchController::incrementLaunchCounter()
{
    const QVariant stored = defaults().objectForKey(kKRLaunchNumberOfTimesOpened);
    QString value = stored.toString();
    // Validity, not emptiness, marks the first launch: a stored empty string is a value like
    // another and is not replaced by "Opened Once".
    if (!stored.isValid()) {
        value = kKRLaunchOpenedOnce;
    } else {
        // An offer still due is not passed over by a launch; "Displayed Ratings" is final.
        static const QHash<QString, QString> next {
            {kKRLaunchDisplayedIntro, kKRLaunchOpenedTwice},
            {kKRLaunchDisplayedTips, kKRLaunchOpenedThree},
            {kKRLaunchOpenedThree, kKRLaunchOpenedFour},
        };
        // Stages without an entry fall back to themselves: "Opened Twice" stays due until its
        // screen is built, while "Displayed Tips" becomes "Opened Three" and, one launch later,
        // "Opened Four".
        value = next.value(value, value);
    }
    defaults().setObject(value, kKRLaunchNumberOfTimesOpened);
}

std::shared_ptr<ui::ViewController> KRULaunchController::buildLaunchViewControllerWithRateUsBlock(
    const RateUsBlock &rateUsBlock)
{
    if (shouldDisplayIntroduction())
        return buildIntroViewController();
    if (shouldDisplayTipsSignUp())
        return buildTipsSignUpViewController();
    // An empty block counts as a refusal. The block must be asked before the builder runs, because
    // building already marks the alert as shown.
    if (shouldDisplayRateUs() && rateUsBlock && rateUsBlock())
        return buildRateUsController();
    return nullptr;
}

bool KRULaunchController::shouldDisplayIntroduction() const
{
    return checkForNumberOfTimesOpened(kKRLaunchOpenedOnce);
}

bool KRULaunchController::shouldDisplayTipsSignUp() const
{
    return checkForNumberOfTimesOpened(kKRLaunchOpenedTwice);
}

bool KRULaunchController::shouldDisplayRateUs() const
{
    return checkForNumberOfTimesOpened(kKRLaunchOpenedFour);
}

bool KRULaunchController::checkForNumberOfTimesOpened(const QString &value) const
{
    const QVariant stored = defaults().objectForKey(kKRLaunchNumberOfTimesOpened);
    return stored.isValid() && stored.toString() == value;
}

// The check lets the builders be called at any stage: building the introduction again at "Opened
// Four" leaves the counter there instead of sending it back to "Displayed Intro".
void KRULaunchController::advance(const QString &from, const QString &to)
{
    if (checkForNumberOfTimesOpened(from))
        defaults().setObject(to, kKRLaunchNumberOfTimesOpened);
}

std::shared_ptr<ui::NavigationController> KRULaunchController::buildTipsSignUpViewController()
{
    advance(kKRLaunchOpenedTwice, kKRLaunchDisplayedTips);
    return std::make_shared<ui::NavigationController>(std::make_shared<KRUTipsSignUpViewController>());
}

std::shared_ptr<KRUIntroViewController> KRULaunchController::buildIntroViewController()
{
    return buildIntroViewControllerWithOnCloseBlock({});
}

std::shared_ptr<KRUIntroViewController> KRULaunchController::buildIntroViewControllerWithOnCloseBlock(
    CloseBlock closeBlock)
{
    advance(kKRLaunchOpenedOnce, kKRLaunchDisplayedIntro);
    auto intro = std::make_shared<KRUIntroViewController>();
    intro->setCloseBlock(std::move(closeBlock));
    return intro;
}

std::shared_ptr<ui::AlertController> KRULaunchController::buildRateUsController()
{
    // Marked when built, whatever the user answers, so Cancel ends the offers as well as OK.
    advance(kKRLaunchOpenedFour, kKRLaunchDisplayedRate);
    const QString name = platform::Bundle::main().displayName();
    auto alert = ui::AlertController::make(KRULocalizedString(QStringLiteral("AppRateTitle")).arg(name),
        KRULocalizedString(QStringLiteral("AppRateDesc")).arg(name));
    alert->addAction({KRULocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Cancel, {}});
    // The handler captures nothing, so the alert may outlive this controller.
    alert->addAction({KRULocalizedString(QStringLiteral("OK")), ui::AlertController::ActionStyle::Default,
        [](const ui::AlertController::Action &) {
            KRURedirects::kru_openVeltoRedirectURLForCommand(KRURedirects::Review);
        }});
    return alert;
}
