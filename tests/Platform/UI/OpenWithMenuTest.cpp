/*
 * Checks that a missing local file can be neither opened with another program nor previewed, and
 * that a web address is refused as well.
 */
#include "Platform/UI/presentation/OpenWithMenu.h"

#include "Platform/UI/presentation/FilePreview.h"

#include <gtest/gtest.h>

namespace {

TEST(OpenWithMenuTest, OpeningAMissingFileCannotBePresented)
{
    const QUrl missing = QUrl::fromLocalFile(QStringLiteral("/nonexistent/file.pdf"));
    EXPECT_FALSE(ui::OpenWithMenu::present(missing));
    EXPECT_FALSE(ui::FilePreview::show(missing));
    EXPECT_FALSE(ui::OpenWithMenu::present(QUrl(QStringLiteral("https://example.com/a.pdf"))));
}

} // namespace
