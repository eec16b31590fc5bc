/*
 * Checks how sizes follow the content size category and how the current and previous body fonts
 * move on with each update. The test sets a category, pumps the main queue so that pending
 * notifications are delivered, and then compares the fonts and the number of posts. The category
 * is shared by the process, so the fixture resets it after each test.
 */
#include "qstouch/Classes/Shell/VLQSDynamicTypeFonts.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/ContentSize.h"

#include <gtest/gtest.h>

namespace {

using ui::ContentSize;

class VLQSDynamicTypeFontsTest : public ::testing::Test
{
protected:
    void TearDown() override { ui::testing::setContentSizeCategory(QString()); }
    ui::testing::Session m_session;
};

TEST_F(VLQSDynamicTypeFontsTest, SizesScaleAsTheBodyFontDoesToTheSystemFont)
{
    struct Case
    {
        const QString &category;
        double body;
    };
    // The factor is the body size over the system font's 14: at kLarge a size of 14 becomes 17 and
    // 44 becomes 44 * 17 / 14, about 53.4. Zero stays zero.
    const Case cases[] = {
        {ContentSize::kExtraSmall, 14}, // the body is as large as the system font: sizes come back unchanged
        {ContentSize::kLarge, 17},
        {ContentSize::kExtraExtraExtraLarge, 23},
        {ContentSize::kAccessibilityLarge, 33},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.category.toStdString());
        ui::testing::setContentSizeCategory(test.category);
        for (const double size : {0.0, 14.0, 44.0, 10.5})
            EXPECT_DOUBLE_EQ(VLQSDynamicTypeFonts::sizeAdjustedForCurrentFont(size), size * test.body / 14.0);
    }
}

TEST_F(VLQSDynamicTypeFontsTest, PreviousAndCurrentBodyFontsDifferOnceAfterEachChange)
{
    ui::testing::setContentSizeCategory(ContentSize::kLarge);
    const QVariant delegate = QStringLiteral("the application delegate");
    int posted = 0;
    auto &center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(
        VLQSDynamicTypeFontNotification, delegate, [&posted](const platform::Notification &) { ++posted; });
    // The value given here is the sender of the notification; the observer above filters on the
    // same value, so posts from another sender would not be counted.
    VLQSDynamicTypeFonts fonts(delegate);
    EXPECT_FALSE(fonts.defaultBodyFont());
    EXPECT_FALSE(fonts.previousBodyFont());

    fonts.updateDefaultFont();
    fonts.observeContentSizeChanges();
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(fonts.defaultBodyFont() && fonts.previousBodyFont());
    EXPECT_EQ(fonts.defaultBodyFont()->pointSize(), 17);
    EXPECT_EQ(fonts.defaultBodyFont()->textStyle(), ui::Font::TextStyle::Body);
    // The first update has no older font to keep, so both start out equal.
    EXPECT_EQ(*fonts.previousBodyFont(), *fonts.defaultBodyFont());
    EXPECT_EQ(posted, 1);

    // A change of the text size reaches the fonts through the content size notification.
    ui::testing::setContentSizeCategory(ContentSize::kExtraLarge);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(fonts.previousBodyFont()->pointSize(), 17);
    EXPECT_EQ(fonts.defaultBodyFont()->pointSize(), 19);
    EXPECT_EQ(posted, 2);

    fonts.updateDefaultFont();
    ui::testing::pumpMainQueue();
    // An update without a change of size moves the current font into the previous one, which ends
    // the 17 to 19 difference. It still posts.
    EXPECT_EQ(*fonts.previousBodyFont(), *fonts.defaultBodyFont());
    EXPECT_EQ(posted, 3);
    center.removeObserver(token);
}

} // namespace
