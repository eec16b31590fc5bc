/*
 * Gathers undo actions into steps and plays them back. Registrations fill the single open step,
 * which moves to the undo stack when its turn and groups are over, or as soon as undo or redo
 * starts. During playback the same registrations are diverted into an inverse step that lands on
 * the opposite stack. Turn end and group end can come in either order, and whichever comes last
 * closes the step.
 */
#include "Platform/UI/text/UndoManager.h"

#include "Platform/Foundation/System/Assertion.h"

#include <QMetaObject>

#include <algorithm>

namespace ui {

UndoManager::UndoManager(QObject *parent)
    : QObject(parent)
{ }

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(const void *target, Action action)
{
    if (!isRegistrationEnabled() || !action)
        return;
    ++m_serial;
    if (m_collecting) {
        m_collecting->entries.push_back({target, std::move(action)});
        return;
    }
    // The first registration of a turn opens the step, and later ones in that turn join it.
    if (!m_open)
        openStep();
    m_open->entries.push_back({target, std::move(action)});
    m_redoStack.clear();
}

void UndoManager::setActionName(const QString &name)
{
    if (m_collecting)
        m_collecting->name = name;
    else if (m_open)
        m_open->name = name;
    else if (!m_undoStack.empty())
        m_undoStack.back().name = name;
}

QString UndoManager::undoActionName() const
{
    // An open step without actions is passed over, since closing it would drop it and undo() would
    // then take the step below.
    if (m_open && !m_open->entries.empty())
        return m_open->name;
    return m_undoStack.empty() ? QString() : m_undoStack.back().name;
}

QString UndoManager::redoActionName() const
{
    return m_redoStack.empty() ? QString() : m_redoStack.back().name;
}

bool UndoManager::canUndo() const
{
    return (m_open && !m_open->entries.empty()) || !m_undoStack.empty();
}

bool UndoManager::canRedo() const
{
    return !m_redoStack.empty();
}

void UndoManager::undo()
{
    if (m_explicitDepth > 0) {
        QS_ASSERTION_FAILURE(QStringLiteral("undo inside an open undo group"));
        return;
    }
    closeStep();
    perform(m_undoStack, m_redoStack, Mode::Undoing);
}

void UndoManager::redo()
{
    if (m_explicitDepth > 0) {
        QS_ASSERTION_FAILURE(QStringLiteral("redo inside an open undo group"));
        return;
    }
    closeStep();
    perform(m_redoStack, m_undoStack, Mode::Redoing);
}

void UndoManager::perform(std::vector<Step> &from, std::vector<Step> &to, Mode mode)
{
    // An action that calls undo or redo during playback ends here, so playback never nests.
    if (from.empty() || m_mode != Mode::Normal)
        return;
    // The step leaves its stack before its actions run, so they can change the stacks without
    // touching the entries being walked.
    Step step = std::move(from.back());
    from.pop_back();
    ++m_serial;
    Step inverse {step.name, {}};
    // Points at a local, so it must be cleared before this method returns.
    m_collecting = &inverse;
    m_mode = mode;
    // Later registrations undo first.
    for (auto it = step.entries.rbegin(); it != step.entries.rend(); ++it)
        it->action();
    m_mode = Mode::Normal;
    m_collecting = nullptr;
    if (!inverse.entries.empty())
        to.push_back(std::move(inverse));
}

void UndoManager::disableRegistration()
{
    ++m_disabled;
}

void UndoManager::enableRegistration()
{
    if (m_disabled == 0) {
        QS_ASSERTION_FAILURE(QStringLiteral("enableRegistration without disableRegistration"));
        return;
    }
    --m_disabled;
}

void UndoManager::beginGrouping()
{
    if (!m_open)
        openStep();
    ++m_explicitDepth;
}

void UndoManager::endGrouping()
{
    if (m_explicitDepth == 0) {
        QS_ASSERTION_FAILURE(QStringLiteral("endGrouping without beginGrouping"));
        return;
    }
    --m_explicitDepth;
    // A group ended within its first turn leaves the step open for the rest of that turn. If the
    // turn has already ended, nothing else would close the step, so it closes here.
    if (m_explicitDepth == 0 && !m_turnPending)
        closeStep();
}

int UndoManager::groupingLevel() const
{
    // The turn's own step counts as one level: 1 after a plain registration, 2 inside one explicit
    // group.
    return m_open ? m_explicitDepth + 1 : 0;
}

void UndoManager::removeAllActions()
{
    ++m_serial;
    m_undoStack.clear();
    m_redoStack.clear();
    m_open.reset();
    m_explicitDepth = 0;
    m_turnPending = false;
}

void UndoManager::removeAllActions(const void *target)
{
    ++m_serial;
    const auto strip = [target](Step &step) {
        std::erase_if(step.entries, [target](const Entry &entry) { return entry.target == target; });
        return step.entries.empty();
    };
    std::erase_if(m_undoStack, strip);
    std::erase_if(m_redoStack, strip);
    // The open step stays even when emptied, because the group depth and pending turn still refer
    // to it; closeStep() drops it if it is still empty.
    if (m_open)
        strip(*m_open);
}

void UndoManager::closeTurn()
{
    m_turnPending = false;
    if (m_explicitDepth == 0)
        closeStep();
}

void UndoManager::openStep()
{
    m_open = std::make_unique<Step>();
    // Tells a posted block whether its step is still the open one. If undo() closes step 1 and
    // step 2 opens in the same turn, the block of step 1 sees id 2 and leaves it alone.
    const quint64 id = ++m_openId;
    m_turnPending = true;
    // The turn ends when the main queue next runs posted work; only the step of that turn is closed.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (m_open && m_openId == id && m_turnPending)
                closeTurn();
        },
        Qt::QueuedConnection);
}

void UndoManager::closeStep()
{
    if (!m_open)
        return;
    std::unique_ptr<Step> step = std::move(m_open);
    m_explicitDepth = 0;
    m_turnPending = false;
    if (!step->entries.empty())
        m_undoStack.push_back(std::move(*step));
}

} // namespace ui
