#pragma once

#include "qstouch/Classes/Nearby/BrowserViewController.h"
#include "qstouch/Classes/Snippets/VLCopyableLabel.h"

#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextFieldDelegate.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/ScrollView.h"
#include "Platform/UI/views/Switch.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class VLQSBonjourClient;
class VLQSSnippetGroup;
class QLabel;

// Information about one group, known by UID: its name (renamed in place), its source (copyable), whether it expands
// on this device ("iOSNonExpandingGroups"), a copy of it, and sending it to a nearby device. The group and the
// exclusion flag are looked up on the store's access queue under a binary semaphore that the access queue releases,
// so the main thread always reads a finished lookup. Every change finds the group by UID inside its barrier. Closed
// by doneAction: dismissed when presented (tablets), else popped. Main thread.
class VLQSGroupInfoViewController : public ui::ViewController,
                                    public ui::TextFieldDelegate,
                                    public BrowserViewControllerDelegate
{
    Q_OBJECT

public:
    inline static const QString kNonExpandingGroupsKey = QStringLiteral("iOSNonExpandingGroups");
    // The send is given up when the device has not answered in this long, and the own name is waited for as long.
    static constexpr int kSendDeadlineSeconds = 60;

    VLQSGroupInfoViewController();
    ~VLQSGroupInfoViewController() override;

    const QString &editingGroupID() const { return m_editingGroupID; }
    // Starts the lookup of the group and its exclusion flag.
    void setEditingGroupID(const QString &groupID);
    // Both wait for the lookup (or a change of the flag) to finish.
    std::shared_ptr<VLQSSnippetGroup> editingGroup() const;
    bool groupExcludedIOS() const;
    // Reads, changes and writes the settings' exclusion list in one barrier.
    void setGroupExcludedIOS(bool excluded);
    void setGroupNameTo(const QString &name);
    void duplicateGroup(QObject *sender);
    void expandSwitchToggled(QObject *sender);

    void doneAction(QObject *sender);
    // Command-Return and Escape; both wait while a sheet or alert is up.
    void doneViaKeyCommand(QObject *sender);
    void escapeViaKeyCommand(QObject *sender);

    // Sending to a nearby device.
    void sendViaBonjour(QObject *sender);
    void browserViewControllerDidResolveInstance(
        BrowserViewController &browser, const std::optional<platform::NetService> &service) override;
    void checkIfBonjourClientDidFinishResolveBefore(const std::shared_ptr<VLQSBonjourClient> &client, double deadline);
    // The prepared property list; waits until it is ready.
    std::optional<QVariantMap> groupPlist() const;

    // Outlets.
    ui::TextField *groupNameField() const { return m_groupNameField; }
    QWidget *sourceHolder() const { return m_sourceHolder; }
    VLCopyableLabel *sourceLabel() const { return m_sourceLabel; }
    ui::Switch *expandIOSSwitch() const { return m_expandIOSSwitch; }
    ui::Button *duplicateButton() const { return m_duplicateButton; }
    ui::Button *sendButton() const { return m_sendButton; }
    const QString &sourceLabelFormatStr() const { return m_sourceLabelFormatStr; }
    bool navBarWasTranslucent() const { return m_navBarWasTranslucent; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void setEditing(bool editing, bool animated) override;
    bool canBecomeFirstResponder() const override { return true; }

    // The name field.
    void didBeginEditing(ui::TextField &field) override;
    void didEndEditing(ui::TextField &field) override;

private:
    std::shared_ptr<VLQSGroupInfoViewController> self();
    void close();
    QString currentGroupName() const;

    QString m_editingGroupID;
    // Written by the access queue while m_groupComputeLock is held.
    std::shared_ptr<VLQSSnippetGroup> m_editingGroup;
    bool m_groupExcludedIOS = false;
    // Binary semaphores (count 1): taken on the main thread, released on the access queue.
    platform::Semaphore m_groupComputeLock {1};
    platform::Semaphore m_groupDataLock {1};
    std::optional<QVariantMap> m_groupPlist;

    QPointer<ui::ScrollView> m_scrollView;
    QPointer<QWidget> m_contentView;
    QPointer<QWidget> m_groupNameHolder;
    QPointer<QLabel> m_groupNameLabel;
    QPointer<ui::TextField> m_groupNameField;
    QPointer<QWidget> m_sourceHolder;
    QPointer<VLCopyableLabel> m_sourceLabel;
    QPointer<QWidget> m_expandIOSHolder;
    QPointer<ui::Switch> m_expandIOSSwitch;
    QPointer<QWidget> m_duplicateHolder;
    QPointer<ui::Button> m_duplicateButton;
    QPointer<QWidget> m_sendHolder;
    QPointer<ui::Button> m_sendButton;
    QString m_sourceLabelFormatStr;
    bool m_navBarWasTranslucent = false;
};
