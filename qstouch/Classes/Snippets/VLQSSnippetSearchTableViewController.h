#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/views/SearchBar.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class VLQSSnippet;
class VLQSSnippetGroup;
class VLQSSnippetSearchDelegate;

namespace ui {
class TableView;
} // namespace ui

// The results of the search across all groups: one section per group of the library, titled while it lists a
// match, the snippets whose abbreviation, display text or label contain the search text (case and accents aside).
// It searches a snapshot of the library taken on the store's access queue whenever it comes on screen and after
// every store change; the snapshot holds the shown texts and their folded forms, so a keystroke folds only the
// search text and never reads a snippet another thread may be changing. After a change the same snippet's row is
// selected again. Choosing a row tells the delegate. Main thread.
class VLQSSnippetSearchTableViewController : public ui::ViewController,
                                             public ui::TableDataSource,
                                             public ui::TableDelegate,
                                             public ui::SearchResultsUpdating
{
    Q_OBJECT

public:
    // One snippet of the snapshot with its texts as they were when it was taken.
    struct Entry
    {
        std::shared_ptr<VLQSSnippet> snippet;
        QString abbreviation;
        QString text;
        QString foldedAbbreviation;
        QString foldedText;
        QString foldedLabel;
    };
    using EntryList = QList<Entry>;

    VLQSSnippetSearchTableViewController() = default;
    ~VLQSSnippetSearchTableViewController() override;

    void setDelegate(std::weak_ptr<VLQSSnippetSearchDelegate> delegate) { m_delegate = std::move(delegate); }
    ui::TableView *tableView();
    const QList<std::shared_ptr<VLQSSnippetGroup>> &groups() const { return m_groups; }
    const QList<EntryList> &arraysOfSnippetsByGroup() const { return m_arraysOfSnippetsByGroup; }
    // None until the first search text arrives.
    const std::optional<QList<EntryList>> &filteredArraysOfSnippetsByGroup() const { return m_filtered; }
    const std::optional<QString> &searchString() const { return m_searchString; }
    const std::shared_ptr<VLQSSnippet> &selectedSnippet() const { return m_selectedSnippet; }
    // Snapshots installed so far.
    int snapshotsInstalled() const { return m_snapshotsInstalled; }
    // Deselects the selected row, animated.
    void deselectCells();

    // Takes a new snapshot; once installed, the lists are filtered again while a search text exists.
    void buildSnippetsForGroupUUIDs(bool filterAgain);
    void reloadTableWithSearchString(const QString &text);
    void refreshSnippetsNotification();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void updateSearchResults(ui::SearchController &controller) override;

    bool implements(ui::TableDataSource::Call call) const override;
    int numberOfSections(ui::TableView &table) override;
    int numberOfRows(ui::TableView &table, int section) override;
    QString titleForHeader(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool implements(ui::TableDelegate::Call call) const override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

private:
    std::shared_ptr<VLQSSnippetSearchTableViewController> self();
    void observe();
    void stopObserving();
    const Entry *entryAt(ui::IndexPath path) const;

    ui::TableView *m_tableView = nullptr;
    std::weak_ptr<VLQSSnippetSearchDelegate> m_delegate;
    QList<EntryList> m_arraysOfSnippetsByGroup;
    std::optional<QList<EntryList>> m_filtered;
    QList<std::shared_ptr<VLQSSnippetGroup>> m_groups;
    std::optional<QString> m_searchString;
    std::shared_ptr<VLQSSnippet> m_selectedSnippet;
    bool m_haveSnapshot = false;
    int m_snapshotsInstalled = 0;
    std::optional<platform::NotificationCenter::Token> m_observer;
};
