/*
 * Carries out parsed steps on the application that runs in this same process, through the helpers
 * of ui::testing. runAll waits for the library, then passes the steps one by one to run, which
 * looks the verb up in a table of actions. An action answers with an empty string when it worked
 * and with the reason when it did not, and runAll weighs that against the step's "!" mark. Waiting
 * is done by pumping the main queue and running short event loops, so the application keeps
 * working meanwhile. separateFromDesktop changes the process environment and so has to come before
 * anything reads those variables.
 */
#include "tests/tools/qstouch_drive/StepRunner.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/Testing/WindowLookup.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Window.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QKeySequence>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace qsdrive {

namespace {

// Long enough for a load or a save under the sanitizers on a busy machine.
constexpr double kDefaultWaitSeconds = 20;
// For the load before the first step, which has six times the default wait of a single step.
constexpr double kLibraryWaitSeconds = 120;
constexpr double kBackgroundWaitSeconds = 60;

QString quoted(const QString &text)
{
    return QStringLiteral("\"%1\"").arg(text);
}

// Runs the event loop for a while, so timers, sockets and other threads' results come in.
void runLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The mode is set in a second call because mkpath leaves it to the umask and does not change a
// folder that already exists. 0700 gives access to the owner alone.
bool makePrivateFolder(const QString &path)
{
    return QDir().mkpath(path) && chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// Typed text: "\n" and "\t" as Return and Tab.
QString typedText(QString text)
{
    return text.replace(QStringLiteral("\\n"), QStringLiteral("\n"))
        .replace(QStringLiteral("\\t"), QStringLiteral("\t"));
}

// A missing argument means the default wait; no value means that the argument is not a number or
// is negative. index differs by verb: "wait" has its seconds first, "wait-for" and "wait-gone"
// after the text.
std::optional<double> seconds(const QStringList &arguments, int index)
{
    if (arguments.size() <= index)
        return kDefaultWaitSeconds;
    bool ok = false;
    const double value = arguments.at(index).toDouble(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// Sends one key press and, like run, returns an empty string on success or the reason for failing.
QString pressKeys(const QString &name)
{
    const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
    // Exactly one chord is accepted: "Ctrl+K" has a count of 1, while "Ctrl+K, Ctrl+C" has 2 and
    // is refused.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return QStringLiteral("no key is called %1").arg(quoted(name));
    const Qt::Key key = sequence[0].key();
    const Qt::KeyboardModifiers modifiers = sequence[0].keyboardModifiers();
    // The key goes to the widget with the focus. When there is none, the key window gets it, so
    // key commands can be tried without a focused field.
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = ui::Application::shared().keyWindow();
    if (!target)
        return QStringLiteral("no window takes keys");
    // Letters go as the characters they type, as a keyboard sends them (key commands match on those).
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        QTest::keyClick(target, char('a' + (key - Qt::Key_A)), modifiers);
    else
        QTest::keyClick(target, key, modifiers);
    // Lets work that the key press has queued run before the step is judged.
    ui::testing::pumpMainQueue();
    return {};
}

// The reason given when an "answer" step fails: it lists the title and buttons that do show, so a
// wrong button name can be seen from the report. An alert may lack a title, hence both are tested.
QString alertSummary()
{
    const QString title = ui::testing::topAlertTitle();
    const QStringList buttons = ui::testing::topAlertButtons();
    if (title.isEmpty() && buttons.isEmpty())
        return QStringLiteral("no alert or sheet shows");
    return QStringLiteral("the alert %1 shows [%2]").arg(quoted(title), buttons.join(QStringLiteral(", ")));
}

} // namespace

StepRunner::StepRunner(const QString &home)
    : m_home(home)
{ }

StepRunner::~StepRunner() = default;

QString StepRunner::runtimeFolder(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("drive/runtime"));
}

QString StepRunner::dataFolder(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("drive/data"));
}

// Makes the folders first and sets the variables only when all of them exist; an empty result
// means success. Code that has read the variables earlier keeps the old values.
QString StepRunner::separateFromDesktop(const QString &home)
{
    // "drive" comes first on purpose: mkpath would create it as a parent of the other two, but
    // without the private mode.
    for (const QString &folder :
        {QDir(home).filePath(QStringLiteral("drive")), runtimeFolder(home), dataFolder(home)}) {
        if (!makePrivateFolder(folder))
            return QStringLiteral("cannot make the private folder %1").arg(folder);
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder(home)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder(home)));
    return {};
}

QString StepRunner::settingsFolder() const
{
    return QDir(m_home).filePath(
        QStringLiteral("Groups/") + kVLQSDefaultAppGroupID + QLatin1Char('/') + kVLQSSettingsFolderName);
}

// Polls until done() holds, returning false when time is up or the application has ended. done()
// is asked before the clock, so it is tried at least once even with 0 seconds, and a condition met
// in the last turn still counts.
bool StepRunner::waitUntil(const std::function<bool()> &done, double seconds)
{
    // The deadline takes milliseconds: 2.5 seconds become 2500.
    const QDeadlineTimer deadline(qint64(seconds * 1000));
    for (;;) {
        ui::testing::pumpMainQueue();
        if (done())
            return true;
        if (deadline.hasExpired() || ui::Application::shared().isTerminated())
            return false;
        // The pause between two tries. It runs an event loop instead of sleeping, as the awaited
        // change may itself need events.
        runLoopFor(20);
    }
}

bool StepRunner::waitForLibrary(double seconds)
{
    return waitUntil([] { return VLQSSnippetsController::snippetsController()->haveSettingsLoaded(); }, seconds);
}

// The flag lets runAll end normally after this step. Without it the next step would be reported as
// failed because the application has ended.
void StepRunner::quit()
{
    m_quit = true;
    ui::Application::shared().handleLifeCycleEvent(ui::Application::LifeCycleEvent::Quit);
}

// Returns an empty string when the step did what it says, else the reason. The step's mustFail
// mark is left to runAll. The actions read args.at(1) without a check and count on StepFile having
// verified the number of arguments.
QString StepRunner::run(const Step &step)
{
    using namespace ui::testing;
    const QStringList &args = step.arguments;
    // value() gives an empty string for verbs without arguments, where at(0) would be out of
    // range.
    const QString first = args.value(0);
    const auto nothingTitled
        = [&first](const QString &what) { return QStringLiteral("no %1 %2 shows").arg(what, quoted(first)); };
    // Results that the previous step left in the queue are taken in first, so this step acts on
    // the window as it is by then.
    pumpMainQueue();
    // Until the text shows (or is gone), at most the step's seconds.
    const auto waitForText = [&](bool shows) {
        const std::optional<double> limit = seconds(args, 1);
        if (!limit)
            return QStringLiteral("%1 are no seconds").arg(quoted(args.at(1)));
        // One test serves both verbs: "wait-for" waits until the text is in the window's
        // description, "wait-gone" until it is not.
        if (waitUntil([&] { return describeWindow().contains(first) == shows; }, *limit))
            return QString();
        return QString::fromLatin1(shows ? "%1 did not show within %2 s" : "%1 still shows after %2 s")
            .arg(quoted(first))
            .arg(*limit);
    };

    using Action = std::function<QString()>;
    // Built anew on each call and not static, because the actions capture this call's locals by
    // reference.
    const QHash<QString, Action> actions {
        {QStringLiteral("tap-row"),
            [&] { return tapRowShowing(first) ? QString() : nothingTitled(QStringLiteral("row")); }},
        {QStringLiteral("tap-accessory"),
            [&] {
                return tapAccessoryShowing(first) ? QString()
                                                  : nothingTitled(QStringLiteral("row with a detail button"));
            }},
        {QStringLiteral("swipe-delete"),
            [&] { return swipeToDeleteShowing(first) ? QString() : nothingTitled(QStringLiteral("deletable row")); }},
        {QStringLiteral("move-row"),
            [&] {
                // Only text that is no number is caught here. Whether the position exists is for
                // moveRowShowing to decide.
                bool ok = false;
                const int position = args.at(1).toInt(&ok);
                if (!ok)
                    return QStringLiteral("%1 is no position").arg(quoted(args.at(1)));
                return moveRowShowing(first, position)
                    ? QString()
                    : QStringLiteral(
                        "the row %1 cannot move to %2 (not showing, not in edit mode, or no such position)")
                          .arg(quoted(first))
                          .arg(position);
            }},
        {QStringLiteral("tap-bar"),
            [&] { return tapBarItem(first) ? QString() : nothingTitled(QStringLiteral("enabled bar item")); }},
        {QStringLiteral("tap-button"),
            [&] { return tapButtonShowing(first) ? QString() : nothingTitled(QStringLiteral("enabled button")); }},
        {QStringLiteral("back"),
            [&] { return tapBarItem(QStringLiteral("back")) ? QString() : QStringLiteral("no back button shows"); }},
        {QStringLiteral("answer"), [&] { return answerAlert(first, args.mid(1)) ? QString() : alertSummary(); }},
        {QStringLiteral("focus"),
            [&] { return focusField(first) ? QString() : nothingTitled(QStringLiteral("field or text view")); }},
        {QStringLiteral("type"),
            [&] {
                // Typing needs a focused widget, so a "focus" step or a tap usually comes first.
                // The test turns a forgotten one into a clear failure.
                if (!QApplication::focusWidget())
                    return QStringLiteral("nothing has the focus");
                typeText(typedText(first));
                return QString();
            }},
        {QStringLiteral("key"), [&] { return pressKeys(first); }},
        {QStringLiteral("menu"),
            [&] { return chooseMenuItem(first) ? QString() : nothingTitled(QStringLiteral("menu item")); }},
        {QStringLiteral("search"),
            [&] { return searchFor(first) ? QString() : QStringLiteral("no search bar shows"); }},
        {QStringLiteral("search-cancel"),
            [&] { return cancelSearch() ? QString() : QStringLiteral("no search bar with a Cancel button shows"); }},
        {QStringLiteral("switch"),
            [&] {
                // Checked by hand, since any word other than "on" would otherwise count as "off".
                const QString state = args.at(1);
                if (state != QLatin1String("on") && state != QLatin1String("off"))
                    return QStringLiteral("a switch is on or off, not %1").arg(quoted(state));
                return setSwitchShowing(first, state == QLatin1String("on")) ? QString()
                                                                             : nothingTitled(QStringLiteral("switch"));
            }},
        {QStringLiteral("clipboard"),
            [&] {
                // As another program copies: a change of the desktop clipboard the application did not make.
                QGuiApplication::clipboard()->setText(first);
                // Gives the application its turn to notice the change before the next step.
                pumpMainQueue();
                return QString();
            }},
        {QStringLiteral("expect"),
            [&] {
                // Looks once and does not wait; text that comes in later needs "wait-for". Any
                // part of the window's description matches, so "Sign" is found in "Signature" too.
                return describeWindow().contains(first) ? QString()
                                                        : QStringLiteral("%1 does not show").arg(quoted(first));
            }},
        {QStringLiteral("expect-not"),
            [&] {
                return describeWindow().contains(first) ? QStringLiteral("%1 shows").arg(quoted(first)) : QString();
            }},
        {QStringLiteral("wait-for"), [&] { return waitForText(true); }},
        {QStringLiteral("wait-gone"), [&] { return waitForText(false); }},
        {QStringLiteral("wait"),
            [&] {
                const std::optional<double> limit = seconds(args, 0);
                if (!limit)
                    return QStringLiteral("%1 are no seconds").arg(quoted(first));
                // The condition never holds, so the full time passes while events are still
                // handled. Only the end of the application cuts it short, and the result is
                // ignored because waiting itself cannot fail.
                waitUntil([] { return false; }, *limit);
                return QString();
            }},
        {QStringLiteral("background"),
            [&] {
                // The step is done only when no background task is left, so steps after it can
                // count on work started by minimizing having ended.
                sendLifeCycle(ui::Application::LifeCycleEvent::Minimized);
                return waitUntil(
                           [] { return platform::BackgroundTasks::runningTaskCount() == 0; }, kBackgroundWaitSeconds)
                    ? QString()
                    : QStringLiteral("background work still ran after %1 s").arg(kBackgroundWaitSeconds);
            }},
        {QStringLiteral("foreground"),
            [&] {
                sendLifeCycle(ui::Application::LifeCycleEvent::Restored);
                return QString();
            }},
        {QStringLiteral("network"),
            [&] {
                // The word is checked before the monitor, so a mistyped one is named as such even
                // in a build without a monitor.
                if (first != QLatin1String("wifi") && first != QLatin1String("other") && first != QLatin1String("none"))
                    return QStringLiteral("the network is wifi, other or none, not %1").arg(quoted(first));
                if (!m_network)
                    return QStringLiteral("not available: this build has no network monitor to set");
                // The reason comes from the callback and is passed on as the step's own; an empty
                // one means success.
                const QString why = m_network(first);
                pumpMainQueue();
                return why;
            }},
        {QStringLiteral("saves"),
            [&] {
                if (first != QLatin1String("fail") && first != QLatin1String("work"))
                    return QStringLiteral("saves fail or work, not %1").arg(quoted(first));
                // "work" makes the settings folder writable and "fail" makes it not so. The step
                // does not undo this at its end, so a later "saves work" is needed to let saves
                // through again.
                m_fileSystem.setWritable(settingsFolder(), first == QLatin1String("work"));
                pumpMainQueue();
                return QString();
            }},
        {QStringLiteral("shot"),
            [&] {
                // The ending is added here: "shot home" writes home.png.
                return saveScreenshotWithAlerts(first + QStringLiteral(".png"))
                    ? QString()
                    : QStringLiteral("%1.png could not be written").arg(first);
            }},
        {QStringLiteral("quit"),
            [&] {
                quit();
                return QString();
            }},
        {QStringLiteral("kill"),
            [] {
                // At once, as a killed process ends: no exit work, nothing saved on the way out.
                std::fflush(stdout);
                // Flushed by hand because _Exit may leave buffered output unwritten, and the lines
                // printed so far would be lost.
                std::fflush(stderr);
                std::_Exit(0);
                // Never reached, but it gives the lambda the QString result that Action requires.
                return QString();
            }},
    };
    const auto action = actions.constFind(step.verb);
    // Steps from StepFile have known verbs, so this catches a verb that was added to its table but
    // has no action here.
    if (action == actions.constEnd())
        return QStringLiteral("no step is called %1").arg(quoted(step.verb));
    return (*action)();
}

// Stops at the first step that goes wrong and returns it with the reason; no value means that the
// run went well.
std::optional<StepRunner::Failure> StepRunner::runAll(const QList<Step> &steps)
{
    if (!waitForLibrary(kLibraryWaitSeconds)) {
        Step start;
        start.text = QStringLiteral("(start)");
        return Failure {start, QStringLiteral("the library did not load within %1 s").arg(kLibraryWaitSeconds)};
    }
    for (const Step &step : steps) {
        // An earlier step can have ended the application without "quit". Asking before each step
        // blames the first one that could no longer run.
        if (ui::Application::shared().isTerminated())
            return Failure {step, QStringLiteral("the application has ended")};
        const QString why = run(step);
        // With "!" the sense is reversed: an empty reason is the failure, and any reason at all,
        // whatever it says, lets the run go on.
        if (step.mustFail && why.isEmpty())
            return Failure {step, QStringLiteral("the step did what it says, but must fail")};
        if (!step.mustFail && !why.isEmpty())
            return Failure {step, why};
        // Steps after a "quit" are not run and do not count as failures.
        if (m_quit)
            break;
    }
    return std::nullopt;
}

// Describes the window as it is at the time of this call, so call it right after the failure,
// before anything else changes the window.
QString StepRunner::report(const QString &fileName, const Failure &failure)
{
    // The last three values go in with a single arg() call, which replaces them in one pass. A
    // "%1" in a step or on the screen is then printed as it is.
    return QStringLiteral("%1:%2: %3\n  %4\nwindow:\n%5")
        .arg(fileName)
        .arg(failure.step.line)
        .arg(failure.step.text, failure.why, ui::testing::describeWindow());
}

} // namespace qsdrive
