#include "Platform/Foundation/Text/FontConfigurationWarmUp.h"
#include "Platform/Foundation/Text/FontTraits.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

namespace {

// The main thread's first match races the worker's load of the configuration: both must end with one
// configuration and right answers.
TEST(FontConfigurationWarmUp, MatchesWhileLoading)
{
    {
        platform::FontConfigurationWarmUp warmUp;
        EXPECT_TRUE(platform::FontTraits::isMonospaceFamily(QStringLiteral("DejaVu Sans Mono")));
        EXPECT_FALSE(platform::FontTraits::isMonospaceFamily(QStringLiteral("DejaVu Sans")));
    }
    EXPECT_NE(FcConfigGetCurrent(), nullptr);
}

} // namespace
