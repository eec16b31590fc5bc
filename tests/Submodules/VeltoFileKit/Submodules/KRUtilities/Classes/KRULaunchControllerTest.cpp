/*
 * Checks which screen is offered at which launch: the introduction, the tips sign-up or the
 * request for a rating. The decision rests on one string in the user defaults, which
 * incrementLaunchCounter() and the build methods move from one named value to the next. Tests set
 * that string, run a controller and read it back, so controllers can be created afresh at any
 * point. A launch must be counted before the offer is built, since counting is what makes the
 * introduction and the tips due.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRULaunchController.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIntroViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURedirects.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTipsSignUpViewController.h"
#include "tests/Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRULaunchTesting.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

class KRULaunchControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { defaults().removeObjectForKey(kKRLaunchNumberOfTimesOpened); }
    void TearDown() override
    {
        defaults().removeObjectForKey(kKRLaunchNumberOfTimesOpened);
        // One test installs an opener that refers to its own local list, so it has to be removed
        // before another test can open a URL.
        KRURedirects::setOpenerForTesting({});
    }

    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }
    // An absent key gives an invalid QVariant, which the tests tell apart from a stored string.
    static QVariant counter() { return defaults().objectForKey(kKRLaunchNumberOfTimesOpened); }
    static void setCounter(const QString &value) { defaults().setObject(value, kKRLaunchNumberOfTimesOpened); }

    ui::testing::Session m_session;
};

TEST_F(KRULaunchControllerTest, EachEventMovesTheCounterOnlyFromItsOwnValue)
{
    enum Event { Launch, Intro, Tips, Rate };
    // A null string stands for the absent key. It is never stored; the key is removed instead.
    const QString missing;
    const QString values[] = {missing, kKRLaunchOpenedOnce, kKRLaunchDisplayedIntro, kKRLaunchOpenedTwice,
        kKRLaunchDisplayedTips, kKRLaunchOpenedThree, kKRLaunchOpenedFour, kKRLaunchDisplayedRate, QStringLiteral("2")};
    // Every pair not listed leaves the value as it was (a launch still writes it back).
    const QMap<QPair<QString, int>, QString> transitions {
        {{missing, Launch}, kKRLaunchOpenedOnce},
        {{kKRLaunchOpenedOnce, Intro}, kKRLaunchDisplayedIntro},
        {{kKRLaunchDisplayedIntro, Launch}, kKRLaunchOpenedTwice},
        {{kKRLaunchOpenedTwice, Tips}, kKRLaunchDisplayedTips},
        {{kKRLaunchDisplayedTips, Launch}, kKRLaunchOpenedThree},
        {{kKRLaunchOpenedThree, Launch}, kKRLaunchOpenedFour},
        {{kKRLaunchOpenedFour, Rate}, kKRLaunchDisplayedRate},
    };
    // Nine values and four events give 36 pairs. Seven move the counter and the other 29 must
    // leave it alone, so a build method called at the wrong time still returns its screen but does
    // not advance anything.
    for (const QString &before : values) {
        for (const int event : {Launch, Intro, Tips, Rate}) {
            SCOPED_TRACE(QStringLiteral("%1 / %2")
                             .arg(before.isNull() ? QStringLiteral("(missing)") : before)
                             .arg(event)
                             .toStdString());
            if (before.isNull())
                defaults().removeObjectForKey(kKRLaunchNumberOfTimesOpened);
            else
                setCounter(before);
            // A new controller for each pair, so nothing but the stored value can influence the
            // result.
            KRULaunchController launch;
            switch (event) {
            case Launch:
                launch.incrementLaunchCounter();
                break;
            case Intro:
                EXPECT_TRUE(launch.buildIntroViewController());
                break;
            case Tips:
                EXPECT_TRUE(launch.buildTipsSignUpViewController());
                break;
            case Rate:
                EXPECT_TRUE(launch.buildRateUsController());
                break;
            }
            // A pair that is not in the map falls back to the old value. For the absent key that
            // is the null string, and the key must then still be absent.
            const QString after = transitions.value({before, event}, before);
            if (after.isNull())
                EXPECT_FALSE(counter().isValid());
            else
                EXPECT_EQ(counter().toString(), after);
        }
    }
}

TEST_F(KRULaunchControllerTest, OneLaunchAndOneBuildPerLaunchOffersEachOnce)
{
    QStringList offered;
    // Launch 1 stores "opened once" and offers the intro, launch 2 offers the tips. Launch 3 only
    // moves the counter to "three", so nothing is due. Launch 4 reaches "four" and offers the
    // rating, after which the value no longer changes and launches 5 and 6 offer nothing.
    for (int launchNumber = 1; launchNumber <= 6; ++launchNumber) {
        KRULaunchController launch;
        launch.incrementLaunchCounter();
        // The tips screen comes inside a navigation controller, so it is recognised by the top
        // view controller and not by the type of the offer itself.
        const std::shared_ptr<ui::ViewController> offer
            = launch.buildLaunchViewControllerWithRateUsBlock([] { return true; });
        if (!offer)
            offered.append(QStringLiteral("-"));
        else if (std::dynamic_pointer_cast<KRUIntroViewController>(offer))
            offered.append(QStringLiteral("intro"));
        else if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(offer))
            offered.append(dynamic_cast<KRUTipsSignUpViewController *>(navigation->topViewController())
                    ? QStringLiteral("tips")
                    : QStringLiteral("?"));
        else if (std::dynamic_pointer_cast<ui::AlertController>(offer))
            offered.append(QStringLiteral("rate"));
    }
    EXPECT_EQ(offered.join(QLatin1Char(' ')), QStringLiteral("intro tips - rate - -"));
    EXPECT_EQ(counter().toString(), kKRLaunchDisplayedRate);
}

TEST_F(KRULaunchControllerTest, TheRateUsBlockIsAskedOnlyWhenDueAndItsVetoKeepsItDue)
{
    int asked = 0;
    // Makes a block with a fixed answer that counts its calls in the shared variable, so the test
    // can tell a refusal from not being asked.
    const auto block = [&asked](bool answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    setCounter(kKRLaunchOpenedThree);
    EXPECT_FALSE(KRULaunchController().buildLaunchViewControllerWithRateUsBlock(block(true)));
    EXPECT_EQ(asked, 0);

    // A refusal must leave the value at "four", and a further launch does not move it either. The
    // rating therefore stays due, and the next block that agrees gets the alert.
    setCounter(kKRLaunchOpenedFour);
    EXPECT_FALSE(KRULaunchController().buildLaunchViewControllerWithRateUsBlock(block(false)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(counter().toString(), kKRLaunchOpenedFour);
    KRULaunchController().incrementLaunchCounter();
    EXPECT_EQ(counter().toString(), kKRLaunchOpenedFour);

    EXPECT_TRUE(std::dynamic_pointer_cast<ui::AlertController>(
        KRULaunchController().buildLaunchViewControllerWithRateUsBlock(block(true))));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(counter().toString(), kKRLaunchDisplayedRate);
}

TEST_F(KRULaunchControllerTest, TheShellsNumeralIsLeftAloneAndNothingIsDue)
{
    setCounter(QStringLiteral("2"));
    KRULaunchController launch;
    launch.incrementLaunchCounter();
    EXPECT_EQ(counter().toString(), QStringLiteral("2"));
    // The numeral equals none of the named values, so no screen is due and no transition applies.
    // The build methods do not ask whether a screen is due, which is why the direct calls below
    // still succeed.
    EXPECT_FALSE(launch.shouldDisplayIntroduction());
    EXPECT_FALSE(launch.shouldDisplayTipsSignUp());
    EXPECT_FALSE(launch.shouldDisplayRateUs());
    EXPECT_FALSE(launch.buildLaunchViewControllerWithRateUsBlock([] { return true; }));
    // The shell builds the intro and the tips screen itself: the numeral stays.
    EXPECT_TRUE(launch.buildIntroViewControllerWithOnCloseBlock([] {}));
    EXPECT_TRUE(launch.buildTipsSignUpViewController());
    EXPECT_EQ(counter().toString(), QStringLiteral("2"));
}

TEST_F(KRULaunchControllerTest, TheRateUsAlertListsCancelThenOkWhichOpensTheReviewPage)
{
    // The review page is the maker's redirect with the command "review".
    const krutest::ScopedWebHost host(QStringLiteral("127.0.0.1:8080"));
    QList<QUrl> opened;
    KRURedirects::setOpenerForTesting([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // The launch controller is a temporary and is gone before the handler runs, so the handler
    // cannot rely on it.
    const std::shared_ptr<ui::AlertController> alert = KRULaunchController().buildRateUsController();
    ASSERT_EQ(alert->actions().size(), 2);
    EXPECT_EQ(alert->actions().at(0).title, QStringLiteral("Cancel"));
    EXPECT_EQ(alert->actions().at(0).style, ui::AlertController::ActionStyle::Cancel);
    EXPECT_FALSE(alert->actions().at(0).handler);
    EXPECT_EQ(alert->actions().at(1).title, QStringLiteral("OK"));
    EXPECT_EQ(alert->actions().at(1).style, ui::AlertController::ActionStyle::Default);
    ASSERT_TRUE(alert->actions().at(1).handler);
    // Calls the handler directly with its own action, as no alert is presented in this test.
    alert->actions().at(1).handler(alert->actions().at(1));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QUrlQuery(opened.constFirst()).queryItemValue(QStringLiteral("cmd")), QStringLiteral("review"));
}

} // namespace
