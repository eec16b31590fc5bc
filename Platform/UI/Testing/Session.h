#pragma once

#include "Platform/Foundation/System/Device.h"
#include "Platform/UI/kernel/Application.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace ui {
class NavigationController;
class ViewController;
class Window;
} // namespace ui

namespace ui::testing {

// One per UI test: sets the interface idiom, switches animations off, fixes the clock (so delays wait for
// advanceClock) and makes a fresh Window sized for the idiom. At the end it closes every window, drains the main
// queue, puts back the real clock and the tablet idiom, and leaves the application as at start.
class Session
{
public:
    explicit Session(platform::Device::InterfaceIdiom idiom = platform::Device::InterfaceIdiom::Tablet);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The session's window, shown and key.
    Window &window() { return *m_window; }

    static Session *current();

private:
    std::unique_ptr<Window> m_window;
    bool m_animationsWereEnabled = true;
};

// Before building screens: the idiom, and the session window's size for it.
void setIdiom(platform::Device::InterfaceIdiom idiom);

// Runs Qt events, posted blocks, deferred deletes and zero-delay timers until idle (bounded).
void pumpMainQueue();
// Moves the fixed clock and fires due delayed blocks and timer sources in order, pumping between them.
void advanceClock(double seconds);

// The screen on top: the last presentation from the window's root, then down what its containers show.
ViewController *topScreen();
// The application's first responder as an object (a widget, controller, window or the application).
QObject *firstResponder();
QList<ViewController *> navigationStack(const NavigationController &navigation);
// From the window's root along the presented controllers, bottom first.
QList<ViewController *> presentedStack();

// Clicks, with real mouse events, the first bar button showing `titleOrSystemItem` (a title, or a system item's
// name such as "add") on the bars of the top screen and its containers; false when none shows or it is disabled.
bool tapBarButton(const QString &titleOrSystemItem);
// Sends a real key event to the focus widget (or the key window), so that the filter and the chain run; true when
// a key command ran an action.
bool pressKeyCommand(const QString &input, Qt::KeyboardModifiers modifiers);
// What the desktop would report; the application makes its life-cycle calls from it.
void sendLifeCycle(Application::LifeCycleEvent event);

// A stable text of the window: its size and title, then, in reading order down the widget tree, a line for each
// visible bar (title, back button and items, "(disabled)" marked), presentation, row (`row "text" "detail"`, or
// the texts of a custom cell's labels; its switch's state), section title, label, button, switch, search bar,
// field and text view (their texts, placeholders and "(focus)"). Line breaks in texts read "\n". Other parts add
// lines for their widgets with addWindowDescriber.
QString describeWindow();
// For a widget the describer knows, a line (without newline) saying what it shows; empty for others.
using WindowDescriber = std::function<QString(const QWidget &widget)>;
// `coversChildren`: a widget the describer answered for gets no lines for what it holds (an alert's labels and
// buttons, which its line already names).
void addWindowDescriber(WindowDescriber describer, bool coversChildren = false);
// The session window as it is drawn now.
QImage snapshot();
// Into QS_SCREENSHOT_DIR as `name` (e.g. "shell-tablet.png") when that is set; false only when writing failed.
bool saveScreenshot(const QString &name);

} // namespace ui::testing
