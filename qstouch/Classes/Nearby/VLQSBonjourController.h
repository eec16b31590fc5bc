#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VLQSBonjourClient;

// What a request for a group ends in. Main thread.
class VLQSBonjourControllerDelegate
{
public:
    virtual ~VLQSBonjourControllerDelegate() = default;
    virtual void groupReceived(const QVariantMap &groupPlist) { Q_UNUSED(groupPlist); }
    virtual void groupDenied(const QString &uuidString) { Q_UNUSED(uuidString); }
    virtual void groupFailed(const QString &uuidString) { Q_UNUSED(uuidString); }
};

// The asking side of the exchange with one nearby device: fetches its group list and asks it for a group. The answer
// comes back to this device's own server, so the request carries that server's published name, and the outcome is
// taken from the server's notifications; only an answer from the address the asked device resolved to counts. It
// owns its delegate: the owner drops the controller when it is done. Main thread.
class VLQSBonjourController : public std::enable_shared_from_this<VLQSBonjourController>
{
    struct Private
    { };

public:
    static constexpr double kDeadlineSeconds = 60.0;

    using FetchCompletion = std::function<void(bool success, const QVariantList &groups)>;

    // `serviceName`: the device's published name, as the browser found it.
    static std::shared_ptr<VLQSBonjourController> initWithServiceName(const QString &serviceName);
    VLQSBonjourController(Private, const QString &serviceName);
    ~VLQSBonjourController();

    void setDelegate(std::shared_ptr<VLQSBonjourControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    const QString &serviceName() const { return m_serviceName; }
    const std::optional<QString> &pendingRequest() const { return m_pendingUUID; }

    // False when no client could be made; the completion then never runs.
    bool fetchAvailableGroupsWithCompletion(FetchCompletion completion);
    // A second request replaces the first: only its answer is passed on.
    bool requestGroup(const QString &uuidString);

private:
    void observe();
    void checkIfBonjourClientDidFinish(
        const std::shared_ptr<VLQSBonjourClient> &client, double deadline, const FetchCompletion &completion);
    void checkDidPublishServer(const QString &uuidString, double deadline);
    void sendRequest(const QString &uuidString);
    void checkIfBonjourClientDidFinishGroupRequest(
        const std::shared_ptr<VLQSBonjourClient> &client, const QString &uuidString, double deadline);
    void fail(const QString &uuidString);
    void groupReceivedNotification(const platform::Notification &notification);
    void groupDeniedNotification(const platform::Notification &notification);

    QString m_serviceName;
    std::shared_ptr<VLQSBonjourControllerDelegate> m_delegate;
    std::optional<QString> m_pendingUUID;
    // The client of the pending request: its peer's address is the one answers may come from.
    std::shared_ptr<VLQSBonjourClient> m_requestClient;
    QList<platform::NotificationCenter::Token> m_tokens;
};
