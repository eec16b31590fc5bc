#pragma once

#include "qstouch/Classes/Snippets/VLQSSnippetConflictInfoProviderDelegate.h"

#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace ui {
class TextView;
} // namespace ui

// The snippet editor ("SnippetView" on phones and for new snippets on tablets, "SnippetView-iPad" for the tablet
// detail pane). Until the editor itself is built it shows its text view empty and answers the shared key commands.
class DXSnippetViewController : public ui::ViewController, public VLQSSnippetConflictInfoProviderDelegate
{
    Q_OBJECT

public:
    explicit DXSnippetViewController(const QString &nibName = QStringLiteral("SnippetView"));
    ~DXSnippetViewController() override;

    const QString &nibName() const { return m_nibName; }

    bool newSnippet() const { return m_newSnippet; }
    void setNewSnippet(bool newSnippet) { m_newSnippet = newSnippet; }
    // The snippet's UID, "new" for a new snippet, null for none.
    const QString &uuidString() const { return m_uuidString; }
    void setUuidString(const QString &uuid) { m_uuidString = uuid; }
    const QString &groupUIDString() const { return m_groupUIDString; }
    void setGroupUIDString(const QString &uid) { m_groupUIDString = uid; }
    const QString &holdSnippetLabel() const { return m_holdSnippetLabel; }
    void setHoldSnippetLabel(const QString &label) { m_holdSnippetLabel = label; }
    std::weak_ptr<ui::ViewController> snippetListViewController() const { return m_snippetListViewController; }
    void setSnippetListViewController(std::weak_ptr<ui::ViewController> list)
    {
        m_snippetListViewController = std::move(list);
    }
    // Hidden while the editor shows no snippet.
    ui::TextView *contentView();

    // Tablets: the editor at the root of the split view's detail pane; none when the pane shows something else.
    static std::shared_ptr<DXSnippetViewController> inDetailPane();

    void updateSelectedSnippet();
    QString conflictInfoSnippetUID() const override { return m_uuidString; }
    void saveSnippet();
    void setEditing(bool editing, bool animated) override;

    void loadView() override;

private:
    QString m_nibName;
    bool m_newSnippet = false;
    QString m_uuidString;
    QString m_groupUIDString;
    QString m_holdSnippetLabel;
    std::weak_ptr<ui::ViewController> m_snippetListViewController;
    QPointer<ui::TextView> m_contentView;
};
