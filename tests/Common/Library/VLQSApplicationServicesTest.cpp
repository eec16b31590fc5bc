#include "Common/Library/VLQSApplicationServices.h"

#include "Common/Library/VLQSLogging.h"
#include "tests/Common/Library/LogLines.h"

#include <gtest/gtest.h>

namespace {

class Recorder : public VLQSApplicationServices
{
public:
    QStringList names;
    void logActionWithParameters(const QString &name, const QVariantMap &) override { names << name; }
};

TEST(VLQSApplicationServicesTest, ActionsGoToTheApplicationOrTheLog)
{
    qstest::startCapturingLog();
    const QVariantMap params {{QStringLiteral("result"), QStringLiteral("success")}};

    // Without an application the action is only noted, and only while logging is on.
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging);
        VLQSLogging::logger()->setLoggingEnabled(logging);
        qstest::takeLogLines();
        VLQSApplicationServices::logAction(QStringLiteral("automatic_323_conversion"), params);
        const QStringList lines = qstest::takeLogLines();
        ASSERT_EQ(lines.size(), logging ? 1 : 0);
        if (logging) {
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Noted action automatic_323_conversion")));
            EXPECT_TRUE(lines[0].contains(QStringLiteral("success")));
        }
    }

    const auto recorder = std::make_shared<Recorder>();
    VLQSApplicationServices::setShared(recorder);
    EXPECT_EQ(VLQSApplicationServices::shared(), recorder);
    VLQSApplicationServices::logAction(QStringLiteral("automatic_323_conversion"), params);
    EXPECT_EQ(recorder->names, QStringList {QStringLiteral("automatic_323_conversion")});
    EXPECT_TRUE(qstest::takeLogLines().isEmpty());

    VLQSApplicationServices::setShared(nullptr);
    VLQSLogging::resetForTesting();
    qstest::stopCapturingLog();
}

} // namespace
