#pragma once

#include "qstouch/SDK/VLQSDelegateController.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

// A controller's fill-in round trips with the application that serves them: the host's fill delegate, the scheme
// the answers come back on, the requests still waiting for an answer, and the question before a link turns on
// detailed logging. Held by its VLQSDelegateController; main thread.
class VLQSFillRequests
{
public:
    explicit VLQSFillRequests(VLQSDelegateController &controller);
    VLQSFillRequests(const VLQSFillRequests &) = delete;
    VLQSFillRequests &operator=(const VLQSFillRequests &) = delete;

    void setFillDelegate(std::weak_ptr<VLQSFillDelegate> delegate) { m_fillDelegate = std::move(delegate); }
    std::shared_ptr<VLQSFillDelegate> fillDelegate() const { return m_fillDelegate.lock(); }
    const QString &fillCompletionScheme() const { return m_fillCompletionScheme; }
    void setFillCompletionScheme(const QString &scheme) { m_fillCompletionScheme = scheme; }

    bool handleFillCompletionURL(const QUrl &url);
    bool sendFillRequest(const VLQSExpansion::Ptr &expansion, quint64 location);

private:
    // Shows the question; `allow` runs when the user turns detailed logging on.
    void askBeforeDetailedLogging(const std::function<void()> &allow);
    // Accepts a fill callback once, by its token.
    bool takeFillToken(const QVariantMap &parameters, const QUrl &url);

    VLQSDelegateController &m_controller;
    QString m_fillCompletionScheme;
    std::weak_ptr<VLQSFillDelegate> m_fillDelegate;
    VLQSDelegateController::PendingTokens m_fillTokens;
    // The question before a link turns on detailed logging; held while it is up.
    std::shared_ptr<ui::AlertViewDelegate> m_detailedLogQuestion;
};
