#pragma once

#include <QJSValue>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QJSEngine;
class QObject;

namespace platform {

// One script engine with nothing installed beyond the language itself: no console, timers, imports, files or
// network. Used on the thread that made it.
class JavaScriptContext
{
public:
    JavaScriptContext();
    ~JavaScriptContext();
    JavaScriptContext(const JavaScriptContext &) = delete;
    JavaScriptContext &operator=(const JavaScriptContext &) = delete;

    // Binds a frozen plain object under the global `name` whose `function` and accessor `properties` forward to
    // `bridge`; scripts reach nothing else of it. The caller keeps `bridge` alive as long as this context.
    void bind(const QString &name, QObject *bridge, const QString &function, const QStringList &properties);

    // Runs `source` in the global scope and answers the value of its last statement; undefined when it threw
    // or was stopped, with the exception then pending. A run still going after `timeLimit` is stopped.
    QJSValue evaluate(const QString &source, std::chrono::milliseconds timeLimit);

    bool hasError() const { return m_hasError; }
    // Answers the pending exception and clears it.
    QJSValue catchError();
    // Whether the last run was stopped for time.
    bool wasInterrupted() const { return m_interrupted; }

    // For bridge calls: stops the running script with an error carrying `message`.
    void throwError(const QString &message);

    QJSEngine &engine() { return *m_engine; }

private:
    std::unique_ptr<QJSEngine> m_engine;
    QJSValue m_error;
    bool m_hasError = false;
    bool m_interrupted = false;
};

} // namespace platform
