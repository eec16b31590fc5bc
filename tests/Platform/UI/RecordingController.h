/*
 * A view controller for tests that appends its appearance and parent calls to a log owned by the
 * test. Several controllers can share one log, which then shows the order of calls between them.
 */
#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <QStringList>

#include <memory>

namespace uitest {

// A screen that writes each call it gets into a shared log as "<name> <call>".
class RecordingController : public ui::ViewController
{
public:
    RecordingController(QString name, QStringList &log)
        : m_name(std::move(name))
        , m_log(log)
    {
        // Uses the member, because the name parameter has been moved from by now.
        setTitle(m_name);
    }

    static std::shared_ptr<RecordingController> make(const QString &name, QStringList &log)
    {
        return std::make_shared<RecordingController>(name, log);
    }

    void viewWillAppear(bool) override { record(QStringLiteral("willAppear")); }
    void viewDidAppear(bool) override { record(QStringLiteral("didAppear")); }
    void viewWillDisappear(bool) override { record(QStringLiteral("willDisappear")); }
    void viewDidDisappear(bool) override { record(QStringLiteral("didDisappear")); }
    void willMoveToParent(ui::ViewController *parent) override
    {
        // A null parent means removal and is logged as "none".
        record(parent ? QStringLiteral("willMove parent") : QStringLiteral("willMove none"));
    }
    void didMoveToParent(ui::ViewController *parent) override
    {
        record(parent ? QStringLiteral("didMove parent") : QStringLiteral("didMove none"));
    }

private:
    void record(const QString &call) { m_log.append(m_name + QLatin1Char(' ') + call); }

    QString m_name;
    // A reference, not a copy: the log must outlive the controller, which may still write to it
    // while its window closes.
    QStringList &m_log;
};

} // namespace uitest
