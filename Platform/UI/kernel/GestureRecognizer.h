#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QMouseEvent;

namespace ui {

class GestureRecognizer;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

namespace testing {
void fireGesture(GestureRecognizer &recognizer, GestureState state, QPointF translation);
}

// Answers by default as the platform does.
class GestureRecognizerDelegate
{
public:
    virtual ~GestureRecognizerDelegate() = default;
    // Whether a press at `point` (in the recognizer's view) starts a sequence for the recognizer.
    virtual bool shouldReceiveTouch(GestureRecognizer &, const QPointF &point);
    // Whether both may recognize; otherwise the first to recognize makes the other fail.
    virtual bool shouldRecognizeSimultaneously(GestureRecognizer &, GestureRecognizer &other);
};

// Recognizes a gesture from the mouse on a view and its subviews, without taking the events from them. Owned by
// its view (a Qt child). Actions run on every change to began, changed, ended or cancelled. A recognizer that ended,
// was cancelled or failed keeps that state until the next press.
class GestureRecognizer : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void(GestureRecognizer &)>;

    explicit GestureRecognizer(Action action = {});
    ~GestureRecognizer() override;

    // Becomes the view's child; a recognizer belongs to one view.
    void attach(QWidget *view);
    QWidget *view() const { return m_view; }

    GestureState state() const { return m_state; }
    // Where the mouse is, in `view`'s coordinates (the recognizer's view when none).
    QPointF location(const QWidget *view = nullptr) const;
    // How far the mouse moved since the sequence began.
    QPointF translation(const QWidget *view = nullptr) const;
    void setTranslation(const QPointF &translation, const QWidget *view = nullptr);

    bool isEnabled() const { return m_enabled; }
    // Switching off cancels a gesture in progress.
    void setEnabled(bool enabled);
    void onAction(Action action);
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { m_delegate = std::move(delegate); }

protected:
    // Mouse positions in global coordinates.
    virtual void pressed(const QPointF &) { }
    virtual void moved(const QPointF &) { }
    virtual void released(const QPointF &) { }
    virtual void doubleClicked(const QPointF &) { }
    // Back to possible, for a new sequence.
    virtual void reset() { }

    void setState(GestureState state);
    bool hasBegun() const { return m_state == GestureState::Began || m_state == GestureState::Changed; }
    // For continuous gestures: a move once begun is a change; the release ends a begun gesture, fails any other.
    void changeIfBegun();
    void endOrFail();
    bool isTracking() const { return m_tracking; }
    QPointF startPoint() const { return m_start; }
    double distanceMoved() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend void testing::fireGesture(GestureRecognizer &, GestureState, QPointF);

    bool recognizesWith(GestureRecognizer &other);

    QPointer<QWidget> m_view;
    GestureState m_state = GestureState::Possible;
    bool m_enabled = true;
    bool m_tracking = false;
    QPointF m_start; // global
    QPointF m_current; // global
    std::vector<Action> m_actions;
    std::weak_ptr<GestureRecognizerDelegate> m_delegate;
};

} // namespace ui
