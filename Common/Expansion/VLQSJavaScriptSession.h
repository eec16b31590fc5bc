#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

// A script engine with a record's bridge bound as the global "Quillspinner". The engine runs in a helper process
// of ours (Common/Expansion/JavaScript), started at the first script run and kept for later expansions while it is
// sound: a script that crashes the engine, loops inside a native call or takes all memory then costs the helper,
// never the program, and the engine's large library is never linked into a program. The bridge's calls come back
// to the caller's thread. Used on the thread that made it.
class VLQSJavaScriptSession
{
public:
    // What scripts reach as the global "Quillspinner" (VLQSJavaScriptIOParam), through virtual functions only.
    class Host
    {
    public:
        // The names scripts see, in declared order.
        static QString scriptFunction() { return QStringLiteral("appendOutput"); }
        static QStringList scriptProperties()
        {
            return {QStringLiteral("triggeringAbbreviation"), QStringLiteral("ignoreOutput"),
                QStringLiteral("baseDate"), QStringLiteral("adjustedDate"), QStringLiteral("pasteboardText"),
                QStringLiteral("expansionContext"), QStringLiteral("filledValues")};
        }
        // The properties by their place in scriptProperties().
        enum ScriptProperty {
            TriggeringAbbreviation,
            IgnoreOutput,
            BaseDate,
            AdjustedDate,
            PasteboardText,
            ExpansionContext,
            FilledValues
        };

        virtual ~Host() = default;
        // A property's value is a QString, bool, QDateTime (invalid for none) or QVariantMap as it holds, and no
        // value for none. Each answers false once a call failed on the host side; the script is then stopped with
        // scriptFailureMessage().
        virtual bool appendScriptOutput(const QString &text) = 0;
        virtual bool scriptValue(ScriptProperty property, QVariant *value) = 0;
        virtual bool setScriptValue(ScriptProperty property, const QVariant &value) = 0;
        virtual QString scriptFailureMessage() const = 0;
    };

    inline static const QString ErrorDomain = QStringLiteral("VLQSJavaScriptSession");
    // Code of the error when the script helper cannot be started.
    static constexpr qint64 ModuleUnavailable = -1;

    // Null, with `error` set, when the script helper cannot be started. The caller keeps `bridge` alive as long as
    // the session.
    static std::unique_ptr<VLQSJavaScriptSession> create(Host &bridge, platform::Error *error);

    // Inline, so that the helper needs nothing of the program.
    virtual ~VLQSJavaScriptSession() = default;

    enum class Outcome { Undefined, Value, Exception };
    // Runs `source` in the global scope: its last statement's value, or the exception it threw. A run still going
    // after `timeLimit` is stopped with an exception, and so is one that crashed the engine; after such a failure
    // every later run of the session fails the same way. Globals stay for the session's later runs.
    virtual Outcome evaluate(const QString &source, std::chrono::milliseconds timeLimit) = 0;
    // The last run's value, or its exception, converted as String() does. Asked only when needed, since the
    // conversion runs script code too; it must end within the last run's time limit.
    virtual QString resultText() = 0;
    // Whether the last resultText() failed (it ran too long, or crashed the engine); its text then says so.
    virtual bool resultFailed() const { return false; }
};
