#include "Platform/Services/JavaScript/JavaScriptContext.h"

#include <QJSEngine>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The bridge object stays inside the closure, so scripts see plain data properties and one function.
constexpr auto bindingScript = R"((function (bridge, name, props) {
    var facade = {};
    facade[name] = function (value) { bridge[name](value); };
    props.forEach(function (prop) {
        Object.defineProperty(facade, prop, {
            get: function () { return bridge[prop]; },
            set: function (value) { bridge[prop] = value; },
            enumerable: true
        });
    });
    return Object.freeze(facade);
}))";

// Interrupts the engine once the time limit passes, unless the run finished first.
class Watchdog
{
public:
    Watchdog(QJSEngine &engine, std::chrono::milliseconds limit)
        : m_thread([this, &engine, limit] {
            std::unique_lock lock(m_lock);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                m_fired = true;
                engine.setInterrupted(true);
            }
        })
    { }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_lock);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    bool fired()
    {
        std::lock_guard lock(m_lock);
        return m_fired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_fired = false;
    std::thread m_thread;
};

} // namespace

JavaScriptContext::JavaScriptContext()
    : m_engine(std::make_unique<QJSEngine>())
{ }

JavaScriptContext::~JavaScriptContext() = default;

void JavaScriptContext::bind(
    const QString &name, QObject *bridge, const QString &function, const QStringList &properties)
{
    QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
    QJSValue props = m_engine->newArray(properties.size());
    for (int index = 0; index < properties.size(); ++index)
        props.setProperty(index, properties.at(index));
    const QJSValue facade
        = m_engine->evaluate(QString::fromUtf8(bindingScript)).call({m_engine->newQObject(bridge), function, props});
    m_engine->globalObject().setProperty(name, facade);
}

QJSValue JavaScriptContext::evaluate(const QString &source, std::chrono::milliseconds timeLimit)
{
    m_hasError = false;
    m_error = QJSValue();
    m_interrupted = false;
    QStringList trace;
    QJSValue value;
    if (timeLimit.count() <= 0) {
        m_interrupted = true;
    } else {
        Watchdog watchdog(*m_engine, timeLimit);
        value = m_engine->evaluate(source, QString(), 1, &trace);
        m_interrupted = watchdog.fired();
    }
    m_engine->setInterrupted(false);
    if (m_interrupted) {
        m_hasError = true;
        m_error = m_engine->newErrorObject(
            QJSValue::GenericError, QStringLiteral("The script ran too long and was stopped"));
        return QJSValue(QJSValue::UndefinedValue);
    }
    // A thrown value leaves a trace; a last statement that merely is an Error object does not.
    if (!trace.isEmpty()) {
        m_hasError = true;
        m_error = value;
        return QJSValue(QJSValue::UndefinedValue);
    }
    return value;
}

QJSValue JavaScriptContext::catchError()
{
    QJSValue error = m_error;
    m_error = QJSValue();
    m_hasError = false;
    return error;
}

void JavaScriptContext::throwError(const QString &message)
{
    m_engine->throwError(message);
}

} // namespace platform
