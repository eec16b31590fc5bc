#pragma once

#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QString>
#include <QStringList>

namespace ui {
class TableView;
} // namespace ui

// A one-choice list of a string preference ("SettingsList"): one row per allowed value, a checkmark on the stored
// one. Choosing a row stores it at once (in the application group's suite when `appGroupID` is set, else in the
// standard defaults) and posts VLQSDefaultSettingsChangedNotification with the key.
class DXSettingsList : public ui::ViewController, public ui::TableDataSource, public ui::TableDelegate
{
    Q_OBJECT

public:
    static const QString kCellIdentifier; // "SettingDisplayCellID"

    explicit DXSettingsList(const QString &nibName = QStringLiteral("SettingsList"));
    ~DXSettingsList() override;

    void setPrefName(const QString &pref, const QStringList &values);
    const QString &pref() const { return m_pref; }
    const QStringList &values() const { return m_values; }
    const QString &appGroupID() const { return m_appGroupID; }
    void setAppGroupID(const QString &identifier) { m_appGroupID = identifier; }

    ui::TableView *tableView();
    void loadView() override;

    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    QString titleForHeader(ui::TableView &, int) override { return QStringLiteral(" "); }
    QString titleForFooter(ui::TableView &, int) override { return QStringLiteral(" "); }
    bool implements(ui::TableDataSource::Call call) const override;
    bool implements(ui::TableDelegate::Call call) const override;
    double heightForRow(ui::TableView &table, ui::IndexPath path) override;
    double heightForHeader(ui::TableView &table, int section) override;
    double heightForFooter(ui::TableView &table, int section) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

private:
    QString m_pref;
    QStringList m_values;
    QString m_appGroupID;
};
