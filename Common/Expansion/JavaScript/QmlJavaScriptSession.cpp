/*
 * Runs scripts on a platform JavaScript context that sees the bridge object as a global. Each
 * evaluation leaves its value, or the error it threw, in one shared slot, and the text query
 * converts whatever that slot holds, so it speaks for the latest evaluation.
 */
#include "QmlJavaScriptSession.h"

#include "Platform/Services/JavaScript/JavaScriptContext.h"
#include "VLQSJavaScriptIOObject.h"

namespace {

class QmlJavaScriptSession final : public VLQSJavaScriptSession
{
public:
    explicit QmlJavaScriptSession(Host &bridge)
        : m_bridge(bridge)
    {
        m_context.bind(QStringLiteral("Quillspinner"), &m_bridge, Host::scriptFunction(), Host::scriptProperties());
    }

    Outcome evaluate(const QString &source, std::chrono::milliseconds timeLimit) override
    {
        m_result = m_context.evaluate(source, timeLimit);
        if (!m_result.isUndefined())
            return Outcome::Value;
        // A throw also arrives here as undefined, so only the error check tells it from a script
        // that simply returned nothing.
        if (!m_context.hasError())
            return Outcome::Undefined;
        m_result = m_context.catchError();
        return Outcome::Exception;
    }

    QString resultText() override { return m_result.toString(); }

private:
    // Outlives the engine that calls it.
    VLQSJavaScriptIOObject m_bridge;
    platform::JavaScriptContext m_context;
    QJSValue m_result;
};

} // namespace

std::unique_ptr<VLQSJavaScriptSession> makeQmlJavaScriptSession(VLQSJavaScriptSession::Host &bridge)
{
    return std::make_unique<QmlJavaScriptSession>(bridge);
}
