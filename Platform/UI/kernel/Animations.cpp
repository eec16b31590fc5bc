/*
 * Animates a widget's geometry, opacity and background colour by writing interpolated values on a
 * shared timer. animate opens a group and runs the caller's block; a setValue inside it records a
 * start and a target instead of touching the view. The group then joins the running list, and tick
 * applies frames by clock time until the tracks end or are interrupted, when the completion goes
 * to the main queue. Outside a block, setValue applies at once. The state lives in one engine
 * without locks, so calls belong on the GUI thread.
 */
#include "Platform/UI/kernel/Animations.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/kernel/ClockTimer.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace ui {

namespace {

using Property = Animations::Property;

constexpr const char *kAlphaKey = "_qs_alpha";
constexpr const char *kBackgroundKey = "_qs_backgroundColor";
constexpr const char *kOpacityEffectName = "_qs_alphaEffect";
constexpr double kTickInterval = 1.0 / 60.0;

struct Track
{
    QPointer<QWidget> view;
    Property property;
    QVariant from;
    QVariant to;
};

// What one animate call set going. It ends when its last track is gone, and a single track cut
// short makes the whole group report finished as false, though the others run on to their targets.
struct Group
{
    double duration = 0.0;
    QDateTime start; // after the delay
    QEasingCurve curve;
    std::vector<Track> tracks;
    Animations::Completion completion;
    bool interrupted = false;
};

struct Engine
{
    std::vector<std::shared_ptr<Group>> running;
    // Set while a changes block runs and null otherwise; setValue looks here to choose between
    // recording and applying. The group behind it is owned by animate.
    Group *recording = nullptr;
    ClockTimer ticker;
    bool enabled = true;
};

Engine &engine()
{
    // Never destroyed: its timer must not outlive the application's queues at exit.
    static Engine *instance = new Engine;
    return *instance;
}

// Completions go through the queue, so they run after the present call has unwound and can start
// or remove animations without disturbing a loop in tick.
void runLater(Animations::Completion completion, bool finished)
{
    if (completion)
        platform::DispatchQueue::main().async([completion = std::move(completion), finished] { completion(finished); });
}

QVariant rawValue(const QWidget &view, Property property)
{
    switch (property) {
    case Property::Geometry:
        return view.geometry();
    case Property::Alpha: {
        const QVariant stored = view.property(kAlphaKey);
        return stored.isValid() ? stored.toDouble() : 1.0;
    }
    case Property::BackgroundColor: {
        const QVariant stored = view.property(kBackgroundKey);
        return stored.isValid() ? stored.value<QColor>() : QColor();
    }
    }
    return {};
}

void applyRaw(QWidget &view, Property property, const QVariant &value)
{
    switch (property) {
    case Property::Geometry:
        view.setGeometry(value.toRect());
        break;
    case Property::Alpha: {
        const double alpha = std::clamp(value.toDouble(), 0.0, 1.0);
        view.setProperty(kAlphaKey, alpha);
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view.graphicsEffect());
        if (alpha >= 1.0) {
            // An effect made here, told by its name, is removed; one set under another name stays.
            if (effect && effect->objectName() == QLatin1String(kOpacityEffectName))
                view.setGraphicsEffect(nullptr);
            break;
        }
        if (!effect) {
            effect = new QGraphicsOpacityEffect(&view);
            effect->setObjectName(QLatin1String(kOpacityEffectName));
            view.setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha);
        break;
    }
    case Property::BackgroundColor: {
        const QColor color = value.value<QColor>();
        view.setProperty(kBackgroundKey, color);
        const bool paints = color.isValid() && color.alpha() > 0;
        if (paints) {
            QPalette palette = view.palette();
            palette.setColor(view.backgroundRole(), color);
            view.setPalette(palette);
        }
        view.setAutoFillBackground(paints);
        view.update();
        break;
    }
    }
}

// The target's type picks the rule. Rects are rounded per component, so x going from 0 to 101 is
// 51 at half way; anything but a rect or colour is mixed as a double.
QVariant interpolate(const QVariant &from, const QVariant &to, double t)
{
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    if (to.typeId() == QMetaType::QRect) {
        const QRect a = from.toRect(), b = to.toRect();
        return QRect(int(std::lround(mix(a.x(), b.x()))), int(std::lround(mix(a.y(), b.y()))),
            int(std::lround(mix(a.width(), b.width()))), int(std::lround(mix(a.height(), b.height()))));
    }
    if (to.typeId() == QMetaType::QColor) {
        QColor a = from.value<QColor>(), b = to.value<QColor>();
        // From or to "no colour": fade the other one's alpha.
        if (!a.isValid())
            a = b.isValid() ? QColor(b.red(), b.green(), b.blue(), 0) : QColor(Qt::transparent);
        if (!b.isValid())
            b = QColor(a.red(), a.green(), a.blue(), 0);
        return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
    }
    return mix(from.toDouble(), to.toDouble());
}

// The start may lie ahead because of the delay, which gives 0. After 100 ms of a 0.4 s animation
// the result is 0.25.
double progress(const Group &group, const QDateTime &now)
{
    const double elapsed = double(group.start.msecsTo(now)) / 1000.0;
    if (elapsed <= 0.0)
        return 0.0;
    return group.duration <= 0.0 ? 1.0 : std::min(1.0, elapsed / group.duration);
}

// The shared pointer keeps the group alive after the engine drops it; the iterator lasts until the
// group's tracks change.
struct Found
{
    std::shared_ptr<Group> group;
    std::vector<Track>::iterator track;
};

std::optional<Found> findTrack(const QWidget &view, Property property)
{
    for (const auto &group : engine().running) {
        auto it = std::find_if(group->tracks.begin(), group->tracks.end(),
            [&](const Track &t) { return t.view == &view && t.property == property; });
        if (it != group->tracks.end())
            return Found {group, it};
    }
    return std::nullopt;
}

// Reckoned from the clock at the moment of the call, so it can be ahead of the frame last written
// to the view.
QVariant presentation(const QWidget &view, Property property)
{
    if (const auto found = findTrack(view, property)) {
        const double t = progress(*found->group, platform::Clock::now());
        return interpolate(found->track->from, found->track->to, found->group->curve.valueForProgress(t));
    }
    return rawValue(view, property);
}

// Does nothing while tracks remain. With the last one gone the group leaves the list, and the
// timer stops once nothing runs.
void finishGroupIfEmpty(const std::shared_ptr<Group> &group)
{
    if (!group->tracks.empty())
        return;
    auto &running = engine().running;
    running.erase(std::remove(running.begin(), running.end(), group), running.end());
    runLater(std::move(group->completion), !group->interrupted);
    if (running.empty())
        engine().ticker.stop();
}

// Ends the running animation of the property where it stands; its group reports finished == false.
void interrupt(const QWidget &view, Property property)
{
    if (auto found = findTrack(view, property)) {
        found->group->interrupted = true;
        found->group->tracks.erase(found->track);
        finishGroupIfEmpty(found->group);
    }
}

void tick()
{
    const QDateTime now = platform::Clock::now();
    // A copy, since finishing a group edits the running list and applying a frame may run handlers
    // that start or end animations.
    const auto groups = engine().running;
    for (const auto &group : groups) {
        // A deleted view's animations end unfinished.
        const auto dead = std::remove_if(
            group->tracks.begin(), group->tracks.end(), [](const Track &track) { return !track.view; });
        if (dead != group->tracks.end()) {
            group->tracks.erase(dead, group->tracks.end());
            group->interrupted = true;
            finishGroupIfEmpty(group);
            if (group->tracks.empty())
                continue;
        }
        const double t = progress(*group, now);
        const double eased = group->curve.valueForProgress(t);
        // Copied: applying a frame may lay out subviews, which may end tracks of this group.
        const std::vector<Track> tracks = group->tracks;
        // The last frame writes the target itself, not a mix, so an invalid colour arrives as
        // such. During the delay the start value is written. The view is checked again because an
        // earlier frame in this loop may have deleted it.
        for (const Track &track : tracks)
            if (track.view)
                applyRaw(*track.view, track.property, t >= 1.0 ? track.to : interpolate(track.from, track.to, eased));
        if (t >= 1.0) {
            group->tracks.clear();
            finishGroupIfEmpty(group);
        }
    }
}

QEasingCurve curveFor(Animations::Options options)
{
    // The curve is a two-bit number, not separate flags, so both bits are compared together.
    switch (unsigned(options) & (3u << 16)) {
    case unsigned(Animations::Option::CurveEaseIn):
        return QEasingCurve(QEasingCurve::InQuad);
    case unsigned(Animations::Option::CurveEaseOut):
        return QEasingCurve(QEasingCurve::OutQuad);
    case unsigned(Animations::Option::CurveLinear):
        return QEasingCurve(QEasingCurve::Linear);
    default:
        return QEasingCurve(QEasingCurve::InOutQuad);
    }
}

} // namespace

void Animations::animate(double duration, double delay, Options options, const Changes &changes, Completion completion)
{
    auto group = std::make_shared<Group>();
    group->duration = duration;
    group->curve = curveFor(options);
    group->completion = std::move(completion);
    // Saved so that a nested call records into its own group and then hands recording back to the
    // outer block.
    Group *outer = engine().recording;
    engine().recording = group.get();
    if (changes)
        changes();
    engine().recording = outer;

    // Nothing to move: the target shows already, but for the last tick's rounding.
    const auto still = [](const Track &t) {
        if (t.view && t.from == t.to)
            applyRaw(*t.view, t.property, t.to);
        return !t.view || t.from == t.to;
    };
    group->tracks.erase(std::remove_if(group->tracks.begin(), group->tracks.end(), still), group->tracks.end());
    // Targets are applied at once here, without regard to the delay, and the completion gets true.
    // Tracks of deleted views were dropped just above.
    if (!engine().enabled || duration <= 0.0 || group->tracks.empty()) {
        for (const Track &track : group->tracks)
            applyRaw(*track.view, track.property, track.to);
        runLater(std::move(group->completion), true);
        return;
    }
    group->start = platform::Clock::now().addMSecs(qint64(std::llround(std::max(0.0, delay) * 1000.0)));
    engine().running.push_back(group);
    if (!engine().ticker.isActive())
        engine().ticker.startRepeating(kTickInterval, tick);
    // Writes the first frame now, not one interval later.
    tick();
}

void Animations::animate(double duration, const Changes &changes, Completion completion)
{
    animate(duration, 0.0, Option::None, changes, std::move(completion));
}

void Animations::transition(
    QWidget &view, double duration, Options options, const Changes &changes, Completion completion)
{
    if (!engine().enabled || duration <= 0.0 || !options.testFlag(Option::TransitionCrossDissolve)
        || !view.isVisible()) {
        if (changes)
            changes();
        runLater(std::move(completion), true);
        return;
    }
    // The old look, laid over the changed view, fades out.
    auto *snapshot = new QLabel(&view);
    // Has to come before changes, to catch the old look. The label is still hidden, so it is not
    // in its own picture.
    snapshot->setPixmap(view.grab());
    snapshot->setGeometry(view.rect());
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (changes)
        changes();
    snapshot->show();
    snapshot->raise();
    QPointer<QLabel> guard(snapshot);
    animate(
        duration, 0.0, options, [snapshot] { setValue(*snapshot, Property::Alpha, 0.0); },
        [guard, completion = std::move(completion)](bool finished) {
            // Runs for an interrupted fade too. If the view went first it took the label with it,
            // and deleting the null guard does nothing.
            delete guard.data();
            if (completion)
                completion(finished);
        });
}

// Affects later calls; groups already running go on to their end.
void Animations::setEnabled(bool enabled)
{
    engine().enabled = enabled;
}

bool Animations::isEnabled()
{
    return engine().enabled;
}

QVariant Animations::presentationValue(const QWidget &view, const char *property)
{
    const QByteArray name(property);
    if (name == "alpha")
        return presentation(view, Property::Alpha);
    if (name == "backgroundColor")
        return presentation(view, Property::BackgroundColor);
    // The remaining names are answered from the geometry, and an unknown one gives an invalid
    // QVariant. The centre uses integer halves: a frame at (10, 20) of 101 by 40 gives (60, 40).
    const QRect frame = presentation(view, Property::Geometry).toRect();
    if (name == "frame")
        return frame;
    if (name == "bounds")
        return QRect(QPoint(0, 0), frame.size());
    if (name == "center")
        return QPoint(frame.x() + frame.width() / 2, frame.y() + frame.height() / 2);
    return {};
}

// True during the delay as well, since a waiting group is already in the running list.
bool Animations::isAnimating(const QWidget &view)
{
    return findTrack(view, Property::Geometry) || findTrack(view, Property::Alpha)
        || findTrack(view, Property::BackgroundColor);
}

void Animations::removeAllAnimations(QWidget &view)
{
    for (const Property property : {Property::Geometry, Property::Alpha, Property::BackgroundColor}) {
        if (findTrack(view, property)) {
            // Applied before the interrupt, as presentation finds no track afterwards. The
            // property freezes where the clock puts it.
            applyRaw(view, property, presentation(view, property));
            interrupt(view, property);
        }
    }
}

void Animations::setValue(QWidget &view, Property property, const QVariant &value)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (Group *group = engine().recording) {
        auto it = std::find_if(group->tracks.begin(), group->tracks.end(),
            [&](const Track &t) { return t.view == &view && t.property == property; });
        if (it != group->tracks.end()) {
            // A second change in the same block moves the target and keeps the start: alpha set to
            // 0.5 and then 0.2 gives one track from 1.0 to 0.2.
            it->to = value;
            return;
        }
        // From what shows now, so a replaced animation carries on without a jump.
        group->tracks.push_back(Track {&view, property, presentation(view, property), value});
        // Has to follow the presentation call above, which still needs the old track. The new one
        // is not in the running list yet, so it is not the one ended.
        interrupt(view, property);
        return;
    }
    // Without this the next tick would overwrite the value.
    interrupt(view, property);
    applyRaw(view, property, value);
}

// Gives the value a running animation is heading for, not the one showing.
QVariant Animations::modelValue(const QWidget &view, Property property)
{
    if (const auto found = findTrack(view, property))
        return found->track->to;
    return rawValue(view, property);
}

} // namespace ui
