#pragma once

#include "Platform/Services/Network/NetService.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

struct ServiceAddress
{
    QString host;
    quint16 port = 0;
};

// This device's service as others find it. Reports come from the event loop of the thread that made it.
class NetServicePublication
{
public:
    struct Events
    {
        // The name actually published: the device's name for "", another one on a collision.
        std::function<void(const QString &name)> published;
        std::function<void(int code, const QString &reason)> didNotPublish;
        std::function<void()> stopped;
    };
    static constexpr int kNameCollisionError = -72001;

    virtual ~NetServicePublication() = default;
    virtual void publish(Events events) = 0;
    // The name published, empty before the report.
    virtual QString name() const = 0;
    // The stop is reported.
    virtual void stop() = 0;
};

// A running search for one type in one domain.
class NetServiceBrowsing
{
public:
    struct Events
    {
        // moreComing: further reports follow at once.
        std::function<void(const NetService &service, bool moreComing)> found;
        std::function<void(const NetService &service, bool moreComing)> removed;
    };

    virtual ~NetServiceBrowsing() = default;
    virtual bool search(Events events) = 0;
};

// Finds where a service listens; one at a time.
class NetServiceResolution
{
public:
    // Addresses empty, with the reason, when it did not resolve.
    using Completion = std::function<void(const QList<ServiceAddress> &addresses, const QString &error)>;

    virtual ~NetServiceResolution() = default;
    // 0 waits without time-out.
    virtual void resolve(double timeoutSeconds, Completion completion) = 0;
    // Nothing is reported after this.
    virtual void stop() = 0;
};

// Publishing, browsing and resolving services on the local network.
class NetServiceDirectory
{
public:
    virtual ~NetServiceDirectory() = default;
    virtual std::unique_ptr<NetServicePublication> makePublication(const NetService &service, quint16 port) = 0;
    virtual std::unique_ptr<NetServiceBrowsing> makeBrowsing(const QString &type, const QString &domain) = 0;
    virtual std::unique_ptr<NetServiceResolution> makeResolution(const NetService &service) = 0;

    // The directory in use: the one set, else the process's own registry.
    static NetServiceDirectory &current();
    // Null goes back to the process's own registry. The caller keeps `directory` alive while it is set.
    static void setCurrent(NetServiceDirectory *directory);
};

// Types and domains compare without their final dot: "_quillspinner._tcp" is "_quillspinner._tcp.".
QString withoutFinalDot(const QString &text);

} // namespace platform
