/*
 * Runs scripts in a QJSEngine under a time limit and shows them chosen members of a C++ object
 * through a frozen facade. An evaluation registers its engine with one process-wide watchdog
 * thread, runs the script on the calling thread, then takes the registration back and learns
 * whether the limit struck. A thrown value or a timeout is parked in the context until the caller
 * fetches it or the next evaluation clears it. The watchdog's table of runs is shared between
 * threads, and its mutex guards every access.
 */
#include "Platform/Services/JavaScript/JavaScriptContext.h"

#include <QJSEngine>

#include <condition_variable>
#include <map>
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

// Interrupts engines whose run outlasts its limit. One thread serves every run: a thread per run costs more than
// the script, as its start and end make every unmapping of the script heap flush the other cores' TLBs.
class Watchdog
{
public:
    static Watchdog &shared()
    {
        static Watchdog watchdog;
        return watchdog;
    }

    // The thread starts with the first run armed. The ticket is the run's key, so each arm() needs
    // exactly one disarm() with the ticket it gave.
    quint64 arm(QJSEngine &engine, std::chrono::milliseconds limit)
    {
        std::lock_guard lock(m_lock);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { serve(); });
        const quint64 ticket = ++m_lastTicket;
        m_runs.emplace(ticket, Run {&engine, std::chrono::steady_clock::now() + limit, false});
        // Wakes the thread to work out its wait again: if it sleeps towards a deadline 5 s away
        // and this run allows 100 ms, it must now wake after 100 ms.
        m_changed.notify_one();
        return ticket;
    }

    // Answers whether the run was interrupted; after this the engine is never touched again.
    bool disarm(quint64 ticket)
    {
        // serve() interrupts engines under this same lock, so an interrupt has either been set
        // before this point or will never come.
        std::lock_guard lock(m_lock);
        const auto run = m_runs.find(ticket);
        const bool fired = run->second.fired;
        m_runs.erase(run);
        return fired;
    }

    ~Watchdog()
    {
        {
            // Set under the lock, so that the thread cannot miss it between testing the flag and
            // going to sleep. The lock must be free again before the join, as the thread needs it
            // to leave its wait.
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_changed.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    struct Run
    {
        // Borrowed: the engine must outlive the entry, which disarm() removes.
        QJSEngine *engine;
        std::chrono::steady_clock::time_point deadline;
        bool fired;
    };

    Watchdog() = default;

    // Holds the lock except while waiting. Each wake-up scans all runs afresh, so a spurious one
    // does no harm.
    void serve()
    {
        std::unique_lock lock(m_lock);
        while (!m_stopping) {
            // The maximum stands for no pending deadline; the thread then sleeps until it is
            // notified.
            auto next = std::chrono::steady_clock::time_point::max();
            const auto now = std::chrono::steady_clock::now();
            for (auto &[ticket, run] : m_runs) {
                // A fired run stays listed until disarm() collects its flag, but must not be
                // interrupted again.
                if (run.fired)
                    continue;
                if (run.deadline <= now) {
                    run.fired = true;
                    run.engine->setInterrupted(true);
                } else {
                    next = std::min(next, run.deadline);
                }
            }
            if (next == std::chrono::steady_clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, next);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<quint64, Run> m_runs;
    quint64 m_lastTicket = 0;
    bool m_stopping = false;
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
    // Otherwise the engine's garbage collector could delete a bridge that has no parent.
    QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
    QJSValue props = m_engine->newArray(properties.size());
    for (int index = 0; index < properties.size(); ++index)
        props.setProperty(index, properties.at(index));
    // The script evaluates to a function, which is then called to build the facade. Freezing stops
    // scripts from adding or replacing members, yet assigning to a bound property still reaches
    // the bridge, as accessors go on working in a frozen object.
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
    // No time left counts as a timeout, and the source is never run.
    if (timeLimit.count() <= 0) {
        m_interrupted = true;
    } else {
        Watchdog &watchdog = Watchdog::shared();
        const quint64 ticket = watchdog.arm(*m_engine, timeLimit);
        value = m_engine->evaluate(source, QString(), 1, &trace);
        m_interrupted = watchdog.disarm(ticket);
    }
    // The engine's interrupt flag stays set until cleared and would stop the next run too.
    // Clearing it before disarm() would let the watchdog set it again.
    m_engine->setInterrupted(false);
    // Tested before the trace, so a script that finishes just as its limit strikes still reports
    // the timeout and loses its value.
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

// Undefined when nothing is pending.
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
