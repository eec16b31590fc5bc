#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QByteArray>
#include <QUrl>

// The kit's Evernote service: notebooks, their notes and the notes' resources, through the process's shared
// Evernote session, which a host configures with its consumer key and secret before the service is used.
class VFKEvernoteService : public VFKService
{
public:
    static void setSessionHostWithKeySecret(const QString &consumerKey, const QString &consumerSecret);
    static void setSessionHostWithKeySecretNeedsSandbox(
        const QString &consumerKey, const QString &consumerSecret, bool needsSandbox);
    // Where the service answers and what it may be trusted with, for sessions configured afterwards.
    static void setEndpointBase(const QUrl &base);
    static void setExtraCaCertificates(const QByteArray &pem);
    static bool canHandleOpenURL(const QUrl &url);
    static void applicationDidBecomeActive() { }

    QString serviceName() const override { return QStringLiteral("Evernote"); }
    bool isAuthorized() const override;
    void promptAuthorization() override;
    void serviceLogout() override;

    static void registerCompanions();
};
