/*
 * Builds a table form whose rows stand for fixed field numbers, so leaving out the address row
 * shifts the rows but not the numbers. The table asks this object for cells, the cells' text
 * fields report Return to it, and typed text is read straight from the cells, with no copy kept
 * here. A subclass supplies login() and can use the helpers below to show progress, report a
 * failure and store the values. The object must be owned by a shared_ptr before its view is
 * loaded, because loadView() calls shared_from_this().
 */
#include "Submodules/VeltoFileKit/Classes/UI/VFKLoginFormViewController.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQAlertView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQEditableCell.h"

namespace {

const QString kCellIdentifier = QStringLiteral("EditableCell");
// Dynamic property that carries the field number on a text field: configureCell() writes it and
// shouldReturn() reads it.
const char *const kRowProperty = "vfkRow";

} // namespace

VFKLoginFormViewController::VFKLoginFormViewController(Texts texts)
    : m_texts(std::move(texts))
{ }

VFKLoginFormViewController::~VFKLoginFormViewController() = default;

ui::TableView *VFKLoginFormViewController::tableView()
{
    // The cast is unchecked and relies on loadView() having installed a ui::TableView as the view.
    return static_cast<ui::TableView *>(view());
}

void VFKLoginFormViewController::loadView()
{
    auto *table = new ui::TableView(ui::TableView::Style::Grouped);
    setView(table);
    table->setDataSource(
        std::weak_ptr<ui::TableDataSource>(std::static_pointer_cast<VFKLoginFormViewController>(shared_from_this())));
}

void VFKLoginFormViewController::viewDidLoad()
{
    setTitle(VFKLocalizedString(m_texts.titleKey, m_texts.title));
    ui::BarButtonItem cancelItem(ui::BarButtonItem::SystemItem::Cancel);
    const std::weak_ptr<VFKLoginFormViewController> weakSelf
        = std::static_pointer_cast<VFKLoginFormViewController>(shared_from_this());
    // A strong capture would let the screen's own button keep the screen alive, so the pointer is
    // weak and locked at the tap.
    cancelItem.setOnTap([weakSelf](const ui::BarButtonItem &) {
        if (const auto self = weakSelf.lock())
            self->cancel();
    });
    navigationItem().setLeftBarButtonItems({cancelItem});
}

void VFKLoginFormViewController::cancel()
{
    dismiss(true);
}

int VFKLoginFormViewController::numberOfRows(ui::TableView &, int)
{
    // 3 - 0 = 3 rows with the address, 3 - 1 = 2 without it.
    return 3 - firstField();
}

// Maps a field number to its row: without the address row, field 2 is row 2 - 1 = 1. The result is
// null for field 0 in such a form, and when the table has no editable cell for the row, so callers
// must check it.
WQEditableCell *VFKLoginFormViewController::cellForField(int field)
{
    if (field < firstField())
        return nullptr;
    return dynamic_cast<WQEditableCell *>(tableView()->cellForRow(ui::IndexPath {0, field - firstField()}));
}

ui::TableViewCell *VFKLoginFormViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    // The unchecked cast holds as long as kCellIdentifier is used for WQEditableCell alone.
    auto *cell = static_cast<WQEditableCell *>(table.dequeueReusableCell(kCellIdentifier));
    if (!cell) {
        cell = new WQEditableCell(ui::TableViewCell::Style::Default, kCellIdentifier,
            std::weak_ptr<ui::TextFieldDelegate>(
                std::static_pointer_cast<VFKLoginFormViewController>(shared_from_this())));
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    }
    // Reused cells are configured again too, since they may have shown another field. Without the
    // address row, row 0 becomes field 1.
    configureCell(*cell, path.row + firstField());
    return cell;
}

void VFKLoginFormViewController::configureCell(ui::TableViewCell &tableCell, int fieldIndex)
{
    auto &cell = static_cast<WQEditableCell &>(tableCell);
    ui::TextField *field = cell.textField();
    field->setProperty(kRowProperty, fieldIndex);
    // Set both ways, so a cell reused from the password row stops hiding its text.
    field->setSecureTextEntry(fieldIndex == 2);
    switch (fieldIndex) {
    case 0:
        cell.setLabelTextAndPlaceholderText(
            VFKLocalizedString(m_texts.addressLabelKey, QStringLiteral("Server Address")),
            VFKLocalizedString(m_texts.addressPlaceholderKey, m_texts.addressPlaceholder));
        break;
    case 1:
        cell.setLabelTextAndPlaceholderText(
            VFKLocalizedString(QStringLiteral("VFKUserName"), QStringLiteral("User Name")),
            VFKLocalizedString(QStringLiteral("VFKRequired"), QStringLiteral("Required")));
        break;
    default:
        cell.setLabelTextAndPlaceholderText(
            VFKLocalizedString(QStringLiteral("VFKPassword"), QStringLiteral("Password")),
            VFKLocalizedString(QStringLiteral("VFKRequired"), QStringLiteral("Required")));
        break;
    }
}

// The argument is a field number, not a table row. A field without a cell gives a null string,
// which isEmpty() reports just like an empty field.
QString VFKLoginFormViewController::cellStringForRow(int row)
{
    WQEditableCell *cell = cellForField(row);
    return cell ? cell->textField()->text() : QString();
}

void VFKLoginFormViewController::focusPasswordField()
{
    if (WQEditableCell *cell = cellForField(2))
        cell->textField()->becomeFirstResponder();
}

bool VFKLoginFormViewController::shouldReturn(ui::TextField &field)
{
    // A text field without the property would read as 0 and be handled as the address field.
    const int fieldIndex = field.property(kRowProperty).toInt();
    if (fieldIndex < 2) {
        if (WQEditableCell *cell = cellForField(fieldIndex + 1))
            cell->textField()->becomeFirstResponder();
    } else {
        login();
        field.resignFirstResponder();
    }
    return true;
}

// m_progressHUD is a QPointer, so hiding after the overlay has been deleted does nothing. It
// tracks the latest overlay only, so hide one before showing the next.
void VFKLoginFormViewController::showAuthOverlay(bool show)
{
    if (!show) {
        if (m_progressHUD)
            m_progressHUD->hide(true);
        return;
    }
    auto *overlay = new ui::ProgressOverlay(*tableView());
    overlay->setMinShowTime(1.0);
    overlay->setMode(ui::ProgressOverlay::Mode::Indeterminate);
    overlay->setLabel(VFKLocalizedString(m_texts.signingInKey, m_texts.signingIn));
    m_progressHUD = overlay;
    overlay->show(true);
}

void VFKLoginFormViewController::showAlert(const QString &titleKey, const QString &title, const QString &message)
{
    UIAlertViewQuick(VFKLocalizedString(titleKey, title), message, VFKLocalizedString(QStringLiteral("OK")));
}

bool VFKLoginFormViewController::storeCredentials(
    const QString &keychainService, const QString &addressKey, const QString &usernameKey)
{
    // Read once, so the keychain account and the stored user name are the same string.
    const QString user = username();
    platform::Error error;
    if (!platform::Keychain::shared().storePassword(keychainService, user, password(), &error)) {
        showAlert(QStringLiteral("VFKNoSavePassword"), QStringLiteral("Couldn't Save Password"),
            error.userInfo().value(platform::Error::FailureReasonKey).toString());
        return false;
    }
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(serverAddress(), addressKey);
    defaults.setObject(user, usernameKey);
    defaults.synchronize();
    // Called last, when the new values are already in the defaults. Without a delegate the method
    // still returns true.
    if (m_delegate)
        m_delegate->userDidSuccessfullyAuthenticate();
    return true;
}
