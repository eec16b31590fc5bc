#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"

#include "qstouch/Classes/Settings/DXSettingsAbout.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PopoverView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TableViewCell.h"

#include <QLabel>

VLQSWrenchViewController::VLQSWrenchViewController()
{
    setTitle(VLQSLocalizedString(QStringLiteral("Settings")));
    const auto showAbout = [](DXTopNavigationController &top) {
        if (DeviceIsPad())
            top.showADetailView(std::make_shared<DXSettingsAbout>());
        else if (top.presentedViewController())
            // Phones: the menu's own navigation controller is what the top navigation presents.
            if (auto *navigation = dynamic_cast<ui::NavigationController *>(top.presentedViewController()))
                navigation->push(std::make_shared<DXSettingsAbout>(), true);
    };
    const QList<Row> pages {
        Row {VLQSLocalizedString(QStringLiteral("Introduction")), {},
            [this](DXTopNavigationController &top) {
                if (DeviceIsPad())
                    top.openIntroduction();
                else
                    dismissSelf([](DXTopNavigationController &after) { after.openIntroduction(); });
            }},
        Row {VLQSLocalizedString(QStringLiteral("Help")), {}, [](DXTopNavigationController &top) { top.showHelp(); }},
        Row {VLQSLocalizedString(QStringLiteral("Enhanced Apps")), {},
            [](DXTopNavigationController &top) { top.showEnhancedApps(); }},
        Row {VLQSLocalizedString(QStringLiteral("Support")), {},
            [](DXTopNavigationController &top) { top.emailSupport(); }},
    };
    if (DeviceIsPad()) {
        m_sections.append(QList<Row> {
            Row {VLQSLocalizedString(QStringLiteral("General")), QStringLiteral("General"),
                [](DXTopNavigationController &top) { top.showSpecificSettings(QStringLiteral("General")); }},
            Row {VLQSLocalizedString(QStringLiteral("Sync")), QStringLiteral("Sync"),
                [](DXTopNavigationController &top) { top.showSpecificSettings(QStringLiteral("Sync")); }},
            Row {VLQSLocalizedString(QStringLiteral("Sort Snippets")), QStringLiteral("SortSnippets"),
                [](DXTopNavigationController &top) { top.showSnippetSortSetting(nullptr); }},
            Row {VLQSLocalizedString(QStringLiteral("About")), QStringLiteral("AboutQS"), showAbout},
        });
        m_sections.append(pages);
    } else {
        m_sections.append(pages + QList<Row> {Row {VLQSLocalizedString(QStringLiteral("About")), {}, showAbout}});
    }
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escape(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { escape(sender); });
}

VLQSWrenchViewController::~VLQSWrenchViewController() = default;

void VLQSWrenchViewController::loadView()
{
    auto *table = new ui::TableView(ui::TableView::Style::Grouped);
    setView(table);
    const auto self = std::static_pointer_cast<VLQSWrenchViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    table->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
}

ui::TableView *VLQSWrenchViewController::tableView()
{
    return static_cast<ui::TableView *>(view());
}

const VLQSWrenchViewController::Row *VLQSWrenchViewController::rowAt(ui::IndexPath path) const
{
    if (path.section < 0 || path.section >= m_sections.size())
        return nullptr;
    const QList<Row> &rows = m_sections.at(path.section);
    return path.row >= 0 && path.row < rows.size() ? &rows.at(path.row) : nullptr;
}

QString VLQSWrenchViewController::selectedRowTagOrNil()
{
    const std::optional<ui::IndexPath> selected = tableView()->indexPathForSelectedRow();
    const Row *row = selected ? rowAt(*selected) : nullptr;
    return row ? row->tag : QString();
}

bool VLQSWrenchViewController::selectSettingsRowWithTag(const QString &tag)
{
    const QString wanted = tag.isNull() ? QStringLiteral("General") : tag;
    for (int section = 0; section < m_sections.size(); ++section) {
        for (int row = 0; row < m_sections.at(section).size(); ++row) {
            if (m_sections.at(section).at(row).tag != wanted)
                continue;
            const ui::IndexPath path {section, row};
            if (tableView()->indexPathForSelectedRow() != path)
                tableView()->selectRow(path);
            return true;
        }
    }
    return false;
}

void VLQSWrenchViewController::dismissSelf(std::function<void(DXTopNavigationController &top)> then)
{
    QPointer<DXTopNavigationController> top = DXTopNavigationController::forController(this);
    ui::ViewController *presented = navigationController();
    if (!presented)
        presented = this;
    presented->dismiss(true, [top, then] {
        if (!top)
            return;
        top->iPhoneWrenchDismissed();
        if (then)
            then(*top);
    });
}

void VLQSWrenchViewController::escape(QObject *sender)
{
    DXTopNavigationController *top = DXTopNavigationController::forController(this);
    if (!top)
        return;
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isNull())
        top->escapeViaKeyCommand(sender);
    else if (DeviceIsPad())
        top->dismissIPadModalView(sender);
    else
        dismissSelf();
}

int VLQSWrenchViewController::numberOfSections(ui::TableView &)
{
    return int(m_sections.size());
}

int VLQSWrenchViewController::numberOfRows(ui::TableView &, int section)
{
    return section >= 0 && section < m_sections.size() ? int(m_sections.at(section).size()) : 0;
}

ui::TableViewCell *VLQSWrenchViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    static const QString reuse = QStringLiteral("WrenchRow");
    ui::TableViewCell *cell = table.dequeueReusableCell(reuse);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, reuse);
    const Row *row = rowAt(path);
    cell->textLabel()->setText(row ? row->title : QString());
    return cell;
}

bool VLQSWrenchViewController::implements(ui::TableDataSource::Call call) const
{
    return call == ui::TableDataSource::Call::NumberOfSections;
}

bool VLQSWrenchViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::DidSelectRow;
}

void VLQSWrenchViewController::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    const Row *row = rowAt(path);
    if (!row)
        return;
    // Only the settings pages stay selected: they name what the sheet shows.
    if (row->tag.isNull())
        table.deselectRow(path, true);
    if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
        row->action(*top);
}
