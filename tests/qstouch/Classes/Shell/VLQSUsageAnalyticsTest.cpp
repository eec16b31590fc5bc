/*
 * Checks when the analytics client is started and what reaches it, using a client that records
 * sessions and events. configureFlurry reads the switch from the user defaults and the key from
 * the deployment, and both must allow the start; logAction hands its event over whether or not
 * that happened. A new VLQSUsageAnalytics object on the same client plays the part of a new
 * launch. The last test looks at the log instead and needs no client.
 */
#include "qstouch/Classes/Shell/VLQSUsageAnalytics.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Testing/RecordingAnalyticsClient.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/ScopedDeployment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Event = platform::RecordingAnalyticsClient::Event;

const QString kKey = QStringLiteral("ABCDEFGHIJ0123456789");

class VLQSUsageAnalyticsTest : public ::testing::Test
{
protected:
    void SetUp() override { defaults().removeObjectForKey(VLQSUsageAnalytics::kFlurryEnabledKey); }
    void TearDown() override { defaults().removeObjectForKey(VLQSUsageAnalytics::kFlurryEnabledKey); }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }
};

TEST_F(VLQSUsageAnalyticsTest, TheSwitchAndTheKeyDecideAtLaunchWhetherTheClientStartsButEveryEventIsHandedOver)
{
    // One launch: the stored switch, the key in the deployment, and whether the client should
    // start.
    struct Case
    {
        const char *name;
        QVariant flurryEnabled; // invalid: absent
        QString deploymentKey;
        bool started;
    };
    // A missing switch counts as on, and stored strings and numbers are read as booleans. A
    // missing or blank key prevents the start even with the switch on.
    const Case cases[] = {
        {"absent counts as on", QVariant(), kKey, true},
        {"on", true, kKey, true},
        {"off", false, kKey, false},
        {"off as a string", QStringLiteral("NO"), kKey, false},
        {"on as a number", 1, kKey, true},
        {"no key in the deployment", true, QString(), false},
        {"a blank key", true, QStringLiteral("  "), false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A null key leaves the entry out of the deployment altogether, whereas the blank one is
        // not null and is put in, so the two cases differ.
        const qstest::ScopedDeployment deployment(test.deploymentKey.isNull()
                ? QVariantMap()
                : QVariantMap {{VLQSUsageAnalytics::kApplicationKeyDeploymentKey, test.deploymentKey}});
        defaults().setObject(test.flurryEnabled, VLQSUsageAnalytics::kFlurryEnabledKey);
        const auto client = std::make_shared<platform::RecordingAnalyticsClient>();
        // Built anew in each round, because a started object stays started.
        VLQSUsageAnalytics analytics(client);
        analytics.configureFlurry();
        EXPECT_EQ(analytics.isStarted(), test.started);
        EXPECT_EQ(client->sessions(), test.started ? QStringList {kKey} : QStringList());

        // Logged in every case, started or not: holding events back is left to the client, not
        // done here.
        analytics.logAction(QStringLiteral("SettingsAtLaunch"), {{QStringLiteral("Sync"), QStringLiteral("none")}});
        analytics.logAction(QStringLiteral("bonjourServerOn"));
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(client->events(),
            (QList<Event> {{QStringLiteral("SettingsAtLaunch"), {{QStringLiteral("Sync"), QStringLiteral("none")}}},
                {QStringLiteral("bonjourServerOn"), {}}}));
    }
}

TEST_F(VLQSUsageAnalyticsTest, SwitchingOffCountsFromTheNextLaunch)
{
    const qstest::ScopedDeployment deployment({{VLQSUsageAnalytics::kApplicationKeyDeploymentKey, kKey}});
    const auto client = std::make_shared<platform::RecordingAnalyticsClient>();
    {
        // The block ends the first launch, while the client lives on and gathers the sessions and
        // events of both.
        VLQSUsageAnalytics launch(client);
        launch.configureFlurry();
        // The user switches analytics off while the application runs: the client stays started and still gets
        // every event, and asking again in this run starts nothing twice.
        defaults().setBool(false, VLQSUsageAnalytics::kFlurryEnabledKey);
        launch.logAction(QStringLiteral("checked_323"), {{QStringLiteral("action"), QStringLiteral("declined")}});
        launch.configureFlurry();
        EXPECT_TRUE(launch.isStarted());
    }
    // The second configureFlurry neither opened another session nor, with the switch now off,
    // stopped the running one.
    EXPECT_EQ(client->sessions(), QStringList {kKey});
    EXPECT_EQ(client->events().size(), 1);

    VLQSUsageAnalytics nextLaunch(client);
    nextLaunch.configureFlurry();
    nextLaunch.logAction(QStringLiteral("bonjourServerOn"));
    // This object reads the switch for the first time after it was turned off, so it doesn't
    // start. Its event still arrives, which makes two events but one session.
    EXPECT_FALSE(nextLaunch.isStarted());
    EXPECT_EQ(client->sessions(), QStringList {kKey});
    EXPECT_EQ(client->events().size(), 2);
}

TEST_F(VLQSUsageAnalyticsTest, EventsFromOtherThreadsAllArrive)
{
    const auto client = std::make_shared<platform::RecordingAnalyticsClient>();
    VLQSUsageAnalytics analytics(client);
    std::vector<std::thread> threads;
    // The thread number is captured by value, since the loop variable goes on changing while the
    // threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&analytics, t] {
            for (int i = 0; i < 50; ++i)
                analytics.logAction(QStringLiteral("resetting_settings"),
                    {{QStringLiteral("error"), QStringLiteral("%1-%2").arg(t).arg(i)}});
        });
    // All threads must have ended before the events are counted, and before the objects they use
    // go away. Four threads with 50 events each make 200, so a single lost event would show.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(client->events().size(), 200);
}

TEST_F(VLQSUsageAnalyticsTest, EventsAreNotedInTheLogOnlyWhenLoggingIsOn)
{
    // Made without a client, since the log line doesn't depend on one.
    VLQSUsageAnalytics analytics;
    qstest::startCapturingLog();
    // Both passes log the same two actions, so two lines in total mean that the pass with logging
    // off wrote none.
    for (const bool on : {false, true}) {
        VLQSLogging::logger()->setLoggingEnabled(on);
        analytics.logAction(QStringLiteral("bonjourServerOn"));
        analytics.logAction(QStringLiteral("shared_text"), {{QStringLiteral("action"), QStringLiteral("copy")}});
    }
    // The logger is shared by the process, so its setting is put back before the lines are judged;
    // a failed ASSERT below would leave the test early.
    VLQSLogging::resetForTesting();
    qstest::stopCapturingLog();
    const QStringList lines = qstest::takeLogLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Noted action bonjourServerOn"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Noted action shared_text"))) << lines[1].toStdString();
    // The form in which the parameters are written is left open; just the value has to appear.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("copy"))) << lines[1].toStdString();
}

} // namespace
