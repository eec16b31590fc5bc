#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"

#include <QList>
#include <QString>

#include <memory>
#include <utility>

class VLQSBonjourClient;
class qsiphoneAppDelegate;

namespace ui {
class AlertView;
} // namespace ui

// The questions a nearby device's request for a group raises, and the answer sent back: each request keeps its
// own state with its question and its wait, so a later request never takes it. Owned by the application delegate,
// whose alerts they are; main thread.
class VLQSGroupRequestPrompts
{
public:
    explicit VLQSGroupRequestPrompts(qsiphoneAppDelegate &owner);
    VLQSGroupRequestPrompts(const VLQSGroupRequestPrompts &) = delete;
    VLQSGroupRequestPrompts &operator=(const VLQSGroupRequestPrompts &) = delete;

    void bonjourRequestGroup(const platform::Notification &notification);
    void sendGroup(bool send);
    void checkIfBonjourClient(const std::shared_ptr<VLQSBonjourClient> &client, double deadline);
    // Answers the request question `alert` was asked for; false when it is none of them.
    bool answerGroupRequestQuestion(const ui::AlertView &alert, bool send);

    const QString &groupRequestUUID() const { return m_groupRequestUUID; }
    const QString &groupRequestServiceName() const { return m_groupRequestServiceName; }
    std::shared_ptr<ui::AlertView> groupRequestAlert() const { return m_groupRequestAlert; }

private:
    // One request's state, kept with its question and its wait, so a later request never takes it.
    struct GroupRequest
    {
        QString uuid;
        QString serviceName;
    };
    void answerGroupRequest(const std::shared_ptr<GroupRequest> &request, bool send);
    void waitForBonjourClient(const std::shared_ptr<VLQSBonjourClient> &client, double deadline,
        const std::shared_ptr<GroupRequest> &request);
    void forgetGroupRequest(const std::shared_ptr<GroupRequest> &request);

    qsiphoneAppDelegate &m_owner;
    // The latest request (the one the public accessors name) and each open question's own.
    std::shared_ptr<GroupRequest> m_latestGroupRequest;
    QList<std::pair<std::weak_ptr<ui::AlertView>, std::shared_ptr<GroupRequest>>> m_groupRequestQuestions;
    QString m_groupRequestUUID;
    QString m_groupRequestServiceName;
    std::shared_ptr<ui::AlertView> m_groupRequestAlert;
};
