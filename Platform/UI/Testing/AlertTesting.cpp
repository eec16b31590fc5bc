/*
 * Finds, describes and operates the alerts, action sheets and popovers on screen for UI tests. The
 * alert functions start from topAlert(), and those that click or type send events to the widgets
 * and pump the main queue before they return or read the result. Two describers, registered during
 * static initialisation, turn an alert's or popover's widget into a line of text. Snapshots are
 * put together from separate grabs of the window and its dialogs.
 */
#include "Platform/UI/Testing/AlertTesting.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextField.h"

#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QTest>

namespace ui::testing {

namespace {

AlertController *topAlert()
{
    const QList<AlertController *> alerts = AlertController::presentedAlerts();
    return alerts.isEmpty() ? nullptr : alerts.last();
}

// An alert's line names its title, message, buttons and the texts of its fields, so it covers what it holds.
QString describeAlert(const QWidget &widget)
{
    for (AlertController *alert : AlertController::presentedAlerts()) {
        // The view is looked at only when it is already loaded, and an alert matches when its view
        // sits directly inside the described widget.
        if (!alert->isViewLoaded() || alert->view()->parentWidget() != &widget)
            continue;
        // Hidden buttons are listed too, unlike in topAlertButtons().
        QStringList buttons;
        for (const QPushButton *button : alert->buttons())
            buttons.append(button->text());
        // A title "Delete?", message "Sure?" and buttons Yes and No give: alert "Delete?" "Sure?"
        // buttons [Yes, No]. All four values go into one arg() call, so a "%1" inside a title or
        // message stays as it is.
        QString line
            = QStringLiteral("%1 \"%2\" \"%3\" buttons [%4]")
                  .arg(alert->preferredStyle() == AlertController::Style::Alert ? QStringLiteral("alert")
                                                                                : QStringLiteral("action sheet"),
                      alert->title(), alert->message(), buttons.join(QStringLiteral(", ")));
        QStringList fields;
        for (const TextField *field : alert->textFields())
            fields.append(QStringLiteral("\"%1\"").arg(field->text())
                + (field->hasFocus() ? QStringLiteral(" (focus)") : QString()));
        if (!fields.isEmpty())
            line += QStringLiteral(" fields [%1]").arg(fields.join(QStringLiteral(", ")));
        return line;
    }
    return QString();
}

QString describePopover(const QWidget &widget)
{
    if (const auto *popover = qobject_cast<const PopoverView *>(&widget)) {
        const ViewController *content = ViewController::forView(popover->content());
        // An alert hosted in a popover gets no line here, since describeAlert() is the one that
        // describes alerts.
        if (content && !qobject_cast<const AlertController *>(content))
            return QStringLiteral("popover %1 \"%2\"")
                .arg(QString::fromLatin1(content->metaObject()->className()), content->title());
    }
    return QString();
}

// The variable exists so that its initialiser runs at startup and registers both describers
// without any call from a test.
const bool describerAdded = [] {
    addWindowDescriber(describeAlert, true);
    addWindowDescriber(describePopover);
    return true;
}();

} // namespace

QString topAlertTitle()
{
    const AlertController *alert = topAlert();
    return alert ? alert->title() : QString();
}

QStringList topAlertButtons()
{
    QStringList titles;
    if (const AlertController *alert = topAlert()) {
        for (const QPushButton *button : alert->buttons()) {
            if (button->isVisible())
                titles.append(button->text());
        }
    }
    return titles;
}

bool answerAlert(const QString &buttonTitle, const QStringList &fieldTexts)
{
    AlertController *alert = topAlert();
    // Surplus texts are refused before anything is typed. Fewer texts are fine: two texts for
    // three fields fill fields 0 and 1 and leave field 2 alone.
    if (!alert || fieldTexts.size() > alert->textFields().size())
        return false;
    for (int i = 0; i < fieldTexts.size(); ++i)
        typeIntoAlertField(i, fieldTexts.at(i));
    // Buttons are checked after the typing, so one that the typed text enabled can be clicked.
    // When none matches, the texts already typed stay in the fields.
    for (QPushButton *button : alert->buttons()) {
        if (button->text() == buttonTitle && button->isVisible() && button->isEnabled()) {
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            pumpMainQueue();
            return true;
        }
    }
    return false;
}

bool typeIntoAlertField(int index, const QString &text)
{
    AlertController *alert = topAlert();
    // Without an alert the list is empty, so the range check below covers that case too.
    const QList<TextField *> fields = alert ? alert->textFields() : QList<TextField *>();
    if (index < 0 || index >= fields.size())
        return false;
    TextField *field = fields.at(index);
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    // An offscreen dialog may not pass the click's focus on.
    if (!field->hasFocus())
        field->setFocus(Qt::MouseFocusReason);
    // The key helpers name no target widget, so the field needs the focus before any key is sent.
    // With all its text selected, the first key replaces the old content, and a single Backspace
    // empties it.
    pumpMainQueue();
    field->selectAll();
    if (text.isEmpty())
        pressKey(Qt::Key_Backspace);
    else
        typeText(text);
    return true;
}

bool tapOutsidePopover()
{
    const Window *window = Application::shared().keyWindow();
    if (!window)
        return false;
    // The topmost panel in the overlay layer.
    PopoverView *top = nullptr;
    // Qt keeps child widgets in stacking order, so the last visible match is the one on top.
    for (QObject *child : window->overlayLayer()->children()) {
        if (auto *popover = qobject_cast<PopoverView *>(child); popover && popover->isVisible())
            top = popover;
    }
    if (!top)
        return false;
    // Widening the panel by the arrow's length on each side keeps a click on the arrow from
    // passing as one outside.
    const QRect panel = top->panelRect().adjusted(
        -PopoverView::kArrowLength, -PopoverView::kArrowLength, PopoverView::kArrowLength, PopoverView::kArrowLength);
    // The candidates lie just inside the four corners: a backdrop 100 by 80 gives (4, 4), (95,
    // 75), (4, 75) and (95, 4). If the widened panel covers all of them, nothing is clicked and
    // the result is false.
    const QPoint candidates[] = {QPoint(4, 4), QPoint(top->width() - 5, top->height() - 5),
        QPoint(4, top->height() - 5), QPoint(top->width() - 5, 4)};
    for (const QPoint &point : candidates) {
        if (!panel.contains(point)) {
            QTest::mouseClick(top, Qt::LeftButton, {}, point);
            pumpMainQueue();
            return true;
        }
    }
    return false;
}

QImage snapshotWithAlerts()
{
    Window *window = Application::shared().keyWindow();
    if (!window)
        return QImage();
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    // Dialogs are drawn in child order, so a later one covers an earlier one where they overlap.
    for (QDialog *dialog : window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        if (!dialog->isVisible())
            continue;
        // The desktop dims nothing for a window-modal dialog; a frame marks its edge.
        const QImage shot = dialog->grab().toImage();
        // A third of the spare height goes above the dialog: one of 300 by 200 on an image of 900
        // by 800 lands at (300, 200).
        const QPoint at((image.width() - shot.width()) / 2, (image.height() - shot.height()) / 3);
        painter.drawImage(at, shot);
        painter.setPen(QColor(0, 0, 0, 90));
        // drawRect with a one-pixel pen reaches one pixel past the rectangle's size, hence the
        // shrinking by one to stay on the dialog's own edge.
        painter.drawRect(QRect(at, shot.size()).adjusted(0, 0, -1, -1));
    }
    return image;
}

bool saveScreenshotWithAlerts(const QString &name)
{
    const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return true;
    QDir().mkpath(folder);
    // Without a key window the snapshot is a null image, which cannot be saved, so the result is
    // false then as well.
    return snapshotWithAlerts().save(folder + QLatin1Char('/') + name);
}

} // namespace ui::testing
