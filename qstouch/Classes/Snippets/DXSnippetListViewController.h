#pragma once

#include "qstouch/Classes/Snippets/DXSnippetTableViewCell.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/views/SearchBar.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <memory>
#include <optional>

class DXSnippetViewController;
class VLQSSnippet;

namespace ui {
class Button;
class NavigationController;
class TableView;
} // namespace ui

// The snippets of one group, conflicts and duplicates marked. Made with plain initialisation; the opener sets
// `uuidString` and, on tablets, calls setupGroupSnippets at once. Keeps itself current from the store's notes,
// opens a snippet in the editor (pushed on phones, the detail pane on tablets), deletes, shares and searches.
// Every row index is an index into the displayed list (the search results while a search is active). Main thread.
class DXSnippetListViewController : public ui::ViewController,
                                    public ui::TableDataSource,
                                    public ui::TableDelegate,
                                    public ui::SearchResultsUpdating
{
    Q_OBJECT

public:
    using SnippetList = QList<std::shared_ptr<VLQSSnippet>>;

    DXSnippetListViewController();
    ~DXSnippetListViewController() override;

    const QString &uuidString() const { return m_uuidString; }
    void setUuidString(const QString &uuidString) { m_uuidString = uuidString; }
    const QString &selectedSnippetUID() const { return m_selectedSnippetUID; }
    void setSelectedSnippetUID(const QString &uid) { m_selectedSnippetUID = uid; }
    bool groupLoaded() const { return m_groupLoaded; }
    bool groupIsWritable() const { return m_groupIsWritable; }
    bool invalidGroup() const { return m_invalidGroup; }
    const QString &groupName() const { return m_groupName; }
    const SnippetList &cachedGroupSnippets() const { return m_cachedGroupSnippets; }
    const SnippetList &filteredSearchGroupSnippets() const { return m_filteredSearchGroupSnippets; }
    const std::shared_ptr<ui::SearchController> &searchController() const { return m_searchController; }
    ui::TableView *tableView();

    // The search results while the search is active, else the group's snippets.
    const SnippetList &displayedSnippets() const;
    // The row of the first displayed snippet with that UID; none when not displayed.
    std::optional<int> rowIndexForSnippetUID(const QString &uid) const;

    // Reads the group again: the update with no note.
    void setupGroupSnippets();
    // The update on a store note (none: a full one).
    void reloadUpdated(const std::optional<QVariantMap> &note);
    void setupButtons();
    void selectNone();
    // Tablets: the editor of the detail pane.
    std::shared_ptr<DXSnippetViewController> snippetViewController();
    void updateStartLocation();

    // Actions.
    void add(QObject *sender);
    void action(const std::shared_ptr<VLQSSnippet> &snippet);
    void conflictSheetFor(
        const std::shared_ptr<VLQSSnippet> &snippet, bool isDuplicate, const QRect &rect, QWidget *inView);
    // The delete of a displayed row, as a swipe or the editing control makes it; true when it was deleted.
    bool deleteRow(int row);

    // Search and keys.
    void reloadSearchResultsWithSearchString(const QString &text);
    void updateSearchResults(ui::SearchController &controller) override;
    void addViaKeyCommand(QObject *sender);
    void toggleViaKeyCommand(QObject *sender);
    // Phones: the navigation's root followed by a new compose screen, as Ctrl+T leaves a snippet screen.
    static void switchToComposeFrom(ui::NavigationController *navigation);
    void upViaKeyCommand(QObject *sender);
    void downViaKeyCommand(QObject *sender);
    void escapeViaKeyCommand(QObject *sender);
    void doneViaKeyCommand(QObject *sender);
    bool canBecomeFirstResponder() const override { return true; }

    // Warning images and abbreviation colours, shared with the editor and the conflict viewer.
    static ui::Image snippetConflictImage();
    static ui::Image snippetDuplicateImage();
    static QColor snippetConflictAbbreviationColor();
    static QColor snippetDuplicateAbbreviationColor();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void setEditing(bool editing, bool animated) override;
    void willRotate(ui::Screen::Orientation to) override;
    void didRotate(ui::Screen::Orientation from) override;

    // Table
    bool implements(ui::TableDataSource::Call call) const override;
    bool implements(ui::TableDelegate::Call call) const override;
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool canEditRow(ui::TableView &table, ui::IndexPath path) override;
    ui::TableEditingStyle editingStyleForRow(ui::TableView &table, ui::IndexPath path) override;
    void commitEditingStyle(ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path) override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView &table, ui::IndexPath path) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;
    void accessoryButtonTapped(ui::TableView &table, ui::IndexPath path) override;

private:
    struct Gathered
    {
        bool found = false;
        bool writable = false;
        QString name;
        SnippetList list;
    };
    std::weak_ptr<DXSnippetListViewController> weakSelf();
    void applyUpdate(const Gathered &gathered, std::optional<QVariantMap> note, bool skip);
    void showInEditor(const QString &snippetUID);
    void selectFromKeyboard(int row);
    // Up (-1) and Down (1).
    void moveSelectionFromKeyboard(int step);
    bool noSheetOrAlert() const;
    std::shared_ptr<VLQSSnippet> displayedSnippet(int row) const;
    // Whether a row may be deleted: group and snippet writable.
    bool rowIsDeletable(int row) const;
    void buttonTapped(DXSnippetTableViewCell &cell, ui::Button &button, DXSnippetTableViewCell::ButtonKind kind);

    QString m_uuidString;
    QString m_selectedSnippetUID;
    std::weak_ptr<DXSnippetViewController> m_snippetViewController;
    bool m_groupLoaded = false;
    bool m_groupIsWritable = false;
    QString m_groupName;
    SnippetList m_cachedGroupSnippets;
    SnippetList m_filteredSearchGroupSnippets;
    // The searched texts of the cached snippets, folded once at the first search after each read.
    QList<std::array<QString, 3>> m_foldedTexts;
    std::shared_ptr<ui::SearchController> m_searchController;
    bool m_invalidGroup = false;
    bool m_isRotating = false;
    ui::TableView *m_tableView = nullptr;
    std::optional<platform::NotificationCenter::Token> m_updatesObserver;
    std::optional<platform::NotificationCenter::Token> m_poppedObserver;
};
