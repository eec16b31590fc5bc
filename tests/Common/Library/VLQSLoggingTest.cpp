#include "Common/Library/VLQSLogging.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const QString kDomain = QStringLiteral("com.veltoworks.quillspinner");
const QString kBasicKey = QStringLiteral("VLQSLogEnabled");
const QString kChattyKey = QStringLiteral("VLQSLogChatty");

using qstest::takeLogLines;

// Stores the two switches (an invalid value removes one) as another run of the
// program would have left them, and makes this process read them afresh.
void storeSwitches(const QVariant &basic, const QVariant &chatty)
{
    platform::UserDefaults domain(kDomain);
    domain.setObject(basic, kBasicKey);
    domain.setObject(chatty, kChattyKey);
    VLQSLogging::resetForTesting();
    takeLogLines();
}

class VLQSLoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qstest::startCapturingLog();
        storeSwitches(QVariant(), QVariant());
    }
    void TearDown() override
    {
        qstest::stopCapturingLog();
        VLQSLogging::resetForTesting();
    }
};

} // namespace

TEST_F(VLQSLoggingTest, StoredSwitchesDecideWhatIsWritten)
{
    struct Case
    {
        QVariant basic;
        QVariant chatty;
        bool enabled;
        bool chattyEnabled;
        bool loggerBasic;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), false, false, false},
        {QVariant(), true, true, true, false},
        {true, false, true, false, true},
        {true, true, true, true, true},
        {false, false, false, false, false},
        // Only a stored boolean counts.
        {QStringLiteral("YES"), qint64(1), false, false, false},
    };
    for (const Case &c : cases) {
        const std::string label = c.basic.toString().toStdString() + "/" + c.chatty.toString().toStdString();
        // The same answers whichever function asks first.
        for (bool loggerFirst : {false, true}) {
            storeSwitches(c.basic, c.chatty);
            bool loggerBasic = false;
            if (loggerFirst)
                loggerBasic = VLQSLogging::logger()->loggingEnabled();
            VLQSLog(QStringLiteral("basic line"));
            VLQSLogChatty(QStringLiteral("chatty line"));
            if (!loggerFirst)
                loggerBasic = VLQSLogging::logger()->loggingEnabled();

            QStringList expected;
            if (c.enabled)
                expected << QStringLiteral("basic line");
            if (c.chattyEnabled)
                expected << QStringLiteral("chatty line");
            EXPECT_EQ(takeLogLines(), expected) << label << (loggerFirst ? " logger first" : " log first");
            EXPECT_EQ(VLQSLogEnabled(), c.enabled) << label;
            EXPECT_EQ(VLQSLogEnabledChatty(), c.chattyEnabled) << label;
            EXPECT_EQ(VLQSLogging::logger()->chattyLoggingEnabled(), c.chattyEnabled) << label;
            EXPECT_EQ(VLQSLogIsEnabled(false), c.loggerBasic) << label;
            EXPECT_EQ(loggerBasic, c.loggerBasic) << label;
        }
    }
}

TEST_F(VLQSLoggingTest, SettersWinOverStoredValuesAndAreStored)
{
    storeSwitches(true, true);
    const auto logger = VLQSLogging::logger();
    logger->setLoggingEnabled(false);
    logger->setChattyLoggingEnabled(false);

    platform::UserDefaults domain(kDomain);
    domain.synchronize();
    EXPECT_EQ(domain.objectForKey(kBasicKey), QVariant(false));
    EXPECT_EQ(domain.objectForKey(kChattyKey), QVariant(false));

    // Another process turns both on; this one keeps what it was told.
    const auto python = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                                         "p = sys.argv[1]\n"
                                                         "d = plistlib.load(open(p, 'rb'))\n"
                                                         "d['VLQSLogEnabled'] = True\n"
                                                         "d['VLQSLogChatty'] = True\n"
                                                         "plistlib.dump(d, open(p, 'wb'))\n"),
        {}, {domain.filePath()});
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    VLQSLog(QStringLiteral("basic line"));
    VLQSLogChatty(QStringLiteral("chatty line"));
    EXPECT_TRUE(takeLogLines().isEmpty());
    EXPECT_FALSE(VLQSLogEnabled());

    logger->setChattyLoggingEnabled(true);
    VLQSLog(QStringLiteral("basic line"));
    VLQSLogChatty(QStringLiteral("chatty line"));
    EXPECT_EQ(takeLogLines(), QStringList({QStringLiteral("basic line"), QStringLiteral("chatty line")}));
    EXPECT_FALSE(logger->loggingEnabled());

    // A new run reads what the setters and the other process left.
    VLQSLogging::resetForTesting();
    EXPECT_TRUE(logger->loggingEnabled());
    EXPECT_EQ(VLQSLogging::logger(), logger);
}

TEST_F(VLQSLoggingTest, SwitchesMayBeReadAndSetFromAnyThread)
{
    storeSwitches(QVariant(), true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                VLQSLog(QStringLiteral("line"));
                VLQSLogChatty(QStringLiteral("chatty"));
                (void)VLQSLogEnabled();
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < 10; ++i)
            VLQSLogging::logger()->setLoggingEnabled(i % 2 == 0);
    });
    for (auto &thread : threads)
        thread.join();
    EXPECT_FALSE(VLQSLogging::logger()->loggingEnabled()) << "the last set wins";
    EXPECT_TRUE(VLQSLogEnabledChatty());
}
