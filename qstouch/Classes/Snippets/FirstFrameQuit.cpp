#include "qstouch/Classes/Snippets/FirstFrameQuit.h"

#include <cstdio>

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/UI/kernel/Application.h"

#include <QAbstractScrollArea>
#include <QEvent>

namespace {

std::optional<FirstFrameQuit::Rows> &requestedRows()
{
    static std::optional<FirstFrameQuit::Rows> rows = []() -> std::optional<FirstFrameQuit::Rows> {
        const QString value = qEnvironmentVariable("QS_QUIT_AFTER_FIRST_FRAME");
        if (value == QLatin1String("groups"))
            return FirstFrameQuit::Rows::Groups;
        if (value == QLatin1String("loaded"))
            return FirstFrameQuit::Rows::Loaded;
        return std::nullopt;
    }();
    return rows;
}

} // namespace

std::optional<FirstFrameQuit::Rows> FirstFrameQuit::requested()
{
    return requestedRows();
}

void FirstFrameQuit::setRequestedForTesting(std::optional<Rows> rows)
{
    requestedRows() = rows;
}

void FirstFrameQuit::rowsShown(QAbstractScrollArea &table, Rows rows)
{
    const std::optional<Rows> asked = requested();
    // Names from the loaded library are group names too.
    if (!asked || (*asked == Rows::Loaded && rows != Rows::Loaded))
        return;
    QWidget *viewport = table.viewport();
    if (viewport->findChild<FirstFrameQuit *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // Rows that cover the whole viewport leave it no paint of its own: the window's repaint of the frame counts too.
    auto *filter = new FirstFrameQuit(viewport);
    viewport->installEventFilter(filter);
    viewport->window()->installEventFilter(filter);
    viewport->update();
}

FirstFrameQuit::FirstFrameQuit(QObject *parent)
    : QObject(parent)
{ }

bool FirstFrameQuit::eventFilter(QObject *, QEvent *event)
{
    const bool frame = event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest;
    if (frame && !m_quitting) {
        m_quitting = true;
        // The paint runs after this filter; the frame is out by the next turn.
        platform::DispatchQueue::main().async([] {
            // What a benchmark times; the quit then lets a running load end before the process does.
            std::fputs("first frame\n", stdout);
            std::fflush(stdout);
            ui::Application::shared().handleLifeCycleEvent(ui::Application::LifeCycleEvent::Quit);
        });
    }
    return false;
}
