#pragma once

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/System/SystemNotify.h"
#include "tests/TestSupport.h"
#include "tests/tools/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace qstest {

// Hears the named signals on the process's session bus, this process's own included, in the order the bus delivers
// them; each is recorded by the last part of its name.
class SystemNotifyListener
{
public:
    explicit SystemNotifyListener(const QStringList &names)
    {
        for (const QString &name : names + QStringList {marker()}) {
            const QString shortName = name.section(QLatin1Char('.'), -1);
            m_tokens << platform::SystemNotify::registerDispatch(
                name, platform::DispatchQueue::main(), [this, shortName] { m_heard << shortName; });
        }
    }
    ~SystemNotifyListener()
    {
        for (const std::optional<int> &token : std::as_const(m_tokens)) {
            if (token)
                platform::SystemNotify::cancel(*token);
        }
    }
    SystemNotifyListener(const SystemNotifyListener &) = delete;
    SystemNotifyListener &operator=(const SystemNotifyListener &) = delete;

    bool listening() const
    {
        return std::all_of(m_tokens.begin(), m_tokens.end(), [](const auto &token) { return token.has_value(); });
    }
    const QStringList &heard() const { return m_heard; }

    // Everything heard up to a marker of this process's own, which the bus delivers after every earlier signal.
    QStringList takeUntilMarker()
    {
        const QString last = marker().section(QLatin1Char('.'), -1);
        platform::SystemNotify::post(marker());
        platform::MainQueue::runUntil([&] { return m_heard.contains(last); }, 10000);
        QStringList taken = std::exchange(m_heard, {});
        taken.removeAll(last);
        return taken;
    }

private:
    static QString marker() { return QStringLiteral("com.example.SystemNotifyListener.marker"); }

    QList<std::optional<int>> m_tokens;
    QStringList m_heard;
};

// Qt keeps the process's session bus from its first use: runs the test `filter` in a fresh copy of this program,
// with `modeVariable` naming the bus `address` (a bus of its own when empty). Answers an empty text when it passed,
// else its output.
inline QString runTestOnBus(const QString &filter, const QString &modeVariable, QString address = {})
{
    PrivateSessionBus daemon;
    if (address.isEmpty())
        address = daemon.start();
    if (address.isEmpty())
        return QStringLiteral("dbus-daemon could not be started (scripts/install-deps)");
    const ProcessResult child = runProgram(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=") + filter}, {}, {modeVariable + QLatin1Char('=') + address});
    // A filter that matches nothing also exits with 0.
    if (child.ok() && child.out.contains("[  PASSED  ] 1 test."))
        return {};
    return QString::fromUtf8(child.out + child.err);
}

// In the copy runTestOnBus started: takes its bus, before anything reaches the session bus (a test environment of
// the program may have named another). False in the program the tests started themselves.
inline bool useBusOfTest(const char *modeVariable)
{
    const QByteArray address = qgetenv(modeVariable);
    if (address.isEmpty())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

} // namespace qstest
