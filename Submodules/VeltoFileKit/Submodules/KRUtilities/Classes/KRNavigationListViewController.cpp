/*
 * Lists the folders above a given folder, nearest first, as places to go to or to drop items on.
 * viewDidLoad() builds the rows and puts a tap gesture on the navigation controller's view.
 * Tapping a row completes with false and its path, and tapping outside the table completes with
 * true and no path. During a drag the owner asks isDraggingAtPointContainsFolder() for the
 * highlight and finishedDraggingAtPoint() for the target. Each of these endings runs cleanup(),
 * which removes the gesture.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRNavigationListViewController.h"

#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QLabel>
#include <QScrollBar>

namespace {

// As the platform splits paths: an absolute path starts with the root "/", then its non-empty parts.
QStringList pathComponents(const QString &path)
{
    // "/a//b/" gives "/", "a", "b": doubled and trailing slashes leave no parts.
    QStringList components;
    if (path.startsWith(QLatin1Char('/')))
        components << QStringLiteral("/");
    components += path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components;
}

QString deletingLastPathComponent(const QString &path)
{
    QStringList components = pathComponents(path);
    if (components.isEmpty())
        return QString();
    components.removeLast();
    if (components.isEmpty())
        return QStringLiteral("");
    // The root part is itself a slash, so a plain join would give "//a". "/a/b" becomes "/a", and
    // "/a" becomes "/".
    if (components.first() == QLatin1String("/"))
        return QLatin1Char('/') + components.mid(1).join(QLatin1Char('/'));
    return components.join(QLatin1Char('/'));
}

const QString kFolderIcon = QStringLiteral("IconFolderWhite.png");

} // namespace

KRNavigationListViewController::KRNavigationListViewController(
    const QString &folderPath, CompletionBlock completionBlock)
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
    , m_folderPath(folderPath)
    , m_completionBlock(std::move(completionBlock))
{ }

KRNavigationListViewController::~KRNavigationListViewController()
{
    // Needed when the list goes away without an ending. After cleanup() the pointer is null and
    // this does nothing.
    delete m_tapGesture.data();
}

void KRNavigationListViewController::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    ui::TableView *table = tableView();
    table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalScrollBar()->setEnabled(false);
    ui::setBackgroundColor(*table, Qt::transparent);
    m_cornerRadius = 10;
    // The background view of the later systems: white.
    ui::setBackgroundColor(*table->viewport(), Qt::white);

    buildRows();

    auto *tap = new ui::TapGesture;
    // Weak, because the controller's destructor deletes the gesture: a strong pointer in its
    // action would keep the controller alive and the destructor from running. shared_from_this()
    // also requires that a shared_ptr already owns the controller.
    const std::weak_ptr<ui::ViewController> weak = shared_from_this();
    tap->onAction([weak](ui::GestureRecognizer &recognizer) {
        // Acting on the end state alone keeps the gesture's other states from completing the list.
        if (recognizer.state() != ui::GestureState::Ended)
            return;
        if (const auto self = std::static_pointer_cast<KRNavigationListViewController>(weak.lock()))
            self->tapOut(&recognizer);
    });
    m_tapGesture = tap;
    // Attached to the navigation controller's view rather than the table, so that taps beside the
    // table are seen as well.
    if (ui::NavigationController *navigation = navigationController())
        tap->attach(navigation->view());
    // The delegate interface and ui::ViewController are unrelated types, so the cast goes down to
    // this class first and then up.
    tap->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(
        std::static_pointer_cast<KRNavigationListViewController>(shared_from_this())));
}

void KRNavigationListViewController::buildRows()
{
    const auto delegate = m_delegate.lock();
    const std::weak_ptr<ui::ViewController> weak = shared_from_this();
    QString path = deletingLastPathComponent(m_folderPath);
    // For "/a/b/c" the rows are "/a/b" and "/a". The loop stops at "/", which has a single
    // component, so the root gets no row.
    while (pathComponents(path).size() > 1) {
        auto row = std::make_shared<KRNavigationListTableRow>();
        row->setCell(row->cellWithStyle(ui::TableViewCell::Style::Default, pathComponents(path).last()));
        // The path is captured by value because the loop goes on changing it. The weak pointer
        // keeps a row from holding the controller that holds the row.
        row->setActionBlock([weak, path] {
            const auto self = std::static_pointer_cast<KRNavigationListViewController>(weak.lock());
            if (!self)
                return;
            self->cleanup();
            // The copy keeps the block alive while it runs, even if it leads to m_completionBlock
            // being replaced.
            if (const CompletionBlock completion = self->m_completionBlock)
                completion(false, path);
        });
        addRow(row);
        // Without a delegate each folder accepts a drop. A refused row keeps a null base path, so
        // a drag passes it by, but tapping it still opens the folder.
        if (!delegate || delegate->canMoveToFolderPath(path))
            row->setRowBasePath(path);
        // A folder directly under the root shows the root's icon.
        ui::Image icon
            = pathComponents(path).size() == 2 && !m_rootIcon.isNull() ? m_rootIcon : KRUImageNamed(kFolderIcon);
        // Template mode makes the image a mask, so that rendered() can tint it.
        icon = icon.withRenderingMode(ui::Image::RenderingMode::AlwaysTemplate);
        row->cell()->imageView()->setPixmap(icon.rendered(QColor(57, 136, 200)).toPixmap());
        path = deletingLastPathComponent(path);
    }
}

void KRNavigationListViewController::setSelectedCell(ui::TableViewCell *cell)
{
    // A drag reports many points over the same row, so an unchanged cell is left alone.
    if (cell == m_selectedCell)
        return;
    // White is the colour cellWithStyle() gave the cell, so this undoes the highlight.
    if (m_selectedCell)
        ui::setBackgroundColor(*m_selectedCell, Qt::white);
    m_selectedCell = cell;
    if (cell)
        ui::setBackgroundColor(*cell, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.8f));
}

std::shared_ptr<KRUTableRow> KRNavigationListViewController::rowAtPoint(const QPoint &point)
{
    ui::TableView *table = tableView();
    const QList<std::shared_ptr<KRUTableSection>> &sections = sectionsArray();
    for (int s = 0; s < sections.size(); ++s) {
        for (int r = 0; r < sections.at(s)->rows().size(); ++r) {
            // The cell's frame in the table view: the row's rectangle less the scroll offset.
            const QRect frame
                = table->rectForRow({s, r}).translated(table->viewport()->pos() - QPoint(0, table->contentOffset()));
            if (frame.contains(point))
                return sections.at(s)->rows().at(r);
        }
    }
    return nullptr;
}

bool KRNavigationListViewController::isDraggingAtPointContainsFolder(const QPoint &point, bool containsFolder)
{
    const std::shared_ptr<KRUTableRow> row = rowAtPoint(point);
    // The cast gives null both for no row and for a row of another kind, so one test covers the
    // two.
    const auto folderRow = std::dynamic_pointer_cast<KRNavigationListTableRow>(row);
    if (folderRow && !folderRow->rowBasePath().isNull() && !containsFolder)
        setSelectedCell(folderRow->cell());
    else
        setSelectedCell(nullptr);
    // True over a row that refuses the drop too: the answer says whether the point is on the list,
    // and the highlight says whether a drop would count.
    return row != nullptr;
}

QString KRNavigationListViewController::finishedDraggingAtPoint(const QPoint &point)
{
    cleanup();
    const auto row = std::dynamic_pointer_cast<KRNavigationListTableRow>(rowAtPoint(point));
    // Null both off the rows and on a refused folder, so the caller sees one answer for no target.
    return row ? row->rowBasePath() : QString();
}

void KRNavigationListViewController::tapOut(ui::GestureRecognizer *)
{
    cleanup();
    if (const CompletionBlock completion = m_completionBlock)
        completion(true, QString());
}

void KRNavigationListViewController::cleanup()
{
    // Off the navigation controller's view. It may be inside its own action now: it goes once that is over.
    if (m_tapGesture) {
        // Deletion waits for the event loop, so the gesture is disabled now to ignore taps until
        // then.
        m_tapGesture->setEnabled(false);
        m_tapGesture->deleteLater();
        // Cleared so that a second cleanup() does nothing and the destructor does not delete the
        // gesture again.
        m_tapGesture = nullptr;
    }
}

bool KRNavigationListViewController::shouldReceiveTouch(ui::GestureRecognizer &recognizer, const QPointF &point)
{
    // Other recognizers are not restricted, and without a view there are no coordinates to map
    // from.
    if (&recognizer != m_tapGesture.data() || !recognizer.view())
        return true;
    ui::TableView *table = tableView();
    // The point is in the recognizer's view, so it is mapped before the test. Refusing touches
    // inside the table leaves them to its rows.
    const QPoint inTable = table->mapFrom(recognizer.view(), point.toPoint());
    return !table->rect().contains(inTable);
}

double KRNavigationListViewController::heightForFooter(ui::TableView &, int)
{
    return 8;
}
