/*
 * Checks what evaluating JavaScript gives and how a script is kept within its time. A call to
 * evaluate returns the value of the last statement or leaves an exception pending, which hasError
 * reports and catchError takes. Globals stay with their context from one call to the next. A
 * script that passes its limit is stopped with an exception and wasInterrupted set, and the same
 * context can then run the next script.
 */
#include "Platform/Services/JavaScript/JavaScriptContext.h"

#include <gtest/gtest.h>

#include <QJSEngine>

#include <chrono>

namespace {

using namespace std::chrono_literals;

struct Case
{
    const char *source;
    const char *text; // the value, or the pending exception
    bool error;
};

TEST(JavaScriptContext, ValueOfTheLastStatementOrThePendingException)
{
    const Case cases[] = {
        {"1 + 1", "2", false},
        {"'a'; 'b'", "b", false},
        {"throw 'x'", "x", true},
        {"throw 42", "42", true},
        {"throw new TypeError('t')", "TypeError: t", true},
        {"}{", "SyntaxError: Unexpected token `}'", true},
        {"missing + 1", "ReferenceError: missing is not defined", true},
        // An Error object as a value is no exception.
        {"new Error('v')", "Error: v", false},
        {"undefined", "undefined", false},
        // Only the language itself: no console, timers, imports, network or host objects.
        {"[typeof console, typeof setTimeout, typeof require, typeof XMLHttpRequest, typeof Qt, typeof print]"
         ".join()",
            "undefined,undefined,undefined,undefined,undefined,undefined", false},
    };
    // One context serves all cases, so an exception left pending by one would show up in the next.
    platform::JavaScriptContext context;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const QJSValue value = context.evaluate(QString::fromUtf8(c.source), 1000ms);
        // Has to be read before catchError, which clears the pending exception; the check after it
        // relies on that.
        EXPECT_EQ(context.hasError(), c.error);
        EXPECT_EQ(c.error ? context.catchError().toString() : value.toString(), QString::fromUtf8(c.text));
        EXPECT_FALSE(context.hasError());
    }
}

TEST(JavaScriptContext, GlobalsLastForTheContextOnly)
{
    platform::JavaScriptContext first;
    first.evaluate(QStringLiteral("var shared = 5; function twice(n) { return 2 * n; }"), 1000ms);
    // Finds both the function and the variable left by the call before: 2 * 5 = 10.
    EXPECT_EQ(first.evaluate(QStringLiteral("twice(shared)"), 1000ms).toInt(), 10);
    platform::JavaScriptContext second;
    EXPECT_EQ(second.evaluate(QStringLiteral("typeof shared"), 1000ms).toString(), QStringLiteral("undefined"));
}

TEST(JavaScriptContext, RunawayScriptIsStoppedAndTheContextGoesOn)
{
    platform::JavaScriptContext context;
    // The loops differ in where the stop must take effect: in an empty loop, in one that keeps
    // calling a built-in with a callback, and inside a function call.
    for (const char *source : {"while (true) {}", "for (;;) { [1, 2, 3].map(function (n) { return n; }); }",
             "function f() { while (true) {} } f()"}) {
        SCOPED_TRACE(source);
        const auto started = std::chrono::steady_clock::now();
        context.evaluate(QString::fromUtf8(source), 100ms);
        // The limit is 100 ms; the remaining 1400 ms allow for a slow machine while still catching
        // a stop that comes far too late.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
        EXPECT_TRUE(context.wasInterrupted());
        EXPECT_TRUE(context.hasError());
        EXPECT_EQ(context.catchError().toString(), QStringLiteral("Error: The script ran too long and was stopped"));
        // Shows that the stop does not carry over: the next script gives its value, and
        // wasInterrupted is reset by the new call.
        EXPECT_EQ(context.evaluate(QStringLiteral("2 + 2"), 100ms).toInt(), 4);
        EXPECT_FALSE(context.wasInterrupted());
    }
    // No time left: the script does not start.
    context.evaluate(QStringLiteral("var started = true"), 0ms);
    EXPECT_TRUE(context.wasInterrupted());
    // Had the script run, its var would have stayed as a global and the answer would be "boolean".
    EXPECT_EQ(context.evaluate(QStringLiteral("typeof started"), 100ms).toString(), QStringLiteral("undefined"));
}

} // namespace
