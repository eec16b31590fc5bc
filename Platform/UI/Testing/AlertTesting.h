#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace ui::testing {

// The top alert or action sheet presented now (the last one presented): its title, and its buttons' titles in the
// order shown. Empty when none shows.
QString topAlertTitle();
QStringList topAlertButtons();
// Clicks, with real mouse events, the top alert's or action sheet's button titled `buttonTitle` and pumps the main
// queue; false when no such button shows. Before that, the alert's fields get `fieldTexts`, first field first, as
// typeIntoAlertField types them; false, with nothing clicked, when there are more texts than fields.
bool answerAlert(const QString &buttonTitle, const QStringList &fieldTexts = {});
// Clicks into the top alert's text field `index`, selects its text and types `text` over it with real key events
// (an empty text deletes it); false when there is no such field.
bool typeIntoAlertField(int index, const QString &text);
// Clicks the backdrop of the top popover (a PopoverController's, a popover presentation's or a tablet action
// sheet's) beside its panel and pumps; false when no popover shows.
bool tapOutsidePopover();
// The session window as drawn now with the open alert dialogs drawn centred over it, as a desktop places them.
QImage snapshotWithAlerts();
// Into QS_SCREENSHOT_DIR as `name` when that is set, as saveScreenshot does; false only when writing failed.
bool saveScreenshotWithAlerts(const QString &name);

} // namespace ui::testing
