#pragma once

#include <mutex>
#include <utility>

namespace platform {

// A value read and written whole from any thread, like an atomic property.
template<typename T> class LockedValue
{
public:
    LockedValue() = default;
    explicit LockedValue(T value)
        : m_value(std::move(value))
    { }

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    // Changes the value in place under the lock.
    template<typename F> void update(F change)
    {
        std::lock_guard lock(m_mutex);
        change(m_value);
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_value, value); // the old value goes outside the lock
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace platform
