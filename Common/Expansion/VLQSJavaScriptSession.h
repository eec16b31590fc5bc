#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

// A script engine with a record's bridge bound as the global "Quillspinner", made by the script module
// (quillspinner_javascript), which the first script run loads: the engine's library is large, and linking it
// would slow every start of a program whether it runs scripts or not. Used on the thread that made it.
class VLQSJavaScriptSession
{
public:
    // What scripts reach as the global "Quillspinner" (VLQSJavaScriptIOParam), through virtual functions only: the
    // module takes no code from the program. Its type information is every user's own, since nothing is out of line.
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
    // Code of the error when the script module cannot be loaded.
    static constexpr qint64 ModuleUnavailable = -1;

    // Null, with `error` set, when the script module cannot be loaded. The caller keeps `bridge` alive as long as
    // the session.
    static std::unique_ptr<VLQSJavaScriptSession> create(Host &bridge, platform::Error *error);

    // Inline, so that the module needs nothing of the program that loads it.
    virtual ~VLQSJavaScriptSession() = default;

    enum class Outcome { Undefined, Value, Exception };
    // Runs `source` in the global scope: its last statement's value, or the exception it threw. A run still going
    // after `timeLimit` is stopped with an exception. Globals stay for the session's later runs.
    virtual Outcome evaluate(const QString &source, std::chrono::milliseconds timeLimit) = 0;
    // The last run's value, or its exception, converted as String() does. Asked only when needed, since the
    // conversion runs script code too.
    virtual QString resultText() = 0;
};

// The script module's entry point, looked up by this name: answers a new session, which the caller owns.
using QsJavaScriptSessionEntryPoint = VLQSJavaScriptSession *(*)(VLQSJavaScriptSession::Host *bridge);
#define QS_JAVASCRIPT_ENTRY_POINT "qsJavaScriptSessionCreate"
