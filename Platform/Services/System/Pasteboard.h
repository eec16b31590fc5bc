#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// The general pasteboard: the text that copy and paste share. Within this process for now; safe from any thread.
class Pasteboard
{
public:
    static Pasteboard &general();

    // None when the pasteboard holds no text.
    std::optional<QString> string() const;
    void setString(const QString &text);
    void clear();
    // Rises with every change.
    std::uint64_t changeCount() const;

    // Posted on platform::NotificationCenter after every change, with userInfo "changeCount".
    static const QString ChangedNotification;

private:
    Pasteboard() = default;
    void changed(std::uint64_t changeCount);
};

} // namespace platform
