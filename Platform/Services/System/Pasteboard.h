#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Pasteboards shared by every process of the user. The general pasteboard (copy and paste) lives under
// $XDG_RUNTIME_DIR/quillspinner/pasteboards/general/, a per-user memory file system, so clipboard contents never
// reach the disk (without XDG_RUNTIME_DIR: UrlOpener's private fallback runtime folder). Named pasteboards live
// beside it in pasteboards/named/<percent-encoded name>/: "persistent" means outliving the writing process, and a
// fill-in result must not outlive the session.
// Each folder (0700) holds `items.plist` = {"changeCount": integer, "persistent": boolean, "items": [{type: data}]},
// replaced atomically under an exclusive flock on the folder's `lock` file and read under a shared one. Safe from any
// thread.
class Pasteboard
{
public:
    // Representations of an item, keyed by type. Text types hold QString in memory and UTF-8 data on disk; every
    // other type holds QByteArray.
    using Item = QVariantMap;

    inline static const QString ErrorDomain = QStringLiteral("PasteboardErrorDomain");
    enum ErrorCode {
        // The folder cannot be made or used, or the file cannot be written.
        StorageError = 1,
    };

    // Plain text, as other programs read it ("text/plain;charset=utf-8").
    inline static const QString PlainTextType = QStringLiteral("text/plain;charset=utf-8");
    // Plain text under the bare name older readers ask for; held as UTF-8 like the one above.
    inline static const QString GenericPlainTextType = QStringLiteral("text/plain");
    inline static const QString HtmlType = QStringLiteral("text/html");
    inline static const QString RtfType = QStringLiteral("text/rtf");
    // Formatted text with its attachments, as platform::FlatRtfd writes it.
    inline static const QString FlatRtfdType = QStringLiteral("application/x-flat-rtfd");

    static Pasteboard &general();
    // The named pasteboard; null when it does not exist and `create` is false (or the folder cannot be made).
    static std::shared_ptr<Pasteboard> withName(const QString &name, bool create);
    // Removes a named pasteboard with its folder.
    static void remove(const QString &name);

    // Empty for the general pasteboard.
    QString name() const;
    // Named pasteboards the Parts use are persistent; the flag is stored, nothing else tracks owners.
    bool isPersistent() const;
    void setPersistent(bool persistent);

    // Every item, in order.
    QList<Item> items() const;
    qsizetype numberOfItems() const;
    // Replaces every item; false with `error` when the pasteboard could not be written (nothing changed then).
    bool setItems(const QList<Item> &items, Error *error = nullptr);
    // Appends after the items there are; false with `error` when it could not be written.
    bool addItems(const QList<Item> &items, Error *error = nullptr);

    // The first item's text; none when it has no text.
    std::optional<QString> string() const;
    // Replaces every item by one holding the text.
    void setString(const QString &text);
    // The first item's data of `type`; none when it has none.
    std::optional<QByteArray> dataForType(const QString &type) const;
    // Replaces every item by one holding the data under `type`.
    void setData(const QByteArray &data, const QString &type);
    // The first item; empty when there is none.
    Item item() const;
    // Replaces every item by this one.
    void setItem(const Item &representations);
    void clear();
    // Rises with every change, by any process.
    std::uint64_t changeCount() const;

    // The items with the change count they carry, read together.
    struct Contents
    {
        std::uint64_t changeCount = 0;
        QList<Item> items;
    };
    Contents contents() const;
    // Decides and changes under the pasteboard's exclusive lock, so no other process changes it in between: `change`
    // sees the contents and returns the new items, or none to leave them. False with `error` when the pasteboard
    // could not be read or written.
    bool update(const std::function<std::optional<QList<Item>>(const Contents &)> &change, Error *error = nullptr);
    // The folder that holds items.plist; empty when it cannot be used.
    QString folderPath() const;

    // Posted on platform::NotificationCenter after every change of the general pasteboard made in this process, with
    // userInfo "changeCount".
    static const QString ChangedNotification;

    ~Pasteboard();
    Pasteboard(const Pasteboard &) = delete;
    Pasteboard &operator=(const Pasteboard &) = delete;

private:
    struct Private;
    explicit Pasteboard(std::unique_ptr<Private> d);
    void changed(std::uint64_t changeCount);
    std::unique_ptr<Private> d;
};

} // namespace platform
