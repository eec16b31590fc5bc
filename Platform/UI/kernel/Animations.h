#pragma once

#include <QFlags>
#include <QVariant>

#include <functional>

class QWidget;

namespace ui {

// View animations. `animate` records the animatable setters that its changes call (frame, center, bounds, alpha,
// background colour: the helpers of ViewGeometry.h and ui::View) and moves the views there on ticks of
// platform::Clock, never on Qt's animation timer, so a test's fixed clock moves them. The getters answer the target
// at once, as on the platform; presentationValue answers what shows now. Completions run on a later main-queue turn,
// never inside the call. Main thread only.
class Animations
{
public:
    enum class Option : unsigned {
        None = 0,
        BeginFromCurrentState = 1 << 0,
        AllowAnimatedContent = 1 << 1,
        CurveEaseInOut = 0, // the default curve
        CurveEaseIn = 1 << 16,
        CurveEaseOut = 2 << 16,
        CurveLinear = 3 << 16,
        TransitionNone = 0,
        TransitionCrossDissolve = 1 << 20,
    };
    Q_DECLARE_FLAGS(Options, Option)

    using Changes = std::function<void()>;
    using Completion = std::function<void(bool finished)>;

    // A later animation of a property ends the one running on it: that one's completion gets finished == false.
    static void animate(
        double duration, double delay, Options options, const Changes &changes, Completion completion = {});
    static void animate(double duration, const Changes &changes, Completion completion = {});
    // Runs the changes at once; with TransitionCrossDissolve the old look fades out over them.
    static void transition(
        QWidget &view, double duration, Options options, const Changes &changes, Completion completion = {});

    // Off (for tests): changes apply at once and completions run on the next turn with finished == true.
    static void setEnabled(bool enabled);
    static bool isEnabled();

    // The value on screen now, mid-flight included: "frame", "center", "bounds" (QRect/QPoint), "alpha" (double),
    // "backgroundColor" (QColor). An invalid QVariant for another name.
    static QVariant presentationValue(const QWidget &view, const char *property);
    static bool isAnimating(const QWidget &view);
    // Ends the view's animations where they stand on screen; their completions get finished == false.
    static void removeAllAnimations(QWidget &view);

    // For the setters: what they animate, set through here.
    enum class Property { Geometry, Alpha, BackgroundColor };
    static void setValue(QWidget &view, Property property, const QVariant &value);
    // What the getters answer: the target of a running animation, else what shows.
    static QVariant modelValue(const QWidget &view, Property property);
};

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::Animations::Options)
