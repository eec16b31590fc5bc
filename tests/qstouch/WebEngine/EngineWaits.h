#pragma once

// Waits for the browser engine, which answers from processes of its own.

#include "Platform/UI/WebView.h"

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

inline QVariant evaluate(ui::WebView &view, const QString &script)
{
    QVariant result;
    bool answered = false;
    view.evaluateJavaScript(script, [&](const QVariant &value) {
        result = value;
        answered = true;
    });
    EXPECT_TRUE(waitUntil([&] { return answered; })) << script.toStdString();
    return result;
}

} // namespace qstest::engine
