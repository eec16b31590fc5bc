// The reachability monitor: the test seam's answers, and the network module's own answer.

#include "Platform/Services/Network/NetworkReachability.h"

#include <gtest/gtest.h>

namespace {

using platform::NetworkReachability;
using Status = NetworkReachability::Status;

TEST(NetworkReachabilityTest, TheSeamAnswersUntilItIsLifted)
{
    for (const Status status : {Status::NotReachable, Status::ReachableViaOther, Status::ReachableViaWiFi}) {
        NetworkReachability::setStatusForTesting(status);
        EXPECT_EQ(NetworkReachability::currentReachabilityStatus(), status);
        EXPECT_EQ(NetworkReachability::isReachableViaWiFi(), status == Status::ReachableViaWiFi);
    }
    NetworkReachability::setStatusForTesting(std::nullopt);
    // The module, loaded now, reads the system's own state; this machine's network is whatever it is, but a machine
    // that cannot tell counts as on a local link.
    const Status real = NetworkReachability::currentReachabilityStatus();
    EXPECT_TRUE(real == Status::NotReachable || real == Status::ReachableViaOther || real == Status::ReachableViaWiFi);
    EXPECT_EQ(NetworkReachability::statusName(Status::ReachableViaWiFi), QStringLiteral("wifi"));
    EXPECT_EQ(NetworkReachability::statusName(Status::ReachableViaOther), QStringLiteral("other"));
    EXPECT_EQ(NetworkReachability::statusName(Status::NotReachable), QStringLiteral("none"));
}

} // namespace
