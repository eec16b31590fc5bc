#include "Platform/Services/System/Pasteboard.h"

#include "Platform/Foundation/System/NotificationCenter.h"

#include <mutex>

namespace platform {

namespace {

struct Contents
{
    std::mutex mutex;
    QVariantMap item;
    std::uint64_t changes = 0;
};

Contents &contents()
{
    static Contents state;
    return state;
}

} // namespace

const QString Pasteboard::ChangedNotification = QStringLiteral("PasteboardChangedNotification");

Pasteboard &Pasteboard::general()
{
    static Pasteboard pasteboard;
    return pasteboard;
}

std::optional<QString> Pasteboard::string() const
{
    Contents &state = contents();
    std::lock_guard lock(state.mutex);
    const auto plain = state.item.constFind(Pasteboard::PlainTextType);
    if (plain == state.item.constEnd())
        return std::nullopt;
    return plain->toString();
}

void Pasteboard::setString(const QString &text)
{
    setItem({{PlainTextType, text}});
}

QVariantMap Pasteboard::item() const
{
    Contents &state = contents();
    std::lock_guard lock(state.mutex);
    return state.item;
}

void Pasteboard::setItem(const QVariantMap &representations)
{
    Contents &state = contents();
    std::uint64_t count = 0;
    {
        std::lock_guard lock(state.mutex);
        state.item = representations;
        count = ++state.changes;
    }
    changed(count);
}

void Pasteboard::clear()
{
    Contents &state = contents();
    std::uint64_t count = 0;
    {
        std::lock_guard lock(state.mutex);
        state.item.clear();
        count = ++state.changes;
    }
    changed(count);
}

std::uint64_t Pasteboard::changeCount() const
{
    Contents &state = contents();
    std::lock_guard lock(state.mutex);
    return state.changes;
}

void Pasteboard::changed(std::uint64_t changeCount)
{
    // Outside the lock: observers read the pasteboard back.
    NotificationCenter::defaultCenter().postNotification(
        ChangedNotification, QVariant(), {{QStringLiteral("changeCount"), QVariant::fromValue(changeCount)}});
}

} // namespace platform
