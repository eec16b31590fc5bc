#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUButtonTableRow.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUDefaultsSwitchTableRow.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSwitchTableRow.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableRow.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableSection.h"

#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// A table screen built in code from sections of rows, each row with its own cell and blocks; the base of many
// screens. It sizes itself to fit the table exactly, for popovers. It never reloads by itself: an owner that
// rebuilds sectionsArray after the table shows asks the table view to reload. Made with std::make_shared; main
// thread only.
class KRUStaticTableViewController : public ui::ViewController, public ui::TableDataSource, public ui::TableDelegate
{
    Q_OBJECT

public:
    explicit KRUStaticTableViewController(ui::TableView::Style style = ui::TableView::Style::Plain);
    ~KRUStaticTableViewController() override;

    ui::TableView::Style style() const { return m_style; }
    // The root view.
    ui::TableView *tableView();

    QList<std::shared_ptr<KRUTableSection>> &sectionsArray() { return m_sectionsArray; }
    const QList<std::shared_ptr<KRUTableSection>> &sectionsArray() const { return m_sectionsArray; }

    // Sizing, in points; what popovers are sized to.
    double tableHeight();
    double tableWidth() const { return m_tableWidth; }
    // Also sets the table view's frame to its current one with the width replaced.
    void setTableWidth(double width);
    // tableWidth when above 0, else 320; tableHeight. Afresh at every call.
    QSize preferredContentSize() const override;
    QSize contentSizeForViewInPopover() const { return preferredContentSize(); }

    // Building.
    std::shared_ptr<KRUTableSection> addSection();
    std::shared_ptr<KRUTableSection> addSectionWithTitle(const QString &title);
    void addSection(std::shared_ptr<KRUTableSection> section);
    void removeSection(const std::shared_ptr<KRUTableSection> &section);
    // To the last section, made first when there is none.
    void addRow(std::shared_ptr<KRUTableRow> row);
    std::shared_ptr<KRUTableRow> addRowWithTitle(
        const QString &title, ui::TableViewCell::Style style, KRUTableRow::Block block);
    std::shared_ptr<KRUTableRow> addRowWithTitle(const QString &title, KRUTableRow::Block block);
    // A tap performs the target's action; the row holds the target.
    std::shared_ptr<KRUTableRow> addRowWithTitle(
        const QString &title, std::shared_ptr<ui::Responder> target, const QString &action);
    std::shared_ptr<KRUSwitchTableRow> addSwitchRowWithTitle(
        const QString &title, KRUSwitchTableRow::SwitchBlock switchActionBlock);
    std::shared_ptr<KRUDefaultsSwitchTableRow> addDefaultsSwitchRowWithTitle(
        const QString &title, const QString &defaultsKey, KRUSwitchTableRow::SwitchBlock switchActionBlock);
    // The button fills the cell with standard margins.
    std::shared_ptr<KRUButtonTableRow> addButtonRowWithTitle(const QString &title, KRUTableRow::Block block);

    // Finding: none when out of range.
    std::shared_ptr<KRUTableSection> sectionForIndexPath(ui::IndexPath path) const;
    std::shared_ptr<KRUTableRow> rowForIndexPath(ui::IndexPath path) const;
    // The first row, in display order, whose tag equals `tag`; an empty tag finds nothing.
    std::shared_ptr<KRUTableRow> rowForTag(const QString &tag) const;

    // Data source.
    bool implements(ui::TableDataSource::Call call) const override;
    int numberOfSections(ui::TableView &table) override;
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    QString titleForHeader(ui::TableView &table, int section) override;
    QString titleForFooter(ui::TableView &table, int section) override;

    // Delegate.
    bool implements(ui::TableDelegate::Call call) const override;
    QWidget *viewForHeader(ui::TableView &table, int section) override;
    QWidget *viewForFooter(ui::TableView &table, int section) override;
    double heightForHeader(ui::TableView &table, int section) override;
    double heightForFooter(ui::TableView &table, int section) override;
    // Deselects the row first, then runs its action block.
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;
    // Runs the accessory block; the row stays as it is.
    void accessoryButtonTapped(ui::TableView &table, ui::IndexPath path) override;
    double heightForRow(ui::TableView &table, ui::IndexPath path) override;

    bool shouldAutorotateToInterfaceOrientation(ui::Screen::Orientation) const { return true; }

protected:
    void loadView() override;

private:
    ui::TableView::Style m_style;
    QList<std::shared_ptr<KRUTableSection>> m_sectionsArray;
    double m_tableWidth = 0;
};
