/*
 * Runs a progress panel through its life: waiting, shown, leaving, gone. show() leads to
 * present(), at once or after the grace time; hide() leads through dismiss() to finishHiding(),
 * possibly after a delay and the rest of the minimum show time. Three flags carry the state
 * between these steps: m_shown once it has appeared, m_finished once hiding is settled, m_hidden
 * once it is off the screen. The last step queues the callbacks and then the deletion, so callers
 * that keep a pointer must expect it to die after hiding.
 */
#include "Platform/UI/presentation/ProgressOverlay.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/Label.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// The determinate indicator: a ring, filled clockwise from the top.
class Ring : public QWidget
{
public:
    explicit Ring(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(37, 37);
    }
    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // drawPie counts in sixteenths of a degree, counter-clockwise from three o'clock. So 90 *
        // 16 starts at the top and a negative span runs clockwise: a progress of 0.25 gives -1440,
        // a quarter turn.
        painter.drawPie(box.adjusted(3, 3, -3, -3), 90 * 16, -int(std::lround(m_progress * 360 * 16)));
    }

private:
    double m_progress = 0.0;
};

// The dark rounded backing behind the indicator and the labels; an alpha of 204 out of 255 lets a
// fifth of the view below through.
class Bezel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 204));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// The label starts hidden and the text setters show it only while it has text, so that an empty
// one takes no room or spacing in the bezel's layout.
Label *makeLabel(QWidget *parent, const Font &font)
{
    auto *label = new Label(QString(), parent);
    label->setFont(font);
    label->setTextColor(Qt::white);
    label->setTextAlignment(Qt::AlignCenter);
    label->setNumberOfLines(0);
    label->setVisible(false);
    return label;
}

} // namespace

// The bezel must be declared before the spinner, the ring and the labels in the class, because
// members are initialised in that order and these take it as their parent.
ProgressOverlay::ProgressOverlay(QWidget &view)
    : QWidget(&view)
    , m_view(&view)
    , m_bezel(new Bezel(this))
    , m_spinner(new ActivityIndicator(ActivityIndicator::Style::WhiteLarge, m_bezel))
    , m_ring(new Ring(m_bezel))
    , m_label(makeLabel(m_bezel, Font::boldSystemFont(16)))
    , m_details(makeLabel(m_bezel, Font::boldSystemFont(12)))
{
    auto *bezelLayout = new QVBoxLayout(m_bezel);
    bezelLayout->setContentsMargins(20, 20, 20, 20);
    bezelLayout->setSpacing(8);
    bezelLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    bezelLayout->addWidget(m_ring, 0, Qt::AlignHCenter);
    bezelLayout->addWidget(m_label);
    bezelLayout->addWidget(m_details);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_bezel, 0, Qt::AlignCenter);
    m_spinner->setHidesWhenStopped(true);
    updateIndicator();
    setGeometry(view.rect());
    // Qt does not resize a child along with its parent, so the overlay watches the view's resize
    // events to keep covering it.
    view.installEventFilter(this);
    // Qualified, because this class's own hide() would begin the ending. An explicit hide also
    // keeps Qt from showing the overlay together with its parent.
    QWidget::hide();
}

ProgressOverlay::~ProgressOverlay() = default;

ProgressOverlay *ProgressOverlay::show(QWidget &view, bool animated)
{
    auto *overlay = new ProgressOverlay(view);
    overlay->show(animated);
    return overlay;
}

int ProgressOverlay::hideAll(QWidget &view, bool animated)
{
    int count = 0;
    for (auto *overlay : view.findChildren<ProgressOverlay *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Overlays on their way out are still children until their deletion, so they are passed
        // over and not counted again. One that only waits for a delayed hide is not finished and
        // is hidden now.
        if (overlay->m_finished)
            continue;
        overlay->hide(animated);
        ++count;
    }
    return count;
}

ProgressOverlay *ProgressOverlay::overlayFor(QWidget &view)
{
    const auto overlays = view.findChildren<ProgressOverlay *>(QString(), Qt::FindDirectChildrenOnly);
    // A new child is appended to the list and raise() moves a widget to its end, so the search
    // from the back meets the latest made or raised overlay first.
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
        if (!(*it)->m_finished)
            return *it;
    return nullptr;
}

void ProgressOverlay::show(bool animated)
{
    m_finished = false;
    // The grace time is read here, so it has to be set before this call. The static show() uses a
    // new overlay, whose grace time is 0, and so presents at once.
    if (m_graceTime > 0.0)
        m_grace.start(m_graceTime, [this, animated] { present(animated); });
    else
        present(animated);
}

void ProgressOverlay::present(bool animated)
{
    // Once the overlay is up, another show() changes nothing here, so m_shownAt keeps the time of
    // the first appearance.
    if (m_finished || m_shown)
        return;
    // Set before updateIndicator(), which starts the spinner only when the overlay counts as
    // shown.
    m_shown = true;
    m_shownAt = platform::Clock::now();
    if (m_view)
        setGeometry(m_view->rect());
    updateIndicator();
    raise();
    QWidget::show();
    if (animated) {
        setAlpha(*this, 0.0);
        Animations::animate(kFadeDuration, [this] { setAlpha(*this, 1.0); });
    } else {
        setAlpha(*this, 1.0);
    }
}

void ProgressOverlay::hide(bool animated, double afterDelay)
{
    if (m_hidden)
        return;
    // Nothing is finished while the delay runs: overlayFor() still finds the overlay, and a hide()
    // without delay overtakes this one by stopping its timer.
    if (afterDelay > 0.0) {
        m_delayedHide.start(afterDelay, [this, animated] { hide(animated, 0.0); });
        return;
    }
    m_delayedHide.stop();
    // Set before any waiting for the minimum show time, so that overlayFor() and hideAll() ignore
    // the overlay though it is still on the screen.
    m_finished = true;
    if (!m_shown) {
        // Still within its grace time: it never appears.
        m_grace.stop();
        finishHiding();
        return;
    }
    const double shownFor = double(m_shownAt.msecsTo(platform::Clock::now())) / 1000.0;
    // Waits only for what is left: with a minimum of 1.0 and 0.3 seconds shown, dismiss() follows
    // after 0.7.
    if (m_minShowTime > 0.0 && shownFor < m_minShowTime) {
        m_minShow.start(m_minShowTime - shownFor, [this, animated] { dismiss(animated); });
        return;
    }
    dismiss(animated);
}

void ProgressOverlay::dismiss(bool animated)
{
    if (!animated) {
        finishHiding();
        return;
    }
    // The view may delete the overlay as its child during the fade, so the completion checks
    // before it calls back.
    QPointer<ProgressOverlay> alive(this);
    Animations::animate(
        kFadeDuration, [this] { setAlpha(*this, 0.0); },
        [alive](bool) {
            if (alive)
                alive->finishHiding();
        });
}

void ProgressOverlay::finishHiding()
{
    // Repeated hide() calls can each bring a dismissal here; only the first one counts, so the
    // callbacks are queued once.
    if (m_hidden)
        return;
    m_hidden = true;
    m_spinner->stopAnimating();
    QWidget::hide();
    QPointer<ProgressOverlay> alive(this);
    // The callbacks are copied, so they run even if the overlay is deleted before that turn; ones
    // added after this point are not in the copy. The overlay is checked after they have run, as a
    // callback may itself delete the view.
    platform::DispatchQueue::main().async([alive, blocks = m_onHidden] {
        for (const auto &block : blocks)
            if (block)
                block();
        if (alive)
            alive->deleteLater();
    });
}

void ProgressOverlay::setMode(Mode mode)
{
    m_mode = mode;
    updateIndicator();
}

QString ProgressOverlay::label() const
{
    return m_label->text();
}

void ProgressOverlay::setLabel(const QString &text)
{
    m_label->setText(text);
    m_label->setVisible(!text.isEmpty());
}

QString ProgressOverlay::detailsLabel() const
{
    return m_details->text();
}

void ProgressOverlay::setDetailsLabel(const QString &text)
{
    m_details->setText(text);
    m_details->setVisible(!text.isEmpty());
}

void ProgressOverlay::setProgress(double progress)
{
    // NaN is caught first because std::clamp would hand it through: its comparisons are all false.
    // A value of 1.4 becomes 1.0.
    m_progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    // The member is a plain QWidget because Ring is known only in this file; the constructor puts
    // a Ring there, which makes the cast valid.
    static_cast<Ring *>(m_ring)->setProgress(m_progress);
}

void ProgressOverlay::updateIndicator()
{
    m_ring->setVisible(m_mode == Mode::Determinate);
    // The spinner hides when stopped, so stopping it also clears its place for the ring or, in
    // TextOnly, leaves the labels alone.
    if (m_mode == Mode::Indeterminate && m_shown && !m_hidden)
        m_spinner->startAnimating();
    else
        m_spinner->stopAnimating();
}

bool ProgressOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        setGeometry(m_view->rect());
    // The event is only observed; the view still handles it.
    return false;
}

void ProgressOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept(); // the view below stays untouched while the overlay shows
}

} // namespace ui
