#include "Common/Expansion/VLQSJavaScriptSession.h"

#include "Common/Expansion/VLQSJavaScriptHelperProtocol.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/HelperProcess.h"

#include <mutex>
#include <vector>

namespace {

using namespace VLQSJavaScriptHelperProtocol;
using platform::FramedChannel;
using platform::HelperProcess;

// How long a helper may take to start before scripts are reported as unable to run.
constexpr std::chrono::seconds startLimit {20};
// Past its time limit a run is interrupted by the helper itself; the program kills it only when that did not
// work (a long native call, a conversion that loops), this much later.
constexpr std::chrono::milliseconds killGrace {150};
// What a script may map on top of the helper's own libraries.
constexpr qint64 scriptAddressSpaceMiB = 1024;
// Helpers kept for later expansions; more than one only when expansions run on several threads at once.
constexpr std::size_t idleHelpersKept = 2;

const QString ranTooLong = QStringLiteral("Error: The script ran too long and was stopped");

// Helpers that served a session to its end and are ready for another, so that a script does not wait for a
// process to start. A helper says Ready once it started, and again once it has put a fresh engine in place of the
// last session's; both are waited for outside any script's budget, since dropping a large heap takes a while.
class HelperPool
{
public:
    static HelperPool &shared()
    {
        static HelperPool pool;
        return pool;
    }

    std::unique_ptr<HelperProcess> take(QString *error)
    {
        for (;;) {
            std::unique_ptr<HelperProcess> helper;
            {
                std::lock_guard lock(m_lock);
                if (m_idle.empty())
                    break;
                helper = std::move(m_idle.back());
                m_idle.pop_back();
            }
            if (waitUntilReady(*helper, nullptr))
                return helper;
        }
        std::unique_ptr<HelperProcess> helper
            = HelperProcess::start(program(), {QString::number(scriptAddressSpaceMiB)}, error);
        if (!helper)
            return nullptr;
        QString reason;
        if (waitUntilReady(*helper, &reason))
            return helper;
        *error = QStringLiteral("%1 did not start (%2)").arg(program(), reason);
        return nullptr;
    }

    // `helper` was sent NewSession.
    void giveBack(std::unique_ptr<HelperProcess> helper)
    {
        std::lock_guard lock(m_lock);
        if (m_idle.size() < idleHelpersKept)
            m_idle.push_back(std::move(helper));
    }

private:
    // False, with the helper killed and `reason` saying why, when it did not say Ready in time.
    static bool waitUntilReady(HelperProcess &helper, QString *reason)
    {
        QByteArray message;
        const auto status = helper.channel().receive(&message, std::chrono::steady_clock::now() + startLimit);
        if (status == FramedChannel::Status::Ok && Decoder(message).kind() == Ready)
            return true;
        const QString ended
            = helper.endReason(status == FramedChannel::Status::TimedOut ? std::chrono::milliseconds(0) : killGrace);
        helper.kill();
        if (reason)
            *reason = ended.isEmpty() ? QStringLiteral("no answer") : ended;
        return false;
    }

    std::mutex m_lock;
    std::vector<std::unique_ptr<HelperProcess>> m_idle;
};

// A session whose engine runs in a helper process; the bridge's calls come back over the channel and run here, on
// the caller's thread. A helper that fails a run in any way is killed, and the session's later runs fail too.
class HelperJavaScriptSession final : public VLQSJavaScriptSession
{
public:
    HelperJavaScriptSession(Host &bridge, std::unique_ptr<HelperProcess> helper)
        : m_bridge(bridge)
        , m_helper(std::move(helper))
    { }

    ~HelperJavaScriptSession() override
    {
        if (!m_helper)
            return;
        QByteArray message;
        encode(&message, NewSession);
        // A helper that cannot take even this is not one to keep.
        if (m_helper->channel().send(message, std::chrono::steady_clock::now() + killGrace)
            == FramedChannel::Status::Ok)
            HelperPool::shared().giveBack(std::move(m_helper));
    }

    Outcome evaluate(const QString &source, std::chrono::milliseconds timeLimit) override
    {
        m_resultFailed = false;
        if (!m_helper)
            return Outcome::Exception;
        if (timeLimit.count() <= 0) {
            m_failure = ranTooLong;
            return Outcome::Exception;
        }
        m_deadline = std::chrono::steady_clock::now() + timeLimit + killGrace;
        QByteArray message;
        encode(&message, Evaluate, source, qint64(timeLimit.count()));
        if (!request(&message, Evaluated))
            return Outcome::Exception;
        Decoder answer(message);
        const qint32 outcome = answer.take<qint32>();
        if (answer.ok() && outcome >= qint32(Outcome::Undefined) && outcome <= qint32(Outcome::Exception))
            return Outcome(outcome);
        return broken(QStringLiteral("an unknown outcome"));
    }

    QString resultText() override
    {
        // Converting runs script code too (a toString of the script's own, which may call the bridge), under the
        // same deadline as the run.
        QByteArray message;
        encode(&message, ResultText);
        if (m_helper && request(&message, Text)) {
            Decoder answer(message);
            const QString text = answer.take<QString>();
            if (answer.ok())
                return text;
            broken(QStringLiteral("a malformed text"));
        }
        m_resultFailed = true;
        return m_failure;
    }

    bool resultFailed() const override { return m_resultFailed; }

private:
    // Sends `message` and serves the bridge calls that come back until the answer of kind `answer`, which then
    // stands in `message`; false, with the helper gone, when that failed.
    bool request(QByteArray *message, Kind answer)
    {
        for (;;) {
            if (!exchange(message))
                return false;
            Decoder incoming(*message);
            if (incoming.kind() == answer)
                return true;
            if (incoming.kind() != Call) {
                broken(QStringLiteral("an unknown message"));
                return false;
            }
            const auto kind = CallKind(incoming.take<quint8>());
            const auto property = Host::ScriptProperty(incoming.take<qint32>());
            const QVariant value = incoming.take<QVariant>();
            if (!incoming.ok() || property < Host::TriggeringAbbreviation || property > Host::FilledValues) {
                broken(QStringLiteral("a malformed call"));
                return false;
            }
            bool succeeded = false;
            QVariant replyValue;
            switch (kind) {
            case AppendOutput:
                succeeded = m_bridge.appendScriptOutput(value.toString());
                break;
            case GetValue:
                succeeded = m_bridge.scriptValue(property, &replyValue);
                break;
            case SetValue:
                succeeded = m_bridge.setScriptValue(property, value);
                break;
            default:
                broken(QStringLiteral("an unknown call"));
                return false;
            }
            encode(message, Reply, succeeded, replyValue, succeeded ? QString() : m_bridge.scriptFailureMessage());
        }
    }

    // Sends `message` and answers the helper's reply in its place; false, with the helper gone, when that failed.
    bool exchange(QByteArray *message)
    {
        FramedChannel &channel = m_helper->channel();
        auto status = channel.send(*message, m_deadline);
        if (status == FramedChannel::Status::Ok)
            status = channel.receive(message, m_deadline);
        if (status == FramedChannel::Status::Ok)
            return true;
        if (status == FramedChannel::Status::TimedOut) {
            m_failure = ranTooLong;
            m_helper->kill();
            m_helper.reset();
            return false;
        }
        broken(status == FramedChannel::Status::Invalid ? QStringLiteral("an oversized message") : QString());
        return false;
    }

    Outcome broken(const QString &what)
    {
        // A helper that closed its end has ended or is about to: its exit says why.
        QString reason = what.isEmpty() ? m_helper->endReason(killGrace) : QStringLiteral("sent %1").arg(what);
        if (reason.isEmpty())
            reason = QStringLiteral("its channel closed");
        m_helper->kill();
        m_helper.reset();
        m_failure = QStringLiteral("Error: The script stopped the engine (%1)").arg(reason);
        platform::SystemLog::write(QStringLiteral("The script helper failed: %1").arg(reason));
        return Outcome::Exception;
    }

    Host &m_bridge;
    std::unique_ptr<HelperProcess> m_helper;
    std::chrono::steady_clock::time_point m_deadline;
    QString m_failure;
    bool m_resultFailed = false;
};

} // namespace

std::unique_ptr<VLQSJavaScriptSession> VLQSJavaScriptSession::create(Host &bridge, platform::Error *error)
{
    QString failure;
    if (std::unique_ptr<HelperProcess> helper = HelperPool::shared().take(&failure))
        return std::make_unique<HelperJavaScriptSession>(bridge, std::move(helper));
    platform::Error::set(
        error, platform::Error(ErrorDomain, ModuleUnavailable, QStringLiteral("Scripts cannot run: %1").arg(failure)));
    return nullptr;
}
