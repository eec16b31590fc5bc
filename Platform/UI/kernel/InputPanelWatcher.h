#pragma once

#include <QObject>
#include <QRectF>

namespace ui {

// The desktop's on-screen keyboard is the input method's panel: while it shows, the keyboard notifications
// (KeyboardNotifications.h) are posted with its frame in screen coordinates, and when it goes, the hide ones. Where
// no input method shows a panel, nothing is posted and the screens keep their whole height. Main thread.
class InputPanelWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InputPanelWatcher(QObject *parent = nullptr);

    // Follows the application's input method from now on; once per process.
    static void start();

    // The panel shows at `screenFrame`, or is gone: posts will- and did-show when it appears or moves, will- and
    // did-hide when it goes.
    void panelChanged(bool visible, const QRectF &screenFrame);

private:
    void inputMethodChanged();

    bool m_shown = false;
    QRectF m_frame;
};

} // namespace ui
