/*
 * Keeps services in a list in memory and answers publishing, browsing and resolving from that
 * list. The objects the directory makes share one Registry through a shared_ptr, so they keep
 * working if the directory goes first. The registry knows browsers and waiting resolves only by
 * weak pointers, so dropping the state its object owns ends the reports. An added entry is
 * announced to matching browsers and answers matching resolves; a removed one is announced to
 * browsers. Callbacks run from blocks on the main queue, not inside the call that caused them.
 */
#include "Platform/Services/Network/InProcessNetServiceDirectory.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Device.h"

#include <chrono>

namespace platform {

namespace {

// Ignores the name: it answers whether two services belong to the same search. "local." and
// "local" match, but a difference in letter case does not.
bool sameKind(const NetService &a, const NetService &b)
{
    return withoutFinalDot(a.type) == withoutFinalDot(b.type) && withoutFinalDot(a.domain) == withoutFinalDot(b.domain);
}

struct BrowserState
{
    NetService kind;
    NetServiceBrowsing::Events events;
};

struct ResolveState
{
    NetService service;
    // Taken out when the resolve is answered or times out, so an empty function marks one that is
    // finished.
    NetServiceResolution::Completion completion;
};

} // namespace

struct InProcessNetServiceDirectory::Registry
{
    struct Entry
    {
        NetService service;
        quint16 port = 0;
    };
    QList<Entry> entries;
    QList<std::weak_ptr<BrowserState>> browsers;
    QList<std::weak_ptr<ResolveState>> resolves;
    int failures = 0;
    int failureCode = 0;

    // The pointer leads into `entries` and holds only until that list next changes.
    const Entry *find(const NetService &service) const
    {
        for (const Entry &entry : entries) {
            if (entry.service.name == service.name && sameKind(entry.service, service))
                return &entry;
        }
        return nullptr;
    }

    // An empty name stands for the device's. With "Desk" and "Desk #2" taken the loop ends at
    // "Desk #3"; a number freed earlier is used again, since counting restarts at 2. Only services
    // of the same type and domain collide.
    QString freeName(const NetService &service) const
    {
        const QString base = service.name.isEmpty() ? Device::name() : service.name;
        NetService probe = service;
        probe.name = base;
        for (int n = 2; find(probe); ++n)
            probe.name = QStringLiteral("%1 #%2").arg(base).arg(n);
        return probe.name;
    }

    // Does not look for a duplicate: publish() picks a free name first, and setForeignService()
    // removes the old entry first.
    void add(const Entry &entry)
    {
        entries.append(entry);
        tellBrowsers(entry.service, true);
        for (const auto &weak : std::as_const(resolves)) {
            const auto resolve = weak.lock();
            // Answered resolves stay in the list while their owner lives, so the test for a
            // completion keeps a later entry of the same name from answering them again.
            if (resolve && resolve->completion && resolve->service.name == entry.service.name
                && sameKind(resolve->service, entry.service))
                answer(resolve, entry.port);
        }
    }

    void remove(const NetService &service)
    {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).service.name == service.name && sameKind(entries.at(i).service, service)) {
                // The stored entry is reported rather than the argument, so browsers get type and
                // domain spelled as they were when it was added. An unknown service leaves the
                // loop without a report.
                const Entry gone = entries.takeAt(i);
                tellBrowsers(gone.service, false);
                return;
            }
        }
    }

    void tellBrowsers(const NetService &service, bool found)
    {
        browsers.removeIf([](const auto &weak) { return weak.expired(); });
        for (const auto &weak : std::as_const(browsers)) {
            const auto browser = weak.lock();
            if (!browser || !sameKind(browser->kind, service))
                continue;
            // Captures the weak pointer, not the locked one: a browser destroyed before the block
            // runs must hear nothing, and the block must not keep its state alive.
            DispatchQueue::main().async([weak, service, found] {
                if (const auto live = weak.lock()) {
                    const auto &report = found ? live->events.found : live->events.removed;
                    if (report)
                        report(service, false);
                }
            });
        }
    }

    static void answer(const std::shared_ptr<ResolveState> &resolve, quint16 port)
    {
        // The completion is taken now, not in the block, so a time-out or another entry arriving
        // before the block runs finds it empty and cannot answer twice. The block still checks the
        // state, which lets stop() silence an answer already queued.
        auto completion = std::exchange(resolve->completion, {});
        DispatchQueue::main().async([weak = std::weak_ptr<ResolveState>(resolve), completion, port] {
            if (weak.lock())
                completion({ServiceAddress {QStringLiteral("127.0.0.1"), port}}, QString());
        });
    }
};

namespace {

using Registry = InProcessNetServiceDirectory::Registry;

// Its blocks capture `this` together with a shared flag. The destructor clears the flag, and a
// block reads it before touching any member, so one that runs after destruction does nothing.
class InProcessPublication final : public NetServicePublication
{
public:
    InProcessPublication(std::shared_ptr<Registry> registry, const NetService &service, quint16 port)
        : m_registry(std::move(registry))
        , m_service(service)
        , m_port(port)
        , m_alive(std::make_shared<bool>(true))
    { }

    ~InProcessPublication() override
    {
        *m_alive = false;
        withdraw();
    }

    void publish(Events events) override
    {
        m_events = std::move(events);
        DispatchQueue::main().async([this, alive = m_alive] {
            if (!*alive)
                return;
            // Each refused publication uses up one failure: after failNextPublications(2, code)
            // two are refused and the third goes through.
            if (m_registry->failures > 0) {
                --m_registry->failures;
                if (m_events.didNotPublish)
                    m_events.didNotPublish(m_registry->failureCode, QStringLiteral("refused for testing"));
                return;
            }
            m_published = m_service;
            // The chosen name goes into a copy, so m_service keeps the name asked for while
            // withdraw() removes the entry that was really added.
            m_published.name = m_registry->freeName(m_service);
            m_registry->add({m_published, m_port});
            // Set before the report, so that name() already answers inside the `published`
            // callback.
            m_isPublished = true;
            if (m_events.published)
                m_events.published(m_published.name);
        });
    }

    QString name() const override { return m_isPublished ? m_published.name : QString(); }

    // The entry goes at once and the report follows on the queue, even if nothing had been
    // published.
    void stop() override
    {
        withdraw();
        DispatchQueue::main().async([this, alive = m_alive] {
            if (*alive && m_events.stopped)
                m_events.stopped();
        });
    }

private:
    void withdraw()
    {
        // Guards against a second removal, as when the destructor follows stop(): by then another
        // publication may hold the same name, and its entry would be taken instead.
        if (m_isPublished)
            m_registry->remove(m_published);
        m_isPublished = false;
    }

    std::shared_ptr<Registry> m_registry;
    NetService m_service;
    NetService m_published;
    quint16 m_port;
    std::shared_ptr<bool> m_alive;
    Events m_events;
    bool m_isPublished = false;
};

// Holds the lasting reference to its state; destroying it makes the registry's weak pointer
// expire, and tellBrowsers() then drops it.
class InProcessBrowsing final : public NetServiceBrowsing
{
public:
    InProcessBrowsing(std::shared_ptr<Registry> registry, const NetService &kind)
        : m_registry(std::move(registry))
        , m_state(std::make_shared<BrowserState>(BrowserState {kind, {}}))
    { }

    bool search(Events events) override
    {
        m_state->events = std::move(events);
        m_registry->browsers.append(m_state);
        QList<NetService> present;
        for (const auto &entry : std::as_const(m_registry->entries)) {
            if (sameKind(entry.service, m_state->kind))
                present.append(entry.service);
        }
        // What is there already comes as one burst.
        DispatchQueue::main().async([weak = std::weak_ptr<BrowserState>(m_state), present] {
            for (qsizetype i = 0; i < present.size(); ++i) {
                // Locked anew for each service, because a `found` callback may destroy the browser
                // in the middle of the burst.
                const auto live = weak.lock();
                if (!live || !live->events.found)
                    return;
                // With three services the flag is true, true, false. With none there is no report
                // at all.
                live->events.found(present.at(i), i + 1 < present.size());
            }
        });
        return true;
    }

private:
    std::shared_ptr<Registry> m_registry;
    std::shared_ptr<BrowserState> m_state;
};

class InProcessResolution final : public NetServiceResolution
{
public:
    InProcessResolution(std::shared_ptr<Registry> registry, const NetService &service)
        : m_registry(std::move(registry))
        , m_service(service)
    { }

    ~InProcessResolution() override { stop(); }

    void resolve(double timeoutSeconds, Completion completion) override
    {
        // Drops the state of an earlier call, so that its answer or time-out goes unreported.
        stop();
        m_state = std::make_shared<ResolveState>(ResolveState {m_service, std::move(completion)});
        if (const Registry::Entry *entry = m_registry->find(m_service)) {
            Registry::answer(m_state, entry->port);
            return;
        }
        // Not known yet: the resolve waits here until add() brings a matching entry or the time
        // runs out.
        m_registry->resolves.removeIf([](const auto &weak) { return weak.expired(); });
        m_registry->resolves.append(m_state);
        if (timeoutSeconds > 0) {
            // Fractions of a millisecond are cut off: 1.5 seconds become 1500 ms. With 0 no timer
            // starts and the resolve waits on.
            DispatchQueue::main().after(std::chrono::milliseconds(qint64(timeoutSeconds * 1000)),
                [weak = std::weak_ptr<ResolveState>(m_state)] {
                    const auto live = weak.lock();
                    if (!live || !live->completion)
                        return;
                    // Emptied before the call, so an entry added from inside the callback finds
                    // nothing left to answer.
                    std::exchange(live->completion, {})({}, QStringLiteral("the service did not resolve in time"));
                });
        }
    }

    // The state has no other lasting owner, so this alone silences a queued answer, the timer and
    // the registry's list.
    void stop() override { m_state.reset(); }

private:
    std::shared_ptr<Registry> m_registry;
    NetService m_service;
    std::shared_ptr<ResolveState> m_state;
};

} // namespace

InProcessNetServiceDirectory::InProcessNetServiceDirectory()
    : m_registry(std::make_shared<Registry>())
{ }

InProcessNetServiceDirectory::~InProcessNetServiceDirectory() = default;

std::unique_ptr<NetServicePublication> InProcessNetServiceDirectory::makePublication(
    const NetService &service, quint16 port)
{
    return std::make_unique<InProcessPublication>(m_registry, service, port);
}

std::unique_ptr<NetServiceBrowsing> InProcessNetServiceDirectory::makeBrowsing(
    const QString &type, const QString &domain)
{
    return std::make_unique<InProcessBrowsing>(m_registry, NetService {domain, type, QString()});
}

std::unique_ptr<NetServiceResolution> InProcessNetServiceDirectory::makeResolution(const NetService &service)
{
    return std::make_unique<InProcessResolution>(m_registry, service);
}

// Replaces what is left of an earlier count. The count is read when a publication's block runs, so
// one requested just before this call can be refused too.
void InProcessNetServiceDirectory::failNextPublications(int count, int code)
{
    m_registry->failures = count;
    m_registry->failureCode = code;
}

void InProcessNetServiceDirectory::setForeignService(const NetService &service, quint16 port)
{
    // Removing first makes a second call a change of port: browsers hear `removed`, then `found`.
    // The name is used as given, without a search for a free one.
    m_registry->remove(service);
    if (port)
        m_registry->add({service, port});
}

} // namespace platform
