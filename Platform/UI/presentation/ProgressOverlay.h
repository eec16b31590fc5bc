#pragma once

#include "Platform/UI/kernel/ClockTimer.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace ui {

class ActivityIndicator;
class Label;

// A progress panel over a view (a child covering it, which takes the clicks meant for the view below): a spinner, a
// ring filled to the progress, or text only, with a label and a details label.
// Times on platform::Clock: with a grace time, the overlay appears only if still not hidden when the grace time is
// up (a quick task never flashes one); once shown, it stays at least the minimum show time. After it is hidden,
// on a later main-queue turn, the onHidden functions run and the overlay deletes itself.
class ProgressOverlay : public QWidget
{
    Q_OBJECT

public:
    enum class Mode { Indeterminate, Determinate, TextOnly };
    static constexpr double kFadeDuration = 0.3;

    // Made hidden over the view; show() presents it.
    explicit ProgressOverlay(QWidget &view);
    ~ProgressOverlay() override;

    // A new overlay over the view, shown at once.
    static ProgressOverlay *show(QWidget &view, bool animated);
    // Hides every overlay of the view; answers how many there were.
    static int hideAll(QWidget &view, bool animated);
    // The view's newest overlay still not hidden, or none.
    static ProgressOverlay *overlayFor(QWidget &view);

    // After the grace time, if any.
    void show(bool animated);
    // After `afterDelay` seconds, and not before the minimum show time has passed.
    void hide(bool animated, double afterDelay = 0.0);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    QString label() const;
    void setLabel(const QString &text);
    QString detailsLabel() const;
    void setDetailsLabel(const QString &text);
    double progress() const { return m_progress; }
    // 0...1, for the determinate mode.
    void setProgress(double progress);
    double graceTime() const { return m_graceTime; }
    void setGraceTime(double seconds) { m_graceTime = seconds; }
    double minShowTime() const { return m_minShowTime; }
    void setMinShowTime(double seconds) { m_minShowTime = seconds; }
    void onHidden(std::function<void()> block) { m_onHidden.push_back(std::move(block)); }

    // On screen now (not waiting out its grace time, not yet hidden).
    bool isShowing() const { return m_shown && !m_hidden; }
    // Hidden, or on its way out.
    bool isFinished() const { return m_finished; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void present(bool animated);
    void dismiss(bool animated);
    void finishHiding();
    void updateIndicator();

    QPointer<QWidget> m_view;
    QWidget *m_bezel;
    ActivityIndicator *m_spinner;
    QWidget *m_ring;
    Label *m_label;
    Label *m_details;
    Mode m_mode = Mode::Indeterminate;
    double m_progress = 0.0;
    double m_graceTime = 0.0;
    double m_minShowTime = 0.0;
    bool m_shown = false;
    bool m_finished = false;
    bool m_hidden = false;
    QDateTime m_shownAt;
    ClockTimer m_grace;
    ClockTimer m_delayedHide;
    ClockTimer m_minShow;
    std::vector<std::function<void()>> m_onHidden;
};

} // namespace ui
