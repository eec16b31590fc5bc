#include "Platform/Services/System/Pasteboard.h"

#include <gtest/gtest.h>

namespace {

TEST(Pasteboard, HoldsTextOrNothingAndCountsChanges)
{
    platform::Pasteboard &board = platform::Pasteboard::general();
    board.clear();
    const auto start = board.changeCount();
    EXPECT_FALSE(board.string());
    board.setString(QStringLiteral(""));
    ASSERT_TRUE(board.string());
    EXPECT_TRUE(board.string()->isEmpty());
    board.setString(QStringLiteral("x\U0001F600"));
    EXPECT_EQ(*board.string(), QStringLiteral("x\U0001F600"));
    board.clear();
    EXPECT_FALSE(board.string());
    EXPECT_EQ(board.changeCount(), start + 3);
}

} // namespace
