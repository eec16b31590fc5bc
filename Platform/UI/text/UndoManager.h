#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ui {

// The undo stack of a window (the documents' own undo is off). Main thread only.
//
// Steps form as on the platform: the registrations of one main-queue turn make one step, closed when the turn ends
// (a posted block) or at undo(); a user input event starts a new turn (the editable widgets call closeTurn()).
// Explicit groups nest inside the turn's step and keep it open across turns until the outermost one ends. Steps
// without actions are dropped. A registration outside undo and redo empties the redo stack; the registrations an
// undo makes form the matching redo step, and those of a redo the next undo step.
class UndoManager : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    // `target` names who registered (a view, a controller), for removeAllActions(target); it is never dereferenced.
    void registerUndo(const void *target, Action action);
    // Names the step being built (the redo step during an undo), else the top undo step.
    void setActionName(const QString &name);
    QString undoActionName() const;
    QString redoActionName() const;

    bool canUndo() const;
    bool canRedo() const;
    // Both close the open step first. Inside an explicit group they are programming errors and do nothing.
    void undo();
    void redo();
    bool isUndoing() const { return m_mode == Mode::Undoing; }
    bool isRedoing() const { return m_mode == Mode::Redoing; }

    // A nested counter: registrations are ignored while it is above zero.
    void disableRegistration();
    void enableRegistration();
    bool isRegistrationEnabled() const { return m_disabled == 0; }

    void beginGrouping();
    void endGrouping();
    int groupingLevel() const;

    void removeAllActions();
    // Drops the target's actions from every step; steps left empty go.
    void removeAllActions(const void *target);

    // Ends the current turn now: the open step closes unless an explicit group holds it.
    void closeTurn();
    // Rises with every registration, undo, redo and removal, so an editor can tell that its step is still on top.
    quint64 changeSerial() const { return m_serial; }

private:
    enum class Mode { Normal, Undoing, Redoing };
    struct Entry
    {
        const void *target;
        Action action;
    };
    struct Step
    {
        QString name;
        std::vector<Entry> entries;
    };

    void openStep();
    void closeStep();
    void perform(std::vector<Step> &from, std::vector<Step> &to, Mode mode);

    std::vector<Step> m_undoStack;
    std::vector<Step> m_redoStack;
    std::unique_ptr<Step> m_open;
    // The step built while undoing or redoing.
    Step *m_collecting = nullptr;
    quint64 m_openId = 0;
    bool m_turnPending = false;
    int m_explicitDepth = 0;
    int m_disabled = 0;
    Mode m_mode = Mode::Normal;
    quint64 m_serial = 0;
};

} // namespace ui
