#pragma once

#include "qstouch/Classes/Expansion/VLQSRowManager.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/UI/views/BarButtonItem.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class VLQSInspectableTextView;

// The snippet insert list behind the insert menu's "Snippet" row: the library's groups (those that do not expand
// on this device too), then a page of the chosen group's snippets. Choosing a snippet inserts the nested-snippet
// macro for its abbreviation and closes the whole menu. The library is read once per list or page, synchronously
// on the store's access queue. Made with std::make_shared; main thread only.
class VLQSGroupListViewController : public KRUStaticTableViewController, public VLQSRowManager
{
    Q_OBJECT

public:
    explicit VLQSGroupListViewController(VLQSInspectableTextView *textView);

    // The groups' names and UIDs, index by index, read when the view loads; none before.
    const std::optional<QStringList> &groupsProxy() const { return m_groupsProxy; }
    const std::optional<QStringList> &groupUIDsProxy() const { return m_groupUIDsProxy; }
    VLQSInspectableTextView *editingView() const { return m_editingView; }

    // The rows of the group with that UID; none for an unknown UID.
    void createRowsIn(KRUStaticTableViewController &table, const QString &identifier) override;
    // An item whose custom view is a button showing "IconBack" as a template image; it sends goBack to this screen.
    ui::BarButtonItem makeCustomBackButton();
    // Pops the top screen of the navigation controller, animated.
    void goBack();

protected:
    void viewDidLoad() override;

private:
    void openGroup(const QString &uid);

    std::optional<QStringList> m_groupsProxy;
    std::optional<QStringList> m_groupUIDsProxy;
    const QPointer<VLQSInspectableTextView> m_editingView;
};
