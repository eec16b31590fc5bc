#include "qstouch/Classes/Snippets/FirstFrameQuit.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/UI/Application.h"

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
    viewport->installEventFilter(new FirstFrameQuit(viewport));
    viewport->update();
}

FirstFrameQuit::FirstFrameQuit(QObject *parent)
    : QObject(parent)
{ }

bool FirstFrameQuit::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint && !m_quitting) {
        m_quitting = true;
        // The paint runs after this filter; the frame is out by the next turn.
        platform::DispatchQueue::main().async(
            [] { ui::Application::shared().handleLifeCycleEvent(ui::Application::LifeCycleEvent::Quit); });
    }
    return false;
}
