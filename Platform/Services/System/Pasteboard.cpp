#include "Platform/Services/System/Pasteboard.h"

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
    std::lock_guard lock(state.mutex);
    state.text = text;
    ++state.changes;
}

void Pasteboard::clear()
{
    Contents &state = contents();
    std::lock_guard lock(state.mutex);
    state.text.reset();
    ++state.changes;
}

std::uint64_t Pasteboard::changeCount() const
{
    Contents &state = contents();
    std::lock_guard lock(state.mutex);
    return state.changes;
}

} // namespace platform
