/*
 * Shows a widget turned without changing its geometry. Each running animation keeps its start
 * time, and the angle is worked out from the clock whenever it is asked for; the timer only asks
 * for repaints, so late ticks do not slow the turn. A graphics effect draws the widget's pixmap at
 * the sum of the running angles. Finished animations are dropped before each reading, and the
 * timer stops at the first tick that finds none left.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRLayerAnimations.h"

#include "Platform/Foundation/Time/Clock.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace {

constexpr const char *kObjectName = "_kr_layerAnimations";
constexpr double kTickInterval = 1.0 / 60.0;

// Draws the view turned about its centre by the running animation.
class RotationEffect : public QGraphicsEffect
{
public:
    RotationEffect(KRLayerAnimations &animations, QObject *parent)
        : QGraphicsEffect(parent)
        , m_animations(&animations)
    { }

protected:
    void draw(QPainter *painter) override
    {
        const double angle = m_animations ? m_animations->presentationAngle() : 0.0;
        // The effect stays installed after the animations end, so an unturned view takes this
        // direct path without going through a pixmap.
        if (angle == 0.0) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        // The logical size, not the pixel size: on a high-density screen the pixmap has more
        // pixels, and the centre would be misplaced.
        const QRectF rect(offset, pixmap.deviceIndependentSize());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the origin to the centre, turning and moving back keeps the centre fixed. The
        // painter takes degrees, so π/2 becomes 90.
        painter->translate(rect.center());
        painter->rotate(angle * 180.0 / M_PI);
        painter->translate(-rect.center());
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    // Becomes null when the animations object is destroyed first; draw() then shows the view
    // unturned.
    QPointer<KRLayerAnimations> m_animations;
};

} // namespace

KRLayerAnimations::KRLayerAnimations(QWidget &view)
    : QObject(&view)
    , m_view(&view)
{
    // existing() finds the object by this name among the view's direct children.
    setObjectName(QLatin1String(kObjectName));
}

KRLayerAnimations &KRLayerAnimations::forView(QWidget &view)
{
    if (KRLayerAnimations *animations = existing(view))
        return *animations;
    // Not leaked: the constructor makes the view its parent, which deletes it.
    return *new KRLayerAnimations(view);
}

KRLayerAnimations *KRLayerAnimations::existing(const QWidget &view)
{
    return view.findChild<KRLayerAnimations *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
}

void KRLayerAnimations::addAnimation(const KRRotationAnimation &animation, const QString &key)
{
    // The old entry must go first, because presentationAngle() adds up all entries and would count
    // both.
    m_running.removeIf([&key](const Running &running) { return running.key == key; });
    m_running.append(Running {key, animation, platform::Clock::now()});
    if (m_view && !m_view->graphicsEffect())
        m_view->setGraphicsEffect(new RotationEffect(*this, m_view));
    if (!m_ticks.isActive())
        m_ticks.startRepeating(kTickInterval, [this] { tick(); });
    if (m_view)
        m_view->update();
}

std::optional<KRRotationAnimation> KRLayerAnimations::animationForKey(const QString &key)
{
    prune();
    for (const Running &running : std::as_const(m_running)) {
        if (running.key == key)
            return running.animation;
    }
    return std::nullopt;
}

void KRLayerAnimations::removeAllAnimations()
{
    m_running.clear();
    m_ticks.stop();
    if (m_view)
        m_view->update();
}

double KRLayerAnimations::presentationAngle()
{
    prune();
    const QDateTime now = platform::Clock::now();
    double angle = 0.0;
    for (const Running &running : std::as_const(m_running))
        angle += angleAt(running, now);
    return angle;
}

float KRLayerAnimations::presentationRotationZ()
{
    // Read back from the transform, as the platform does: the angle of its matrix.
    const double angle = presentationAngle();
    // Sine and cosine drop whole turns: 1.5π gives -1 and 0, and so -π/2.
    return float(std::atan2(std::sin(angle), std::cos(angle)));
}

// From 0 to π/2 in 0.25 s, 0.6 s after the start: 2.4 cycles are 2 whole ones and 0.4 of the next.
// The result is 0.2π, or 1.2π when cumulative adds the two finished quarter turns.
double KRLayerAnimations::angleAt(const Running &running, const QDateTime &now)
{
    const KRRotationAnimation &a = running.animation;
    // A clock set back gives a negative time; it is held at 0, so the start angle shows.
    const double elapsed = std::max(0.0, double(running.begin.msecsTo(now)) / 1000.0);
    if (a.duration <= 0.0)
        return a.toAngle;
    const double cycles = elapsed / a.duration;
    const double whole = std::floor(cycles);
    const double fraction = cycles - whole;
    const double span = a.toAngle - a.fromAngle;
    return a.fromAngle + span * fraction + (a.cumulative ? span * whole : 0.0);
}

void KRLayerAnimations::prune()
{
    // A finished animation is removed, as the platform removes it on completion.
    const QDateTime now = platform::Clock::now();
    m_running.removeIf([&now](const Running &running) {
        const KRRotationAnimation &a = running.animation;
        const double elapsed = double(running.begin.msecsTo(now)) / 1000.0;
        // A repeat count of 0 still means one run: a 0.25 s animation ends at 0.25 s, and with a
        // count of 3 at 0.75 s.
        return !std::isinf(a.repeatCount) && elapsed >= a.duration * std::max(1.0, a.repeatCount);
    });
}

void KRLayerAnimations::tick()
{
    prune();
    if (m_running.isEmpty())
        m_ticks.stop();
    // Also needed after the last animation has gone, to paint the view unturned once more.
    if (m_view)
        m_view->update();
}
