#include "Common/Library/VLQSSharedFunctions.h"

#include <gtest/gtest.h>

TEST(VLQSSharedFunctions, MakeRangeFromTo)
{
    const platform::Range range = MakeRangeFromTo(3, 10);
    EXPECT_EQ(range.location, 3);
    EXPECT_EQ(range.length, 7);
}
