#pragma once

#include "Platform/UI/itemviews/IndexPath.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ComposeViewController;

namespace ui {
class GestureRecognizer;
class TableView;
class TableViewCell;
} // namespace ui

// The notes list ("SavedScraps"), newest first, read row by row from the notes store. Phones: pushed above the
// compose screen; choosing or adding a note sets the store's selection and goes back. Tablets: the master pane
// beside the compose screen, which changes at once behind a short white fade.
class DXSavedScrapsController : public ui::ViewController, public ui::TableDataSource, public ui::TableDelegate
{
    Q_OBJECT

public:
    static const QString kCellIdentifier; // "scrapCellID"
    // How long each half of the white fade over the compose screen takes.
    static constexpr double kCoverSeconds = 0.2;

    explicit DXSavedScrapsController(const QString &nibName = QStringLiteral("SavedScraps"));
    ~DXSavedScrapsController() override;

    const QString &nibName() const { return m_nibName; }
    // The compose screen that shows the selected note (held); looked up in the split view when not set.
    std::shared_ptr<ComposeViewController> composeViewController();
    void setComposeViewController(std::shared_ptr<ComposeViewController> controller)
    {
        m_compose = std::move(controller);
    }
    std::optional<ui::IndexPath> selectedScrapIndexPath() const { return m_selectedScrapIndexPath; }
    void setSelectedScrapIndexPath(std::optional<ui::IndexPath> path) { m_selectedScrapIndexPath = path; }

    ui::TableView *tableView();
    void reloadTable();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

    void add(QObject *sender);
    void restoreSelectionIfNecessary();
    // Reloads and selects the store's selected note, telling no one.
    void selectStoreSelection();
    // The compose screen stored a changed text of the selected note, which the store moved to the top.
    void updateTableWithNewScrapContent(const QString &text);
    static void setContentOfCell(ui::TableViewCell &cell, const QString &text, const QString &date);

    // Key commands and the left-edge pan.
    void addViaKeyCommand(QObject *sender);
    void toggleViaKeyCommand(QObject *sender);
    void doneViaKeyCommand(QObject *sender);
    void escapeViaKeyCommand(QObject *sender);
    void upViaKeyCommand(QObject *sender);
    void downViaKeyCommand(QObject *sender);
    void groupsViewViaGesture(ui::GestureRecognizer &gesture);

    // ui::TableDataSource
    bool implements(ui::TableDataSource::Call call) const override;
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    void commitEditingStyle(ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path) override;

    // ui::TableDelegate
    bool implements(ui::TableDelegate::Call call) const override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView &table, ui::IndexPath path) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;
    ui::TableEditingStyle editingStyleForRow(ui::TableView &, ui::IndexPath) override
    {
        return ui::TableEditingStyle::Delete;
    }

private:
    std::shared_ptr<DXSavedScrapsController> self();
    // Fades white over the compose screen's note, runs `covered` once it is white, then fades back and runs
    // `uncovered` (with whether both halves ran to their end).
    void coverComposeView(std::function<void()> covered, std::function<void(bool finished)> uncovered = {});
    QWidget *whiteViewCoveringComposeView(QWidget **composeView);
    void goToGroups();
    // Up and Down: the conditions and the move to a neighbouring row.
    bool canMoveSelection();
    void moveSelectionTo(int row);

    QString m_nibName;
    std::shared_ptr<ComposeViewController> m_compose;
    std::optional<ui::IndexPath> m_selectedScrapIndexPath;
    bool m_hasAppeared = false;
};
