#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>

// Information about one group. Closed by doneAction: dismissed when presented, else popped. Main thread.
class VLQSGroupInfoViewController : public ui::ViewController
{
    Q_OBJECT

public:
    VLQSGroupInfoViewController();

    const QString &editingGroupID() const { return m_editingGroupID; }
    void setEditingGroupID(const QString &groupID) { m_editingGroupID = groupID; }

    void doneAction(QObject *sender);
    // Command-Return and Escape.
    void doneViaKeyCommand(QObject *sender) { doneAction(sender); }
    void escapeViaKeyCommand(QObject *sender) { doneAction(sender); }

private:
    QString m_editingGroupID;
};
