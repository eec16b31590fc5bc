#include "Platform/Services/System/Pasteboard.h"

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
    std::lock_guard lock(state.mutex);
    state.item = representations;
    ++state.changes;
}

void Pasteboard::clear()
{
    Contents &state = contents();
    std::lock_guard lock(state.mutex);
    state.item.clear();
    ++state.changes;
}

std::uint64_t Pasteboard::changeCount() const
{
    Contents &state = contents();
    std::lock_guard lock(state.mutex);
    return state.changes;
}

} // namespace platform
