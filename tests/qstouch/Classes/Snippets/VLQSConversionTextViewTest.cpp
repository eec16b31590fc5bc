// The conversion view's HTML: from the formatted text itself, with the clipboard left alone, and the empty view.

#include "qstouch/Classes/Snippets/VLQSConversionTextView.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/Session.h"

#include <gtest/gtest.h>

namespace {

TEST(VLQSConversionTextViewTest, HtmlComesFromTheTextAndLeavesTheClipboardAlone)
{
    ui::testing::Session session;
    VLQSConversionTextView view;
    EXPECT_TRUE(view.allowsEditingTextAttributes());
    EXPECT_EQ(view.textAsHTML(), QString());
    EXPECT_FALSE(view.textAsHTMLData().has_value());

    platform::Pasteboard::general().setString(QStringLiteral("on the clipboard"));
    view.setText(QStringLiteral("a < b & <i>c</i>"));
    const QString html = view.textAsHTML();
    // Markup-like text stays text.
    EXPECT_TRUE(html.contains(QStringLiteral("a &lt; b &amp; &lt;i&gt;c&lt;/i&gt;"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<html"))) << html.toStdString();
    EXPECT_EQ(view.textAsHTMLData().value_or(QByteArray()), html.toUtf8());
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("on the clipboard"));
}

} // namespace
