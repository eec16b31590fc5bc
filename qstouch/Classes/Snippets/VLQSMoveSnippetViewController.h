#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ui {
class AlertController;
class NavigationController;
} // namespace ui

// Moves one snippet into another writable group, or into a new group the user names ("addgroup_organize"), then
// closes and brings the group list back to its top. The move is all or nothing: inside one barrier the snippet, its
// group and a writable target are checked, and a failure puts the snippet back. Main thread.
class VLQSMoveSnippetViewController : public KRUStaticTableViewController
{
    Q_OBJECT

public:
    VLQSMoveSnippetViewController();

    // A plain navigation controller holding a new move screen, its table built and sized (320 wide, at most 720
    // high). An abbreviation left null is looked up.
    static std::shared_ptr<ui::NavigationController> snippetMoverFor(
        const QString &snippetUID, const QString &groupUID, const QString &abbreviation = QString());

    const QString &snippetUID() const { return m_snippetUID; }
    const QString &currentGroupUID() const { return m_currentGroupUID; }
    const QString &snippetAbrv() const { return m_snippetAbrv; }
    const QStringList &groupNames() const { return m_groupNames; }
    const QStringList &groupUIDs() const { return m_groupUIDs; }
    std::shared_ptr<ui::AlertController> addGroupAlert() const { return m_addGroupAlert; }

    void viewDidLoad() override;
    // The size fixed when the screen was made.
    QSize preferredContentSize() const override { return ui::ViewController::preferredContentSize(); }
    void moveToGroup(const QString &targetUID);
    void createGroupAndMoveToIt();
    // The new-group alert's answer: OK with a name creates the group and moves the snippet into it.
    void addGroupAnswered(bool ok, const QString &name);
    void popToGroupList();

    // Runs inside the move's barrier between taking the snippet out and adding it, for tests of a failure there.
    static void setMidMoveHookForTesting(std::function<void()> hook);

private:
    // Inside a transaction on the access queue: the snippet moves from the current group to the target, or stays.
    bool moveInsideTransaction(const QString &targetUID) const;
    static void popGroupListToRoot();

    QString m_snippetUID;
    QString m_currentGroupUID;
    QString m_snippetAbrv;
    QStringList m_groupNames;
    QStringList m_groupUIDs;
    std::shared_ptr<ui::AlertController> m_addGroupAlert;
};
