#pragma once

#include "qstouch/Classes/Snippets/VLQSSnippetConflictTableRow.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VLQSSnippet;
class VLQSSnippetConflictInfoProviderDelegate;

// The snippets whose abbreviations conflict with one snippet's or duplicate it, one section per group in the order
// the groups first appear, and their resolution: a sheet ("conf_action") offering to delete the listed snippet or
// clear its abbreviation, or a swipe that deletes it. The information comes from the base snippet's cached check,
// or from a provider (the editor, for what it holds unsaved). Once a fetch finds nothing the viewer is resolved for
// good and closes after the change that resolved it. Main thread; reads the store synchronously on its access queue
// and changes it in barriers there.
class VLQSSnippetConflictViewer : public KRUStaticTableViewController
{
    Q_OBJECT

public:
    using Listed = VLQSSnippetConflictTableRow::Listed;
    using Completion = std::function<void(bool changed)>;

    // A snippet, when given, wins over the provider and must have a conflict warning.
    VLQSSnippetConflictViewer(
        std::shared_ptr<VLQSSnippet> snippet, std::weak_ptr<VLQSSnippetConflictInfoProviderDelegate> provider);

    const std::shared_ptr<VLQSSnippet> &baseSnippet() const { return m_baseSnippet; }
    const std::optional<QVariantMap> &conflictInfo() const { return m_conflictInfo; }
    bool duplicatesOnly() const { return m_duplicatesOnly; }
    bool allResolved() const { return m_allResolved; }
    const QString &resolutionSnippet() const { return m_resolutionSnippetUID; }
    std::shared_ptr<VLQSSnippetConflictInfoProviderDelegate> infoProviderDelegate() const
    {
        return m_infoProviderDelegate.lock();
    }

    // Fetches the information afresh (nothing once resolved), sets the title and empties the table model.
    void updateState();
    void determineDupVsConflict();
    // Fills the table model from the information; the caller reloads a table on screen.
    void buildTable();
    static QString accessibilityStringForSnippet(const Listed &snippet, bool conflict);

    // Resolution.
    void displayDetailFor(const QString &snippetUID, bool conflict);
    // Each finds the snippet by UID inside its barrier and changes it only while its group is writable; then, on
    // the main queue, updateState and the completion.
    void deleteConflictSnippet(const QString &snippetUID, Completion then);
    void clearSnippetAbbreviation(const QString &snippetUID, Completion then);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // 320 x 100 once resolved, else the table's size at least 240 high.
    QSize preferredContentSize() const override;

    using KRUStaticTableViewController::implements;
    bool implements(ui::TableDataSource::Call call) const override;
    bool implements(ui::TableDelegate::Call call) const override;
    bool canEditRow(ui::TableView &table, ui::IndexPath path) override;
    ui::TableEditingStyle editingStyleForRow(ui::TableView &table, ui::IndexPath path) override;
    void commitEditingStyle(ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path) override;

private:
    std::shared_ptr<VLQSSnippetConflictViewer> self();
    // After a change: closes when resolved; otherwise rebuilds and reloads, after a failure too, so that model and
    // table agree.
    void finishChange(bool changed, const QString &failureTitle);
    void change(const QString &snippetUID, bool deleting, Completion then);

    std::shared_ptr<VLQSSnippet> m_baseSnippet;
    std::optional<QVariantMap> m_conflictInfo;
    bool m_duplicatesOnly = false;
    bool m_allResolved = false;
    QString m_resolutionSnippetUID;
    std::weak_ptr<VLQSSnippetConflictInfoProviderDelegate> m_infoProviderDelegate;
};
