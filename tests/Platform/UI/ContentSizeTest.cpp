/*
 * Checks how the body text size and its named category are derived from the desktop application
 * font, and how a fixed category takes the place of that link. The fixture saves the desktop font
 * and records each category notification in a list, which the tests compare with the categories
 * they expect. Font and override are application-wide state, so the fixture puts both back when it
 * ends. A separate test covers conversion between the font type, Qt fonts and text fonts.
 */
#include "Platform/UI/kernel/ContentSize.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"

#include <QApplication>

#include <gtest/gtest.h>

using ui::ContentSize;
using ui::Font;
using ui::testing::pumpMainQueue;

namespace {

class ContentSizeTest : public ::testing::Test
{
protected:
    ContentSizeTest()
    {
        ui::testing::setContentSizeCategory(QString());
        token = platform::NotificationCenter::defaultCenter().addObserver(
            ContentSize::kContentSizeCategoryDidChange, [this](const platform::Notification &note) {
                posted << note.userInfo.value(ContentSize::kCategoryKey).toString();
            });
    }
    ~ContentSizeTest() override
    {
        // The observer captures this fixture, so it must go before the fixture does. Removing it
        // first also keeps the resets below out of the record.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        QApplication::setFont(desktop);
        ui::testing::setContentSizeCategory(QString());
    }
    static void setDesktopPointSize(double points)
    {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // Lets work queued by the font change run before a caller reads sizes or the recorded
        // notifications.
        pumpMainQueue();
    }

    ui::testing::Session session;
    QFont desktop = QApplication::font();
    platform::NotificationCenter::Token token = 0;
    QStringList posted;
};

TEST_F(ContentSizeTest, BodyFollowsTheDesktopFontInProportionAndEachChangeIsPosted)
{
    struct Case
    {
        double desktopPoints;
        double body;
        QString category;
    };
    // Body is 1.7 times the desktop size: 12 points give 20.4. The category is the nearest named
    // size, here 0.6 from 21 and 1.4 from 19, while the body keeps its exact value.
    const Case cases[] = {
        {10.0, 17.0, ContentSize::kLarge},
        {12.0, 20.4, ContentSize::kExtraExtraLarge}, // 21 lies nearer than 19
        {8.0, 13.6, ContentSize::kExtraSmall}, // below the smallest
        {20.0, 34.0, ContentSize::kAccessibilityLarge},
    };
    QStringList expected;
    for (const Case &c : cases) {
        setDesktopPointSize(c.desktopPoints);
        EXPECT_NEAR(ContentSize::bodySize(), c.body, 1e-9) << c.desktopPoints;
        EXPECT_EQ(ContentSize::category(), c.category) << c.desktopPoints;
        EXPECT_NEAR(Font::preferredFont(Font::TextStyle::Body).pointSize(), c.body, 1e-9);
        // Other styles scale by the same ratio as the body: at 20.4, a footnote of 13 becomes
        // 15.6.
        EXPECT_NEAR(Font::preferredFont(Font::TextStyle::Footnote).pointSize(), 13.0 * c.body / 17.0, 1e-9);
        // A case at the desktop's own starting size is no change: on a 10 point desktop the first
        // case posts nothing.
        if (c.desktopPoints != desktop.pointSizeF())
            expected << c.category;
    }
    EXPECT_EQ(posted, expected);
    // The same size again is no change.
    setDesktopPointSize(20.0);
    EXPECT_EQ(posted, expected);
}

TEST_F(ContentSizeTest, AFixedCategoryOverridesTheDesktopUntilReleased)
{
    setDesktopPointSize(10.0);
    // Drops whatever the switch to 10 points posted, so the final comparison holds just the
    // override and its release.
    posted.clear();
    ui::testing::setContentSizeCategory(ContentSize::kExtraExtraLarge);
    EXPECT_EQ(ContentSize::category(), ContentSize::kExtraExtraLarge);
    EXPECT_EQ(ContentSize::bodySize(), 21.0);
    // This would give 23.8 if the override were not in force. It posts nothing either, as the list
    // at the end shows.
    setDesktopPointSize(14.0);
    EXPECT_EQ(ContentSize::bodySize(), 21.0);
    // An unknown name is refused with false and leaves the current category in place.
    EXPECT_FALSE(ContentSize::setCategory(QStringLiteral("enormous")));
    EXPECT_EQ(ContentSize::category(), ContentSize::kExtraExtraLarge);
    ui::testing::setContentSizeCategory(QString());
    // Releasing the override picks up the desktop size set in the meantime: 14 times 1.7 is 23.8.
    EXPECT_NEAR(ContentSize::bodySize(), 23.8, 1e-9);
    EXPECT_EQ(posted, QStringList({ContentSize::kExtraExtraLarge, ContentSize::kExtraExtraExtraLarge}));
}

TEST(FontTest, ConvertsToQtPixelsAndToTheTextFont)
{
    const Font bold = Font::boldSystemFont(Font::systemFontSize());
    EXPECT_EQ(Font::systemFontSize(), 14.0);
    EXPECT_EQ(bold.toQFont().pixelSize(), 14);
    EXPECT_TRUE(bold.toQFont().bold());
    const platform::Font text = bold.withSize(17).toPlatformFont();
    EXPECT_EQ(text.pointSize, 17.0);
    EXPECT_TRUE(text.bold);
    EXPECT_EQ(text.family, Font::systemFamily());
    EXPECT_EQ(Font::fromPlatformFont(text), bold.withSize(17));
    // With the second field empty and both flags false, the name alone is enough to get the bold
    // font back.
    EXPECT_EQ(Font::fromPlatformFont({text.name, QString(), 17, false, false}), bold.withSize(17));
}

} // namespace
