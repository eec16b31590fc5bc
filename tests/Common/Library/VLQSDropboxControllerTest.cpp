#include "Common/Library/VLQSDropboxController.h"

#include "tests/Common/Library/LogLines.h"

#include <gtest/gtest.h>

namespace {

TEST(VLQSDropboxController, SuspensionsCountAndAnUnmatchedReleaseIsLogged)
{
    VLQSDropboxController::resetActivitiesForTesting();
    // Without a controller nothing is held back, and nothing is counted.
    VLQSDropboxController::setShared(nullptr);
    VLQSDropboxController::suspendDropboxActivities(true);
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0);
    VLQSDropboxController::sharedDropboxController();

    qstest::startCapturingLog();
    VLQSDropboxController::suspendDropboxActivities(true);
    VLQSDropboxController::suspendDropboxActivities(true);
    VLQSDropboxController::suspendDropboxActivities(false);
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 1);
    VLQSDropboxController::suspendDropboxActivities(false);
    VLQSDropboxController::suspendDropboxActivities(false);
    qstest::stopCapturingLog();
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0);
    EXPECT_EQ(qstest::LogLines::lines.count(QStringLiteral("Un-balanced call to suspendDropboxActivities: NO")), 1);

    EXPECT_FALSE(VLQSDropboxController::dropboxActivitiesStopped());
    VLQSDropboxController::stopDropboxActivities();
    EXPECT_TRUE(VLQSDropboxController::dropboxActivitiesStopped());
    VLQSDropboxController::resetActivitiesForTesting();
}

} // namespace
