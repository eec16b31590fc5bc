#include "Platform/Services/System/Pasteboard.h"

#include "Platform/Foundation/System/NotificationCenter.h"

#include <mutex>

namespace platform {

namespace {

struct Contents
{
    std::mutex mutex;
    std::optional<QString> text;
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
    return state.text;
}

void Pasteboard::setString(const QString &text)
{
    Contents &state = contents();
    std::uint64_t count = 0;
    {
        std::lock_guard lock(state.mutex);
        state.text = text;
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
        state.text.reset();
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
