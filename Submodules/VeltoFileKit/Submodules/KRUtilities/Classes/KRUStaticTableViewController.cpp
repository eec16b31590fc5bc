/*
 * Answers the table view's data source and delegate calls straight from m_sectionsArray, and
 * measures the same list to size the screen. The building methods only fill that list and don't
 * touch the table; loadView makes the table and connects it to the controller. A row hands out its
 * own cell, while a section's header and footer views go out wrapped in a SectionViewHolder. A tap
 * comes back as an index path, is looked up as a row and runs that row's block. Heights are worked
 * out both here and in KRUTableSection::sectionHeight, so the two must change together.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/UI/kernel/ViewGeometry.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>

#include <cmath>

namespace {

// What the table gets for a section's header or footer view. The table deletes the views its delegate gives at
// the next reload; the section's own view must outlive that, so the table gets this holder, which lets the view
// go first.
class SectionViewHolder : public QWidget
{
public:
    // Taking the view as a child also moves it out of an earlier holder that may still exist, so
    // the newest holder is the one that shows it.
    explicit SectionViewHolder(QWidget *view)
        : m_view(view)
    {
        resize(view->width(), ui::frame(*view).height());
        view->setParent(this);
        view->move(0, 0);
        // Qt hides a widget when its parent changes, so it has to be shown again.
        view->show();
    }
    ~SectionViewHolder() override
    {
        // The view may be deleted already, or a newer holder may have taken it; in both cases this
        // holder has nothing to let go.
        if (m_view && m_view->parentWidget() == this) {
            m_view->hide();
            // Without this the QWidget destructor would delete the view as a child, and the
            // section would lose it.
            m_view->setParent(nullptr);
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (m_view && m_view->parentWidget() == this)
            m_view->resize(event->size());
    }

private:
    // Becomes null by itself when the section deletes or replaces the view while the holder is
    // still on screen.
    QPointer<QWidget> m_view;
};

// A missing view counts as 0, so callers can add the result without a check of their own.
double frameHeight(const QWidget *view)
{
    return view ? ui::frame(*view).height() : 0;
}

} // namespace

KRUStaticTableViewController::KRUStaticTableViewController(ui::TableView::Style style)
    : m_style(style)
{ }

KRUStaticTableViewController::~KRUStaticTableViewController() = default;

void KRUStaticTableViewController::loadView()
{
    auto *table = new ui::TableView(m_style);
    setView(table);
    // shared_from_this throws std::bad_weak_ptr unless a shared pointer already owns the
    // controller, so the view can't be loaded from the constructor. The table gets weak pointers:
    // it must not keep alive the controller that holds it.
    const auto self = std::static_pointer_cast<KRUStaticTableViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    table->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
}

ui::TableView *KRUStaticTableViewController::tableView()
{
    // The cast is unchecked and relies on loadView having set a ui::TableView; a subclass that
    // sets another root view breaks every use of tableView.
    return static_cast<ui::TableView *>(view());
}

// Sizing

double KRUStaticTableViewController::tableHeight()
{
    // A grouped table with one untitled section of two 44-point rows gives 88 + 12 + 14 = 114.
    // With a title the 12 gives way to the title's 44, which sectionHeight already counts: 132 +
    // 14 = 146.
    const bool grouped = m_style == ui::TableView::Style::Grouped;
    ui::TableView *table = tableView();
    double height = frameHeight(table->tableHeaderView());
    for (const std::shared_ptr<KRUTableSection> &section : std::as_const(m_sectionsArray)) {
        height += section->sectionHeight();
        // The same gap that heightForHeader reports for a grouped section with neither view nor
        // title.
        if (grouped && !section->headerView() && section->title().isNull())
            height += 12;
    }
    if (grouped)
        height += 14;
    // Neither a section's footerHeight nor the grouped style's one-point footers: the size fits what shows.
    height += frameHeight(table->tableFooterView());
    return height;
}

void KRUStaticTableViewController::setTableWidth(double width)
{
    // Kept unrounded, while the frame takes whole points: 320.5 is stored as it is and makes the
    // frame 321 wide.
    m_tableWidth = width;
    ui::TableView *table = tableView();
    QRect frame = ui::frame(*table);
    frame.setWidth(int(std::lround(width)));
    ui::setFrame(*table, frame);
}

QSize KRUStaticTableViewController::preferredContentSize() const
{
    // tableHeight is not const because it goes through tableView; it reads the sections and
    // changes none of them.
    auto *self = const_cast<KRUStaticTableViewController *>(this);
    const double height = self->tableHeight();
    const double width = m_tableWidth > 0 ? m_tableWidth : 320;
    return QSize(int(std::lround(width)), int(std::lround(height)));
}

// Building

std::shared_ptr<KRUTableSection> KRUStaticTableViewController::addSection()
{
    auto section = std::make_shared<KRUTableSection>();
    m_sectionsArray.append(section);
    return section;
}

std::shared_ptr<KRUTableSection> KRUStaticTableViewController::addSectionWithTitle(const QString &title)
{
    std::shared_ptr<KRUTableSection> section = addSection();
    section->setTitle(title);
    return section;
}

void KRUStaticTableViewController::addSection(std::shared_ptr<KRUTableSection> section)
{
    // A null section is dropped, since the sizing and delegate methods dereference the entries
    // unchecked. Code that edits sectionsArray directly must keep nulls out as well.
    if (section)
        m_sectionsArray.append(std::move(section));
}

void KRUStaticTableViewController::removeSection(const std::shared_ptr<KRUTableSection> &section)
{
    // Takes out every occurrence if the section was added more than once, and does nothing if it
    // isn't there.
    m_sectionsArray.removeAll(section);
}

void KRUStaticTableViewController::addRow(std::shared_ptr<KRUTableRow> row)
{
    if (!row)
        return;
    if (m_sectionsArray.isEmpty())
        addSection();
    // The target is whichever section is last at the time of the call, so a section has to be
    // added before its rows.
    m_sectionsArray.last()->rows().append(std::move(row));
}

std::shared_ptr<KRUTableRow> KRUStaticTableViewController::addRowWithTitle(
    const QString &title, ui::TableViewCell::Style style, KRUTableRow::Block block)
{
    auto row = std::make_shared<KRUTableRow>(title, style, std::move(block));
    addRow(row);
    return row;
}

std::shared_ptr<KRUTableRow> KRUStaticTableViewController::addRowWithTitle(
    const QString &title, KRUTableRow::Block block)
{
    return addRowWithTitle(title, ui::TableViewCell::Style::Default, std::move(block));
}

std::shared_ptr<KRUTableRow> KRUStaticTableViewController::addRowWithTitle(
    const QString &title, std::shared_ptr<ui::Responder> target, const QString &action)
{
    // The block shares ownership of the target, which therefore lives at least as long as the
    // block. With a null target a tap does nothing.
    return addRowWithTitle(title, ui::TableViewCell::Style::Default, [target, action] {
        if (target)
            target->performAction(action, nullptr);
    });
}

std::shared_ptr<KRUSwitchTableRow> KRUStaticTableViewController::addSwitchRowWithTitle(
    const QString &title, KRUSwitchTableRow::SwitchBlock switchActionBlock)
{
    auto row = std::make_shared<KRUSwitchTableRow>(title, std::move(switchActionBlock));
    addRow(row);
    return row;
}

std::shared_ptr<KRUDefaultsSwitchTableRow> KRUStaticTableViewController::addDefaultsSwitchRowWithTitle(
    const QString &title, const QString &defaultsKey, KRUSwitchTableRow::SwitchBlock switchActionBlock)
{
    auto row = std::make_shared<KRUDefaultsSwitchTableRow>(title, defaultsKey, std::move(switchActionBlock));
    addRow(row);
    return row;
}

std::shared_ptr<KRUButtonTableRow> KRUStaticTableViewController::addButtonRowWithTitle(
    const QString &title, KRUTableRow::Block block)
{
    auto row = std::make_shared<KRUButtonTableRow>(title, std::move(block));
    // Standard spacing to all four edges of the content view, so the button fills the cell.
    auto *layout = new QHBoxLayout(row->cell()->contentView());
    // A content view of 320 by 44 leaves the button 304 by 28.
    layout->setContentsMargins(8, 8, 8, 8);
    // Lets the layout stretch the button in both directions instead of keeping it at its preferred
    // size.
    row->rowButton()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(row->rowButton());
    addRow(row);
    return row;
}

// Finding

std::shared_ptr<KRUTableSection> KRUStaticTableViewController::sectionForIndexPath(ui::IndexPath path) const
{
    // Index paths can be stale after the sections were rebuilt, so both ends of the range are
    // checked.
    if (path.section < 0 || path.section >= m_sectionsArray.size())
        return nullptr;
    return m_sectionsArray.at(path.section);
}

std::shared_ptr<KRUTableRow> KRUStaticTableViewController::rowForIndexPath(ui::IndexPath path) const
{
    const std::shared_ptr<KRUTableSection> section = sectionForIndexPath(path);
    // rowAtIndex checks the row in turn, so a path wrong in either part gives null.
    return section ? section->rowAtIndex(path.row) : nullptr;
}

std::shared_ptr<KRUTableRow> KRUStaticTableViewController::rowForTag(const QString &tag) const
{
    // Rows without a tag hold a null string, which compares equal to an empty one; without this
    // check an empty search would find the first untagged row.
    if (tag.isEmpty())
        return nullptr;
    for (const std::shared_ptr<KRUTableSection> &section : m_sectionsArray)
        for (const std::shared_ptr<KRUTableRow> &row : section->rows())
            if (row->tag() == tag)
                return row;
    return nullptr;
}

// Data source

bool KRUStaticTableViewController::implements(ui::TableDataSource::Call call) const
{
    using Call = ui::TableDataSource::Call;
    return call == Call::NumberOfSections || call == Call::TitleForHeader || call == Call::TitleForFooter;
}

int KRUStaticTableViewController::numberOfSections(ui::TableView &)
{
    return int(m_sectionsArray.size());
}

int KRUStaticTableViewController::numberOfRows(ui::TableView &, int section)
{
    // Only the section part is looked at, so the 0 for the row has no effect.
    const std::shared_ptr<KRUTableSection> found = sectionForIndexPath({section, 0});
    return found ? int(found->rows().size()) : 0;
}

ui::TableViewCell *KRUStaticTableViewController::cellForRow(ui::TableView &, ui::IndexPath path)
{
    // Never dequeued: the row keeps its cell and the table only shows it.
    const std::shared_ptr<KRUTableRow> row = rowForIndexPath(path);
    // Also null for a row made without a cell that was never given one.
    return row ? row->cell() : nullptr;
}

QString KRUStaticTableViewController::titleForHeader(ui::TableView &, int section)
{
    // Unlike the lookups above, this and the other calls that use at() need a section index that
    // is in range.
    return m_sectionsArray.at(section)->title();
}

QString KRUStaticTableViewController::titleForFooter(ui::TableView &, int section)
{
    return m_sectionsArray.at(section)->footerTitle();
}

// Delegate

bool KRUStaticTableViewController::implements(ui::TableDelegate::Call call) const
{
    using Call = ui::TableDelegate::Call;
    // An override of another delegate call needs its own case here, or this goes on answering
    // false for it.
    switch (call) {
    case Call::HeightForRow:
    case Call::HeightForHeader:
    case Call::HeightForFooter:
    case Call::ViewForHeader:
    case Call::ViewForFooter:
    case Call::DidSelectRow:
    case Call::AccessoryButtonTapped:
        return true;
    default:
        return false;
    }
}

QWidget *KRUStaticTableViewController::viewForHeader(ui::TableView &, int section)
{
    QWidget *view = m_sectionsArray.at(section)->headerView();
    // Each call makes a new holder and so pulls the view out of the previous one, which the parent
    // checks in SectionViewHolder allow for.
    return view ? new SectionViewHolder(view) : nullptr;
}

QWidget *KRUStaticTableViewController::viewForFooter(ui::TableView &, int section)
{
    QWidget *view = m_sectionsArray.at(section)->footerView();
    return view ? new SectionViewHolder(view) : nullptr;
}

double KRUStaticTableViewController::heightForHeader(ui::TableView &, int index)
{
    const KRUTableSection &section = *m_sectionsArray.at(index);
    // The view wins over the title, and the title over the style's gap. The title is tested with
    // isNull, so an empty but non-null title still takes 44 points, here and in sectionHeight.
    if (section.headerView())
        return frameHeight(section.headerView());
    if (!section.title().isNull())
        return 44;
    return m_style == ui::TableView::Style::Grouped ? 12 : 0;
}

double KRUStaticTableViewController::heightForFooter(ui::TableView &, int index)
{
    const KRUTableSection &section = *m_sectionsArray.at(index);
    // A set height wins even over a footer view: with footerHeight 20 and a view 60 high the table
    // is told 20, while tableHeight counts 60.
    if (section.footerHeight() != 0)
        return section.footerHeight();
    if (section.footerView())
        return frameHeight(section.footerView());
    if (!section.footerTitle().isNull())
        return 44;
    return m_style == ui::TableView::Style::Grouped ? 1 : 0;
}

void KRUStaticTableViewController::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    table.deselectRow(path, true);
    // Looked up before the block runs; the local pointer also keeps the row alive if the block
    // removes it from its section.
    const std::shared_ptr<KRUTableRow> row = rowForIndexPath(path);
    if (row && row->actionBlock()) {
        // A copy: the block may rebuild the table and so drop its row.
        const KRUTableRow::Block block = row->actionBlock();
        block();
    }
}

void KRUStaticTableViewController::accessoryButtonTapped(ui::TableView &, ui::IndexPath path)
{
    const std::shared_ptr<KRUTableRow> row = rowForIndexPath(path);
    if (row && row->accessoryActionBlock()) {
        // Copied for the same reason as in didSelectRow.
        const KRUTableRow::Block block = row->accessoryActionBlock();
        block();
    }
}

double KRUStaticTableViewController::heightForRow(ui::TableView &, ui::IndexPath path)
{
    const std::shared_ptr<KRUTableRow> row = rowForIndexPath(path);
    // Taken from the row alone, 44 unless set; the cell's own size plays no part.
    return row ? row->height() : 0;
}
