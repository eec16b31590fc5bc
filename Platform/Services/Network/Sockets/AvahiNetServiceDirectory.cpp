/*
 * Announces, finds and resolves services on the local network through a single Avahi client. The
 * directory owns the client and the poll object that drives it; the publications, searches and
 * resolutions it makes only borrow the client, so they must be destroyed before the directory.
 * Avahi calls back into static functions that get the object as user data, update its state at
 * once, and queue the report to the receiver. Each object is also the context of its queued
 * reports, so destroying it drops those not yet delivered.
 */
#include "AvahiNetServiceDirectory.h"

#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <memory>

namespace {

// Types and domains may come with the closing dot of a full DNS name, which is taken off for
// Avahi: "_http._tcp." becomes "_http._tcp". Only one dot goes, and text without one is unchanged.
QByteArray bare(const QString &text)
{
    return (text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text).toUtf8();
}

// The client keeps only its latest error, so this has to be asked right after the call that
// failed.
QString errorOf(AvahiClient *client)
{
    return QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
}

// Reports leave the Avahi callback through the event loop, so that a receiver may drop what reported.
void later(QObject *context, std::function<void()> work)
{
    // The work may capture the object that owns the context: if that object is destroyed first, Qt
    // discards the queued call.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// Holds one service in one entry group, which lives from publish until stop or destruction. The
// name can change on the way, so the receiver has to use the reported one and not the one it asked
// for.
class AvahiPublication final : public platform::NetServicePublication
{
public:
    AvahiPublication(AvahiClient *client, const platform::NetService &service, const QString &defaultName, quint16 port)
        : m_client(client)
        , m_service(service)
        , m_name(service.name.isEmpty() ? defaultName : service.name)
        , m_port(port)
    { }

    ~AvahiPublication() override
    {
        if (m_group)
            avahi_entry_group_free(m_group);
    }

    void publish(Events events) override
    {
        // The events are stored before the group is made, because Avahi can call stateChanged from
        // inside avahi_entry_group_new.
        m_events = std::move(events);
        m_group = avahi_entry_group_new(m_client, &AvahiPublication::stateChanged, this);
        if (!m_group) {
            fail(errorOf(m_client));
            return;
        }
        addService();
    }

    // Empty until the network has accepted the name, because before that a collision can still
    // change it.
    QString name() const override { return m_published ? m_name : QString(); }

    void stop() override
    {
        if (m_group) {
            avahi_entry_group_free(m_group);
            m_group = nullptr;
        }
        m_published = false;
        // Reported even if the service was never established, so each stop is answered.
        later(&m_context, [this] { m_events.stopped ? m_events.stopped() : void(); });
    }

private:
    void addService()
    {
        // Adding fails at once when this machine already uses the name, so the loop tries the next
        // one: "Deck", then "Deck #2", then "Deck #3". It ends when an entry is taken or on some
        // other error. Success here only hands the entry over; the outcome comes through
        // stateChanged.
        for (;;) {
            // Announces over IPv4 on all interfaces. The first null stands for this machine's own
            // host name, and the last ends an empty list of TXT records.
            const int added = avahi_entry_group_add_service(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                AvahiPublishFlags(0), m_name.toUtf8().constData(), bare(m_service.type).constData(),
                bare(m_service.domain).constData(), nullptr, m_port, nullptr);
            if (added == AVAHI_ERR_COLLISION) {
                takeAlternativeName();
                continue;
            }
            if (added < 0 || avahi_entry_group_commit(m_group) < 0) {
                fail(errorOf(m_client));
                return;
            }
            return;
        }
    }

    void takeAlternativeName()
    {
        // Avahi allocates the new name, so it is copied into the string first and then freed with
        // Avahi's own function.
        char *alternative = avahi_alternative_service_name(m_name.toUtf8().constData());
        m_name = QString::fromUtf8(alternative);
        avahi_free(alternative);
    }

    void fail(const QString &reason)
    {
        later(&m_context, [this, reason] {
            // Every failure carries the same code; only the reason text tells them apart.
            if (m_events.didNotPublish)
                m_events.didNotPublish(-72000, reason);
        });
    }

    static void stateChanged(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata)
    {
        auto *self = static_cast<AvahiPublication *>(userdata);
        // While avahi_entry_group_new is still running, m_group is null and the call is accepted.
        // Afterwards only the current group may change the state.
        if (self->m_group && group != self->m_group)
            return;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->m_published = true;
            // The name is captured now, because a later collision could change m_name before the
            // report is delivered.
            later(&self->m_context, [self, name = self->m_name] {
                if (self->m_events.published)
                    self->m_events.published(name);
            });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone elsewhere has the name: take Avahi's next one and report that.
            self->takeAlternativeName();
            // The reset takes out the entries under the lost name; without it the group would
            // still hold them when the new one is added.
            avahi_entry_group_reset(group);
            self->addService();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(errorOf(self->m_client));
            break;
        default:
            break;
        }
    }

    QObject m_context;
    AvahiClient *m_client;
    AvahiEntryGroup *m_group = nullptr;
    platform::NetService m_service;
    QString m_name;
    quint16 m_port;
    bool m_published = false;
    Events m_events;
};

// Runs one search and turns Avahi's reports, which come for each interface, into one arrival and
// one departure per service name.
class AvahiBrowsing final : public platform::NetServiceBrowsing
{
public:
    AvahiBrowsing(AvahiClient *client, const QString &type, const QString &domain)
        : m_client(client)
        , m_type(type)
        , m_domain(domain)
    { }

    ~AvahiBrowsing() override
    {
        if (m_browser)
            avahi_service_browser_free(m_browser);
    }

    bool search(Events events) override
    {
        m_events = std::move(events);
        m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, bare(m_type).constData(),
            bare(m_domain).constData(), AvahiLookupFlags(0), &AvahiBrowsing::reported, this);
        // A null browser turns into false, and that is the only sign of a search that could not
        // start.
        return m_browser;
    }

private:
    static void reported(AvahiServiceBrowser *, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char *name,
        const char *type, const char *domain, AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<AvahiBrowsing *>(userdata);
        // The other events name no service, so there is nothing to count.
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE)
            return;
        const platform::NetService service {
            QString::fromUtf8(domain), QString::fromUtf8(type), QString::fromUtf8(name)};
        // A service seen on several interfaces is one device.
        int &seen = self->m_seen[service.name];
        const bool found = event == AVAHI_BROWSER_NEW;
        // With one device on two interfaces the count goes 1, 2, 1, 0: the first step reports it
        // found, the last reports it removed, and the two between stay silent.
        seen += found ? 1 : -1;
        if ((found && seen != 1) || (!found && seen != 0))
            return;
        if (!found)
            self->m_seen.remove(service.name);
        later(&self->m_context, [self, service, found] {
            const auto &report = found ? self->m_events.found : self->m_events.removed;
            if (report)
                report(service, false);
        });
    }

    QObject m_context;
    AvahiClient *m_client;
    AvahiServiceBrowser *m_browser = nullptr;
    QString m_type;
    QString m_domain;
    QHash<QString, int> m_seen;
    Events m_events;
};

// Looks up one service's address and completes at most once for each resolve, with the first
// answer, an error or the time-out, whichever comes first.
class AvahiResolution final : public platform::NetServiceResolution
{
public:
    AvahiResolution(AvahiClient *client, const platform::NetService &service)
        : m_client(client)
        , m_service(service)
    { }

    ~AvahiResolution() override { stop(); }

    void resolve(double timeoutSeconds, Completion completion) override
    {
        // A new resolve replaces one still running, whose completion is dropped without being
        // called.
        stop();
        m_completion = std::move(completion);
        m_resolver = avahi_service_resolver_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
            m_service.name.toUtf8().constData(), bare(m_service.type).constData(), bare(m_service.domain).constData(),
            AVAHI_PROTO_INET, AvahiLookupFlags(0), &AvahiResolution::reported, this);
        if (!m_resolver) {
            finish({}, errorOf(m_client));
            return;
        }
        // A time of 0 or less sets no timer. The seconds may be fractional: 1.5 becomes 1500
        // milliseconds.
        if (timeoutSeconds > 0) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            QObject::connect(m_timer.get(), &QTimer::timeout, &m_context,
                [this] { finish({}, QStringLiteral("the service did not resolve in time")); });
            m_timer->start(int(timeoutSeconds * 1000));
        }
    }

    void stop() override
    {
        if (m_resolver)
            avahi_service_resolver_free(m_resolver);
        m_resolver = nullptr;
        m_timer.reset();
        m_completion = {};
    }

private:
    void finish(const QList<platform::ServiceAddress> &addresses, const QString &error)
    {
        // Taking the completion out first makes a second call harmless, such as a timer that runs
        // out after an error was reported. The timer is left alone here, because this may be
        // running inside its own timeout signal and must not delete the sender.
        auto completion = std::exchange(m_completion, {});
        if (m_resolver)
            avahi_service_resolver_free(m_resolver);
        m_resolver = nullptr;
        if (completion)
            later(&m_context, [completion, addresses, error] { completion(addresses, error); });
    }

    static void reported(AvahiServiceResolver *, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char *,
        const char *, const char *, const char *, const AvahiAddress *address, uint16_t port, AvahiStringList *,
        AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<AvahiResolution *>(userdata);
        if (event != AVAHI_RESOLVER_FOUND || !address) {
            // The error text is read as an argument, before finish frees the resolver.
            self->finish({}, errorOf(self->m_client));
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        // The timer goes before the result is reported, and the one address found is passed on as
        // a list of one.
        self->m_timer.reset();
        self->finish({platform::ServiceAddress {QString::fromUtf8(text), port}}, QString());
    }

    QObject m_context;
    AvahiClient *m_client;
    platform::NetService m_service;
    AvahiServiceResolver *m_resolver = nullptr;
    std::unique_ptr<QTimer> m_timer;
    Completion m_completion;
};

} // namespace

std::unique_ptr<AvahiNetServiceDirectory> AvahiNetServiceDirectory::create(const QString &defaultName, QString *failure)
{
    std::unique_ptr<AvahiNetServiceDirectory> directory(new AvahiNetServiceDirectory);
    directory->m_defaultName = defaultName;
    int error = 0;
    // Without special flags the client cannot be made while the Avahi daemon is not running. The
    // caller then gets null and, if it passed a place for it, the reason.
    directory->m_client = avahi_client_new(
        directory->m_poll.poll(), AvahiClientFlags(0), [](AvahiClient *, AvahiClientState, void *) {}, nullptr, &error);
    if (!directory->m_client) {
        if (failure)
            *failure = QString::fromUtf8(avahi_strerror(error));
        return nullptr;
    }
    return directory;
}

AvahiNetServiceDirectory::~AvahiNetServiceDirectory()
{
    // Freed in the destructor's body, while the poll object it runs on still exists, since members
    // are destroyed only after the body.
    if (m_client)
        avahi_client_free(m_client);
}

// Nothing reaches the network yet: the object only stores what it needs, and the announcement
// starts with its publish.
std::unique_ptr<platform::NetServicePublication> AvahiNetServiceDirectory::makePublication(
    const platform::NetService &service, quint16 port)
{
    return std::make_unique<AvahiPublication>(m_client, service, m_defaultName, port);
}

std::unique_ptr<platform::NetServiceBrowsing> AvahiNetServiceDirectory::makeBrowsing(
    const QString &type, const QString &domain)
{
    return std::make_unique<AvahiBrowsing>(m_client, type, domain);
}

std::unique_ptr<platform::NetServiceResolution> AvahiNetServiceDirectory::makeResolution(
    const platform::NetService &service)
{
    return std::make_unique<AvahiResolution>(m_client, service);
}
