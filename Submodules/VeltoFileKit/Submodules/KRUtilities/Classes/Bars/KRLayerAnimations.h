#pragma once

#include "Platform/UI/kernel/ClockTimer.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <limits>
#include <optional>

class QWidget;

// A basic animation of a view's transform: a turn about the z axis from one angle to another (radians), linear.
struct KRRotationAnimation
{
    static constexpr double kForever = std::numeric_limits<double>::infinity();

    double fromAngle = 0.0;
    double toAngle = 0.0;
    double duration = 0.0;
    // Each repetition carries on from where the last one ended.
    bool cumulative = false;
    double repeatCount = 0.0;
};

// The transform animations of one view, keyed as on the platform's layers, on platform::Clock so a test's fixed
// clock moves them. The turn is drawn at paint time; a finished animation is removed and the view shows unturned.
// Main thread only.
class KRLayerAnimations : public QObject
{
    Q_OBJECT

public:
    // The view's animations, made on first use; they go with the view.
    static KRLayerAnimations &forView(QWidget &view);
    // None while nothing was ever animated on the view.
    static KRLayerAnimations *existing(const QWidget &view);

    // Replaces an animation under the same key; starts now.
    void addAnimation(const KRRotationAnimation &animation, const QString &key);
    std::optional<KRRotationAnimation> animationForKey(const QString &key);
    void removeAllAnimations();

    // The turn on screen now, in radians, as the animation runs (not brought into a range).
    double presentationAngle();
    // "transform.rotation.z" of the presentation layer: the turn now in (-π, π], single precision.
    float presentationRotationZ();

private:
    struct Running
    {
        QString key;
        KRRotationAnimation animation;
        QDateTime begin;
    };

    explicit KRLayerAnimations(QWidget &view);
    void prune();
    void tick();
    static double angleAt(const Running &running, const QDateTime &now);

    QPointer<QWidget> m_view;
    QList<Running> m_running;
    ui::ClockTimer m_ticks;
};
