#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRNavigationListTableRow.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/UI/kernel/GestureRecognizer.h"
#include "Platform/UI/kernel/Image.h"

#include <QPointer>

#include <functional>
#include <memory>

// Asked whether a folder may receive the dragged items; every folder may when there is no delegate.
class KRNavigationListViewControllerDelegate
{
public:
    virtual ~KRNavigationListViewControllerDelegate() = default;
    virtual bool canMoveToFolderPath(const QString &folderPath)
    {
        Q_UNUSED(folderPath);
        return true;
    }
};

// A small rounded list of the folders above a folder, nearest first, for dragging documents onto one of them or
// picking one with a tap; a tap outside the list cancels. Shown inside a navigation controller, whose view gets the
// outside-tap recognizer. The delegate must be set before the view loads: it is asked only then.
class KRNavigationListViewController : public KRUStaticTableViewController, public ui::GestureRecognizerDelegate
{
    Q_OBJECT

public:
    // cancelled, folder path (null when cancelled).
    using CompletionBlock = std::function<void(bool cancelled, const QString &folderPath)>;

    KRNavigationListViewController(const QString &folderPath, CompletionBlock completionBlock);
    ~KRNavigationListViewController() override;

    std::shared_ptr<KRNavigationListViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<KRNavigationListViewControllerDelegate> delegate)
    {
        m_delegate = std::move(delegate);
    }
    ui::TableViewCell *selectedCell() const { return m_selectedCell; }
    // Highlights the cell (white 0.8 at alpha 0.8) and gives the one highlighted before its white back.
    void setSelectedCell(ui::TableViewCell *cell);
    ui::Image rootIcon() const { return m_rootIcon; }
    void setRootIcon(const ui::Image &icon) { m_rootIcon = icon; }
    QString folderPath() const { return m_folderPath; }
    CompletionBlock completionBlock() const { return m_completionBlock; }
    double cornerRadius() const { return m_cornerRadius; }
    ui::GestureRecognizer *tapGesture() const { return m_tapGesture; }

    // For a drag source; points in the table view's coordinates. Whether a row lies under the point; highlights it
    // when it may receive the items and they hold no folder, else clears the highlight.
    bool isDraggingAtPointContainsFolder(const QPoint &point, bool containsFolder);
    // Ends the list (the recognizer goes) and answers the folder under the point; null when none may receive.
    QString finishedDraggingAtPoint(const QPoint &point);
    std::shared_ptr<KRUTableRow> rowAtPoint(const QPoint &point);

    void tapOut(ui::GestureRecognizer *recognizer);
    void cleanup();
    // The outside-tap recognizer sees only presses outside the list.
    bool shouldReceiveTouch(ui::GestureRecognizer &recognizer, const QPointF &point) override;

    double heightForFooter(ui::TableView &table, int section) override;

protected:
    void viewDidLoad() override;

private:
    void buildRows();

    std::weak_ptr<KRNavigationListViewControllerDelegate> m_delegate;
    QPointer<ui::TableViewCell> m_selectedCell;
    ui::Image m_rootIcon;
    QString m_folderPath;
    CompletionBlock m_completionBlock;
    double m_cornerRadius = 0;
    QPointer<ui::GestureRecognizer> m_tapGesture;
};
