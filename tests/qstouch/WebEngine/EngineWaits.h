#pragma once

// Waits for the browser engine, which answers from processes of its own.

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/web/WebView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace qstest::engine {

inline bool waitUntil(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// The script's result in the page's world, or in the view's own (`isolated`), which runs with the page's scripts off.
inline QVariant evaluate(ui::WebView &view, const QString &script, bool isolated = false)
{
    QVariant result;
    bool answered = false;
    const auto answer = [&](const QVariant &value) {
        result = value;
        answered = true;
    };
    if (isolated)
        view.evaluateIsolatedJavaScript(script, answer);
    else
        view.evaluateJavaScript(script, answer);
    EXPECT_TRUE(waitUntil([&] { return answered; })) << script.toStdString();
    return result;
}

// Waits until the fill-in form has loaded and, a moment later, its first field holds the caret.
inline void waitForFormFocus(ui::WebView &view)
{
    EXPECT_TRUE(waitUntil(
        [&] { return !view.isLoading() && evaluate(view, QStringLiteral("document.forms.length")).toInt() == 1; }));
    // The first field takes the caret a moment after the page has loaded.
    ui::testing::advanceClock(0.1);
    waitUntil([&] {
        return evaluate(view, QStringLiteral("document.activeElement.tagName")).toString() == QLatin1String("INPUT");
    });
}

} // namespace qstest::engine
