#pragma once

#include "Platform/UI/kernel/Responder.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

namespace ui {

// What a launch hands the delegate: the URL given on the command line, if any.
struct LaunchOptions
{
    QUrl url;
    QString sourceApplication;
    QVariantMap localNotification;
};

// The application's delegate, the last link of the responder chain. Every call has the platform's default answer.
class ApplicationDelegate : public Responder
{
public:
    ~ApplicationDelegate() override;

    // Answers whether a URL given at launch should then be opened (openURL follows only on true).
    virtual bool didFinishLaunching(const LaunchOptions &options);
    virtual bool openURL(const QUrl &url, const QString &sourceApplication, const QVariant &annotation);
    virtual void didBecomeActive() { }
    virtual void willResignActive() { }
    virtual void didEnterBackground() { }
    virtual void willEnterForeground() { }
    virtual void willTerminate() { }
    virtual void didReceiveMemoryWarning() { }
    virtual void didReceiveLocalNotification(const QVariantMap &notification) { Q_UNUSED(notification); }

    Responder *nextResponder() const override { return nullptr; }
};

} // namespace ui
