#include "Platform/Services/System/Pasteboard.h"

#include "Platform/Foundation/System/NotificationCenter.h"

#include <QHash>

#include <mutex>

namespace platform {

// In-process placeholder until the shared store lands: same interface, nothing on disk.
struct Pasteboard::Private
{
    QString name;
    mutable std::mutex mutex;
    QList<Item> items;
    bool persistent = false;
    std::uint64_t changes = 0;
};

namespace {

struct Named
{
    std::mutex mutex;
    QHash<QString, std::shared_ptr<Pasteboard>> boards;
};

Named &named()
{
    static Named state;
    return state;
}

} // namespace

const QString Pasteboard::ChangedNotification = QStringLiteral("PasteboardChangedNotification");

Pasteboard::Pasteboard(std::unique_ptr<Private> d)
    : d(std::move(d))
{ }

Pasteboard::~Pasteboard() = default;

Pasteboard &Pasteboard::general()
{
    static Pasteboard pasteboard(std::make_unique<Private>());
    return pasteboard;
}

std::shared_ptr<Pasteboard> Pasteboard::withName(const QString &name, bool create)
{
    Named &state = named();
    std::lock_guard lock(state.mutex);
    auto found = state.boards.constFind(name);
    if (found != state.boards.constEnd())
        return *found;
    if (!create)
        return nullptr;
    auto d = std::make_unique<Private>();
    d->name = name;
    std::shared_ptr<Pasteboard> board(new Pasteboard(std::move(d)));
    state.boards.insert(name, board);
    return board;
}

void Pasteboard::remove(const QString &name)
{
    Named &state = named();
    std::lock_guard lock(state.mutex);
    state.boards.remove(name);
}

QString Pasteboard::name() const
{
    return d->name;
}

bool Pasteboard::isPersistent() const
{
    std::lock_guard lock(d->mutex);
    return d->persistent;
}

void Pasteboard::setPersistent(bool persistent)
{
    std::lock_guard lock(d->mutex);
    d->persistent = persistent;
}

QList<Pasteboard::Item> Pasteboard::items() const
{
    std::lock_guard lock(d->mutex);
    return d->items;
}

qsizetype Pasteboard::numberOfItems() const
{
    std::lock_guard lock(d->mutex);
    return d->items.size();
}

bool Pasteboard::setItems(const QList<Item> &items, Error *)
{
    std::uint64_t count = 0;
    {
        std::lock_guard lock(d->mutex);
        d->items = items;
        count = ++d->changes;
    }
    changed(count);
    return true;
}

bool Pasteboard::addItems(const QList<Item> &items, Error *)
{
    std::uint64_t count = 0;
    {
        std::lock_guard lock(d->mutex);
        d->items.append(items);
        count = ++d->changes;
    }
    changed(count);
    return true;
}

std::optional<QString> Pasteboard::string() const
{
    std::lock_guard lock(d->mutex);
    if (d->items.isEmpty())
        return std::nullopt;
    const auto plain = d->items.constFirst().constFind(PlainTextType);
    if (plain == d->items.constFirst().constEnd())
        return std::nullopt;
    return plain->toString();
}

void Pasteboard::setString(const QString &text)
{
    setItem({{PlainTextType, text}});
}

std::optional<QByteArray> Pasteboard::dataForType(const QString &type) const
{
    std::lock_guard lock(d->mutex);
    if (d->items.isEmpty() || !d->items.constFirst().contains(type))
        return std::nullopt;
    return d->items.constFirst().value(type).toByteArray();
}

void Pasteboard::setData(const QByteArray &data, const QString &type)
{
    setItem({{type, data}});
}

Pasteboard::Item Pasteboard::item() const
{
    std::lock_guard lock(d->mutex);
    return d->items.isEmpty() ? Item() : d->items.constFirst();
}

void Pasteboard::setItem(const Item &representations)
{
    setItems(representations.isEmpty() ? QList<Item>() : QList<Item> {representations});
}

void Pasteboard::clear()
{
    setItems({});
}

std::uint64_t Pasteboard::changeCount() const
{
    std::lock_guard lock(d->mutex);
    return d->changes;
}

void Pasteboard::changed(std::uint64_t changeCount)
{
    if (this != &general())
        return;
    // Outside the lock: observers read the pasteboard back.
    NotificationCenter::defaultCenter().postNotification(
        ChangedNotification, QVariant(), {{QStringLiteral("changeCount"), QVariant::fromValue(changeCount)}});
}

} // namespace platform
