/*
 * Builds the shared state a UI test runs in, moves events and the fixed clock on by hand, and
 * turns the key window into text or an image that a test can compare. The constructor swaps the
 * shared state before it makes the window; the destructor destroys the window and drains the queue
 * before it puts that state back. Helpers that send input pump the queue afterwards, so the
 * outcome is there when they return. Except for setIdiom, the free functions reach the window
 * through the application, not the session. describeWindow walks the widget tree, and
 * describeWidget decides for each widget its line and whether the walk goes deeper.
 */
#include "Platform/UI/Testing/Session.h"

#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/FakeWebView.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/SearchBar.h"
#include "Platform/UI/views/Switch.h"
#include "Platform/UI/views/Toolbar.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ui::testing {

namespace {

// Not owned. The constructor sets it and the destructor clears it without keeping an earlier
// value, so sessions must follow one another and not nest.
Session *currentSession = nullptr;

// Made on first use, so registering works even from a static initialiser in another file. A
// session does not clear it: a describer stays for the rest of the process.
QList<std::pair<WindowDescriber, bool>> &describers()
{
    static QList<std::pair<WindowDescriber, bool>> list;
    return list;
}

// An enabled Add and a disabled Edit give [Add, Edit (disabled)]; no buttons give [].
QString itemList(const QList<QToolButton *> &buttons)
{
    QStringList names;
    for (const QToolButton *button : buttons)
        names.append(button->isEnabled() ? button->text() : button->text() + QStringLiteral(" (disabled)"));
    return QStringLiteral("[%1]").arg(names.join(QStringLiteral(", ")));
}

// A text on one line: line breaks and tabs as escapes.
QString oneLine(QString text)
{
    // The Unicode separators become the same escape as a line feed, so a break reads alike
    // whichever character the widget's text holds.
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QChar::ParagraphSeparator, QStringLiteral("\\n"))
        .replace(QChar::LineSeparator, QStringLiteral("\\n"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
}

// Quotes and backslashes already in the text stay as they are: the result is for comparing, not
// for parsing back.
QString quoted(const QString &text)
{
    return QStringLiteral("\"%1\"").arg(oneLine(text));
}

// hasFocus follows a focus proxy, so a widget that hands its focus to an inner one is marked too.
QString focusMark(const QWidget &widget)
{
    return widget.hasFocus() ? QStringLiteral(" (focus)") : QString();
}

QString switchState(const Switch &control)
{
    return control.isOn() ? QStringLiteral("on") : QStringLiteral("off");
}

// A row: its text and detail, or (a cell of its own labels) the texts of its labels in reading order; then the
// state of a switch in it.
QString describeCell(const TableViewCell &cell)
{
    QStringList texts;
    // isVisibleTo looks only at hiding between the label and the cell, so the result does not
    // depend on whether the window is shown.
    for (const QLabel *label : {cell.textLabel(), cell.detailTextLabel()}) {
        if (label && label->isVisibleTo(&cell) && !label->text().isEmpty())
            texts.append(quoted(label->text()));
    }
    // Only when neither standard label gave a text; the search below would otherwise name those
    // labels a second time.
    if (texts.isEmpty()) {
        QList<const QLabel *> labels;
        for (const QLabel *label : cell.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&cell) && !label->text().isEmpty())
                labels.append(label);
        }
        // Labels may sit in different parents, so their positions are mapped to the cell before
        // comparing. Labels at (90,4), (10,4) and (10,24) come out as the second, the first, then
        // the third.
        std::stable_sort(labels.begin(), labels.end(), [&cell](const QLabel *a, const QLabel *b) {
            const QPoint pa = a->mapTo(&cell, QPoint()), pb = b->mapTo(&cell, QPoint());
            return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
        });
        for (const QLabel *label : std::as_const(labels))
            texts.append(quoted(label->text()));
    }
    // A row without texts still gets a line, so the number of rows can be read from the
    // description.
    QString line = QStringLiteral("row ") + (texts.isEmpty() ? QStringLiteral("\"\"") : texts.join(QLatin1Char(' ')));
    if (const Switch *control = cell.findChild<Switch *>(); control && control->isVisibleTo(&cell))
        line += QStringLiteral(" switch ") + switchState(*control);
    if (cell.isSelected())
        line += QStringLiteral(" (selected)");
    return line;
}

// A line for the widget, and whether it says all its children show (bars, rows, fields), so they get none of their
// own.
std::pair<QString, bool> describeWidget(const QWidget &widget)
{
    // The order of the cases matters: the first match wins, so special kinds stand before the
    // general ones they may also be.
    if (const auto *bar = qobject_cast<const NavigationBar *>(&widget)) {
        QList<QToolButton *> buttons = bar->buttons();
        QString line = QStringLiteral("bar \"%1\"").arg(bar->title());
        // The back button counts only in first place, and is taken off the list so that it does
        // not show again among the items.
        if (!buttons.isEmpty() && buttons.first() == bar->backButton())
            line += QStringLiteral(" back \"%1\"").arg(buttons.takeFirst()->text());
        line += QStringLiteral(" items %1").arg(itemList(buttons));
        // A title view's or custom view's own buttons: a segmented control's segments, the chosen one marked.
        QStringList controls;
        for (const QAbstractButton *button : bar->findChildren<QAbstractButton *>()) {
            // The bar's own buttons are already in the items, so they are left out here.
            if (button->isVisibleTo(bar) && !bar->buttons().contains(button) && !button->text().isEmpty())
                controls.append(button->text() + (button->isChecked() ? QStringLiteral(" (selected)") : QString()));
        }
        if (!controls.isEmpty())
            line += QStringLiteral(" controls [%1]").arg(controls.join(QStringLiteral(", ")));
        return {line, true};
    }
    if (const auto *toolbar = qobject_cast<const Toolbar *>(&widget))
        return {QStringLiteral("toolbar %1").arg(itemList(toolbar->buttons())), true};
    // The line names the first child view that has a controller. The children are not covered, so
    // the presented screen's own widgets follow. Without such a child the later cases get their
    // turn.
    if (widget.objectName() == QLatin1String("presentation")) {
        for (const QObject *child : widget.children()) {
            if (const ViewController *controller = ViewController::forView(qobject_cast<const QWidget *>(child)))
                return {QStringLiteral("presentation %1 \"%2\"")
                            .arg(QString::fromLatin1(controller->metaObject()->className()), controller->title()),
                    false};
        }
    }
    // Asked after bars and presentations but before the kinds below, so a describer can replace
    // the line of a cell or button, not that of a bar. The earliest registered one with an answer
    // wins.
    for (const auto &[describer, covers] : describers()) {
        const QString line = describer(widget);
        if (!line.isEmpty())
            return {line, covers};
    }
    if (const auto *cell = qobject_cast<const TableViewCell *>(&widget))
        return {describeCell(*cell), true};
    if (const auto *search = qobject_cast<const SearchBar *>(&widget)) {
        QString line = QStringLiteral("search ") + quoted(search->text());
        if (search->text().isEmpty() && !search->placeholder().isEmpty())
            line += QStringLiteral(" placeholder ") + quoted(search->placeholder());
        if (search->cancelButton() && search->cancelButton()->isVisibleTo(&widget))
            line += QStringLiteral(" [%1]").arg(search->cancelButton()->text());
        // The inner text field is asked for the focus, not the bar around it.
        return {line + focusMark(*search->textField()), true};
    }
    if (const auto *field = qobject_cast<const QLineEdit *>(&widget)) {
        QString line = QStringLiteral("field ") + quoted(field->text());
        if (field->text().isEmpty() && !field->placeholderText().isEmpty())
            line += QStringLiteral(" placeholder ") + quoted(field->placeholderText());
        return {line + focusMark(widget), true};
    }
    // Before QTextEdit, so that a view that is both reads through its own text().
    if (const auto *view = dynamic_cast<const TextView *>(&widget))
        return {QStringLiteral("text ") + quoted(view->text()) + focusMark(widget), true};
    if (const auto *edit = qobject_cast<const QTextEdit *>(&widget))
        return {QStringLiteral("text ") + quoted(edit->toPlainText()) + focusMark(widget), true};
    if (const auto *control = qobject_cast<const Switch *>(&widget))
        return {QStringLiteral("switch %1 %2").arg(quoted(control->accessibleName()), switchState(*control)), true};
    // The title comes first, then the accessible name, as for icon buttons. With neither, the
    // empty line and true leave out the button and all it holds.
    if (const auto *button = qobject_cast<const QAbstractButton *>(&widget)) {
        const QString name = button->text().isEmpty() ? button->accessibleName() : button->text();
        if (name.isEmpty())
            return {QString(), true};
        return {QStringLiteral("button ") + quoted(name)
                + (button->isEnabled() ? QString() : QStringLiteral(" (disabled)")),
            true};
    }
    if (const auto *label = qobject_cast<const QLabel *>(&widget)) {
        if (label->text().isEmpty())
            return {QString(), true};
        // A title a table shows above or below a section sits on its viewport, outside the rows.
        const QWidget *parent = label->parentWidget();
        // Two levels up: the label's parent is the viewport and the viewport's parent is the
        // table.
        const bool onTable = parent && qobject_cast<const TableView *>(parent->parentWidget());
        return {(onTable ? QStringLiteral("section ") : QStringLiteral("label ")) + quoted(label->text()), true};
    }
    // A plain container adds no line, but the walk goes on into its children.
    return {QString(), false};
}

// Adds the widget's line before those of its children, depth first, so a container's line stands
// above what it holds.
void describeTree(const QWidget &widget, QStringList &lines)
{
    const auto [line, covers] = describeWidget(widget);
    if (!line.isEmpty())
        lines.append(line);
    if (covers)
        return;
    // In reading order, top to bottom and left to right, whatever order Qt keeps its children in.
    QList<const QWidget *> children;
    for (const QObject *child : widget.children()) {
        const auto *childWidget = qobject_cast<const QWidget *>(child);
        // isVisible needs every ancestor shown as well, so a window that is not shown yields no
        // lines for its children.
        if (childWidget && childWidget->isVisible())
            children.append(childWidget);
    }
    // Siblings share a parent, so their positions compare without mapping. The stable sort keeps
    // Qt's child order for widgets at the same place.
    std::stable_sort(children.begin(), children.end(),
        [](const QWidget *a, const QWidget *b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    for (const QWidget *child : std::as_const(children))
        describeTree(*child, lines);
}

} // namespace

Session::Session(platform::Device::InterfaceIdiom idiom)
{
    currentSession = this;
    Application::shared().resetForTesting();
    platform::Device::setInterfaceIdiom(idiom);
    // Changes apply at once and completions come on the next turn; a test that watches motion turns them on.
    m_animationsWereEnabled = Animations::isEnabled();
    Animations::setEnabled(false);
    // A fixed start in UTC, so what reads this clock does not vary with the moment of the run.
    platform::Clock::setNowForTesting(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    // The engine's library is never loaded in unit tests.
    FakeWebView::forgetInstances();
    platform::Pasteboard::general().clear();
    // Set before the window and any screens exist, so that the web views they create are fakes.
    WebView::setFactory([](QWidget *parent) { return new FakeWebView(parent); });
    m_window = std::make_unique<Window>(idiom);
    m_window->makeKeyAndVisible();
    pumpMainQueue();
}

Session::~Session()
{
    // Takes in the dialogs and popups a test left open, not just the session's window.
    for (QWidget *window : QApplication::topLevelWidgets())
        window->close();
    m_window.reset();
    // Deferred deletes and blocks left by the window run here, while the fixed clock and the fake
    // web views are still in place.
    pumpMainQueue();
    Application::shared().resetForTesting();
    // Always back to the tablet, whatever the idiom was before; only the animation setting is
    // remembered.
    platform::Device::setInterfaceIdiom(platform::Device::InterfaceIdiom::Tablet);
    Animations::setEnabled(m_animationsWereEnabled);
    platform::Clock::setNowForTesting(QDateTime());
    WebView::setFactory({});
    FakeWebView::forgetInstances();
    currentSession = nullptr;
}

// Null outside a session.
Session *Session::current()
{
    return currentSession;
}

void setIdiom(platform::Device::InterfaceIdiom idiom)
{
    platform::Device::setInterfaceIdiom(idiom);
    // Without a session only the device's idiom changes; there is no window to resize.
    if (currentSession)
        currentSession->window().applyIdiom(idiom);
}

void pumpMainQueue()
{
    // Blocks may post more blocks; a bounded number of rounds keeps a busy loop from hanging the test.
    for (int round = 0; round < 50; ++round) {
        // processEvents leaves out deferred deletes posted at the current loop level, so they are
        // sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // The dispatcher is called directly because its processEvents tells whether anything was
        // handled. A round that finds nothing more ends the loop.
        if (!QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents))
            break;
    }
}

void advanceClock(double seconds)
{
    // Small steps, so what falls due fires in order with the queue pumped between.
    const qint64 total = qint64(std::llround(seconds * 1000.0));
    const qint64 step = 10;
    for (qint64 done = 0; done < total; done += step) {
        // The last step may be shorter: 0.025 seconds is 25 ms and runs as 10, 10 and 5. For zero
        // or negative seconds the loop is skipped and only the pump below runs.
        platform::Clock::advanceForTesting(std::min(step, total - done));
        pumpMainQueue();
    }
    pumpMainQueue();
}

ViewController *topScreen()
{
    const Window *window = Application::shared().keyWindow();
    return window ? window->topScreen() : nullptr;
}

// Null when there is no first responder, and also when the responder is not a QObject.
QObject *firstResponder()
{
    return dynamic_cast<QObject *>(Application::shared().firstResponder());
}

// The pointers are borrowed: the shared pointers elsewhere keep the controllers alive, so do not
// hold the list past a pop.
QList<ViewController *> navigationStack(const NavigationController &navigation)
{
    QList<ViewController *> stack;
    for (const std::shared_ptr<ViewController> &controller : navigation.viewControllers())
        stack.append(controller.get());
    return stack;
}

// Empty when there is no key window or it has no root.
QList<ViewController *> presentedStack()
{
    QList<ViewController *> stack;
    const Window *window = Application::shared().keyWindow();
    for (ViewController *controller = window ? window->rootViewController() : nullptr; controller;
         controller = controller->presentedViewController())
        stack.append(controller);
    return stack;
}

bool tapBarButton(const QString &titleOrSystemItem)
{
    // Climbs from the top screen through its parents, so the innermost navigation controller's
    // bars are searched first, the navigation bar before the toolbar.
    for (ViewController *controller = topScreen(); controller; controller = controller->parentViewController()) {
        auto *navigation = dynamic_cast<NavigationController *>(controller);
        if (!navigation)
            continue;
        QList<QToolButton *> buttons = navigation->navigationBar()->buttons();
        buttons += navigation->toolbar()->buttons();
        for (QToolButton *button : std::as_const(buttons)) {
            const bool named
                = button->text() == titleOrSystemItem || button->property("systemItem").toString() == titleOrSystemItem;
            if (!named || !button->isVisible())
                continue;
            // A visible but disabled match ends the search; a button of the same name further out
            // is not tried.
            if (!button->isEnabled())
                return false;
            QTest::mouseClick(button, Qt::LeftButton);
            pumpMainQueue();
            return true;
        }
    }
    return false;
}

bool pressKeyCommand(const QString &input, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = Application::shared().keyWindow();
    if (!target || input.isEmpty())
        return false;
    // The key event itself does not tell whether a command ran, so the application's count is
    // compared before and after.
    const quint64 before = Application::shared().performedKeyCommands();
    Qt::Key key = Qt::Key_unknown;
    if (input == KeyCommand::kInputEscape)
        key = Qt::Key_Escape;
    else if (input == KeyCommand::kInputUpArrow)
        key = Qt::Key_Up;
    else if (input == KeyCommand::kInputDownArrow)
        key = Qt::Key_Down;
    else if (input == KeyCommand::kInputLeftArrow)
        key = Qt::Key_Left;
    else if (input == KeyCommand::kInputRightArrow)
        key = Qt::Key_Right;
    else if (input == QLatin1String("\r"))
        key = Qt::Key_Return;
    // For other input only the first character is typed: "n" with Ctrl sends Ctrl+N.
    if (key != Qt::Key_unknown)
        QTest::keyClick(target, key, modifiers);
    else
        QTest::keyClick(target, input.at(0).toLatin1(), modifiers);
    pumpMainQueue();
    // Read after the pump, so a command performed on a later turn counts too.
    return Application::shared().performedKeyCommands() != before;
}

void sendLifeCycle(Application::LifeCycleEvent event)
{
    Application::shared().handleLifeCycleEvent(event);
    pumpMainQueue();
}

QString describeWindow()
{
    const Window *window = Application::shared().keyWindow();
    if (!window)
        return QStringLiteral("no window\n");
    QStringList lines {
        QStringLiteral("window %1x%2 \"%3\"").arg(window->width()).arg(window->height()).arg(window->windowTitle())};
    // The walk starts at the window itself, so registered describers are asked about it as well.
    // One that answers for it and covers its children leaves nothing below.
    describeTree(*window, lines);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void addWindowDescriber(WindowDescriber describer, bool coversChildren)
{
    describers().append({std::move(describer), coversChildren});
}

// A null image when there is no key window, which makes saveScreenshot answer false if a folder is
// set.
QImage snapshot()
{
    Window *window = Application::shared().keyWindow();
    return window ? window->grab().toImage() : QImage();
}

bool saveScreenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
    // Not asking for screenshots counts as success, so tests can check the result unconditionally.
    if (folder.isEmpty())
        return true;
    QDir().mkpath(folder);
    return snapshot().save(folder + QLatin1Char('/') + name);
}

} // namespace ui::testing
