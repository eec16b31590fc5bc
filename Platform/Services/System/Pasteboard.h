#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace platform {

// The general pasteboard: the item that copy and paste share. Within this process for now; safe from any thread.
class Pasteboard
{
public:
    static Pasteboard &general();

    // Representations of an item, keyed by type: text as QString, RTF as QByteArray.
    inline static const QString PlainTextType = QStringLiteral("text/plain");
    inline static const QString HtmlType = QStringLiteral("text/html");
    inline static const QString RtfType = QStringLiteral("text/rtf");

    // None when the pasteboard holds no text.
    std::optional<QString> string() const;
    void setString(const QString &text);
    // One item in several representations (PlainTextType and the others); empty when the pasteboard is.
    QVariantMap item() const;
    void setItem(const QVariantMap &representations);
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
