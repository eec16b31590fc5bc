#include "TestCase.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/ProcessState.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace qstest {

namespace {

// Reports made inside ExpectedAssertions scopes of the running case.
std::atomic<int> s_declared {0};

constexpr const char *kHome = "QUILLSPINNER_HOME";
constexpr const char *kRuntime = "XDG_RUNTIME_DIR";

// What the case queued for the main queue runs now, where the case left things, and never in the next case, whose
// shared instances (a recorder of failure reports) would hear it.
void runQueuedMainBlocks()
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::DispatchQueue::main().async([done] { *done = true; });
    const QDeadlineTimer deadline(30000);
    while (!done->load() && !deadline.hasExpired())
        QCoreApplication::sendPostedEvents();
    if (!done->load())
        ADD_FAILURE() << "the main queue did not run what the case left on it";
}

bool makePrivateFolder(const QString &folder)
{
    return QDir().mkpath(folder)
        && QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class TestCaseEnvironment : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        // What the program's own set-up (and each suite's) sees, put back after every case.
        m_programHome = qgetenv(kHome);
        m_programRuntime = qgetenv(kRuntime);
        m_case = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("qs-case-XXXXXX")));
        const QString runtime = m_case->filePath(QStringLiteral("runtime"));
        const QString home = m_case->filePath(QStringLiteral("home"));
        if (!m_case->isValid() || !makePrivateFolder(home) || !makePrivateFolder(runtime)) {
            ADD_FAILURE() << "cannot make the case's home folder";
            return;
        }
        qputenv(kHome, home.toUtf8());
        qputenv(kRuntime, runtime.toUtf8());
        // What binds to the home (the standard defaults) finds this case's.
        platform::ProcessState::resetForTesting();
        platform::Assertion::resetForTesting();
        s_declared = 0;
    }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        runQueuedMainBlocks();
        // Whatever the case left running ends here, before its home goes.
        platform::ProcessState::resetForTesting();
        const int undeclared = platform::Assertion::failureCount() - s_declared;
        if (undeclared > 0)
            ADD_FAILURE() << undeclared << " assertion report(s) the test did not expect, the last: "
                          << platform::Assertion::lastMessage().toStdString();
        platform::Assertion::resetForTesting();
        s_declared = 0;
        qputenv(kHome, m_programHome);
        qputenv(kRuntime, m_programRuntime);
        // Between cases (a suite's set-up and tear-down) the program's home holds again.
        platform::ProcessState::resetForTesting();
        m_case.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_case;
    QByteArray m_programHome;
    QByteArray m_programRuntime;
};

} // namespace

void installTestCaseEnvironment()
{
    // Appended after the result printer: gtest tells the end of a case to its listeners last added first, so a
    // failure found at the case's end is printed with that case.
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestCaseEnvironment);
}

ExpectedAssertions::ExpectedAssertions()
    : m_start(platform::Assertion::failureCount())
{ }

ExpectedAssertions::~ExpectedAssertions()
{
    s_declared += count();
}

int ExpectedAssertions::count() const
{
    return std::max(0, platform::Assertion::failureCount() - m_start);
}

} // namespace qstest
