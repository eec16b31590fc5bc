#pragma once

#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include <gtest/gtest.h>

namespace qstest {

// Formats and calendar sums that depend on where the machine is: fixed to US English in Los Angeles, so the
// expected texts and day boundaries hold anywhere.
class FixedLocaleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Locale::setCurrentForTesting(QStringLiteral("en_US"));
        platform::TimeZone::setCurrentForTesting(QStringLiteral("America/Los_Angeles"));
    }
    void TearDown() override
    {
        platform::Locale::setCurrentForTesting(QString());
        platform::TimeZone::setCurrentForTesting(QString());
    }
};

} // namespace qstest
