/*
 * Shows one section of string values and writes the tapped one under a preference key. The key,
 * the values and the application group must be set before the table is shown, since their setters
 * do not reload it. loadView makes this object the table's data source and delegate. The selection
 * is not cached: cellForRow reads the stored value each time, so didSelectRow only has to store,
 * reload and notify.
 */
#include "qstouch/Classes/Settings/DXSettingsList.h"

#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"

#include <QLabel>

const QString DXSettingsList::kCellIdentifier = QStringLiteral("SettingDisplayCellID");

DXSettingsList::DXSettingsList(const QString &nibName)
{
    Q_UNUSED(nibName);
}

DXSettingsList::~DXSettingsList() = default;

void DXSettingsList::setPrefName(const QString &pref, const QStringList &values)
{
    m_pref = pref;
    m_values = values;
}

void DXSettingsList::loadView()
{
    auto *table = new ui::TableView(ui::TableView::Style::Grouped);
    setView(table);
    // shared_from_this needs a controller already owned by a shared_ptr. The table gets weak
    // pointers, so it does not keep its own controller alive.
    const auto self = std::static_pointer_cast<DXSettingsList>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    table->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
}

ui::TableView *DXSettingsList::tableView()
{
    // The unchecked cast relies on loadView having installed a ui::TableView as the view.
    return static_cast<ui::TableView *>(view());
}

bool DXSettingsList::implements(ui::TableDataSource::Call call) const
{
    return call == ui::TableDataSource::Call::TitleForHeader || call == ui::TableDataSource::Call::TitleForFooter;
}

bool DXSettingsList::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::HeightForRow || call == ui::TableDelegate::Call::HeightForHeader
        || call == ui::TableDelegate::Call::HeightForFooter || call == ui::TableDelegate::Call::DidSelectRow;
}

int DXSettingsList::numberOfRows(ui::TableView &, int section)
{
    return section == 0 ? int(m_values.size()) : 0;
}

ui::TableViewCell *DXSettingsList::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    ui::TableViewCell *cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kCellIdentifier);
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::Blue);
    }
    // value() gives an empty string for a row out of range, where at() would assert.
    const QString value = m_values.value(path.row);
    cell->textLabel()->setText(value);
    const platform::UserDefaults defaults(m_appGroupID);
    const QVariant stored = defaults.objectForKey(m_pref);
    // A lone value is checked even when nothing is stored, as there is no other choice. Otherwise
    // the stored object must be a string equal to the row: with QWERTY and AZERTY offered and
    // nothing stored, neither row is checked.
    const bool checked = m_values.size() == 1 || (stored.typeId() == QMetaType::QString && stored.toString() == value);
    // Set in both cases, because a reused cell may still carry the checkmark of another row.
    cell->setAccessoryType(
        checked ? ui::TableViewCell::AccessoryType::Checkmark : ui::TableViewCell::AccessoryType::None);
    return cell;
}

double DXSettingsList::heightForRow(ui::TableView &, ui::IndexPath)
{
    return qsiphoneAppDelegate::sizeAdjustedForCurrentFont(50);
}

double DXSettingsList::heightForHeader(ui::TableView &, int)
{
    return qsiphoneAppDelegate::sizeAdjustedForCurrentFont(8);
}

double DXSettingsList::heightForFooter(ui::TableView &, int)
{
    return qsiphoneAppDelegate::sizeAdjustedForCurrentFont(8);
}

void DXSettingsList::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    const QString value = m_values.value(path.row);
    platform::UserDefaults defaults(m_appGroupID);
    // The value is written before the reload, since cellForRow reads it back to place the
    // checkmark, and before the notification, so that observers find the new value.
    defaults.setObject(value, m_pref);
    defaults.synchronize();
    table.reloadData();
    table.deselectRow(path, true);
    platform::NotificationCenter::defaultCenter().postNotification(VLQSDefaultSettingsChangedNotification, m_pref);
}
