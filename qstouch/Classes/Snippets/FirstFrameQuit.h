#pragma once

#include <QObject>

#include <optional>

class QAbstractScrollArea;

// For start-up benchmarks only: QS_QUIT_AFTER_FIRST_FRAME=groups writes "first frame" on standard output and quits
// the application (status 0, through its normal quit, so the library is left complete) after the first frame that
// shows group names, =loaded after the first frame that shows the loaded library's. Main thread.
class FirstFrameQuit : public QObject
{
    Q_OBJECT

public:
    enum class Rows { Groups, Loaded };

    // What the environment asks for; read once.
    static std::optional<Rows> requested();
    static void setRequestedForTesting(std::optional<Rows> rows);
    // The table has just reloaded with group names, from the proxy file (Groups) or the loaded library (Loaded):
    // when that is what was asked for, the quit follows the table's next paint.
    static void rowsShown(QAbstractScrollArea &table, Rows rows);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FirstFrameQuit(QObject *parent);

    bool m_quitting = false;
};
