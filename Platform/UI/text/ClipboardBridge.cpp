#include "Platform/UI/text/ClipboardBridge.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/FlatRtfd.h"
#include "Platform/Foundation/Text/RtfWriter.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/kernel/Application.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ui {

namespace {

using platform::Pasteboard;

const QString kDesktopRtf = QStringLiteral("application/rtf");
// Ours, on clipboard data that came from the general pasteboard: the change count of the item it holds.
const QString kChangeCountType = QStringLiteral("application/x-quillspinner-pasteboard-change");

// What the bridge carries of a pasteboard item, in one form: text and HTML as QString, RTF as bytes. An item with
// only the bare plain type or only flat RTFD still reaches the desktop: its plain text and RTF are made from them.
QVariantMap carried(const QVariantMap &item)
{
    QVariantMap kept;
    for (const QString &type : {Pasteboard::PlainTextType, Pasteboard::HtmlType}) {
        if (item.contains(type))
            kept.insert(type, item.value(type).toString());
    }
    if (!kept.contains(Pasteboard::PlainTextType) && item.contains(Pasteboard::GenericPlainTextType))
        kept.insert(Pasteboard::PlainTextType, item.value(Pasteboard::GenericPlainTextType).toString());
    if (item.contains(Pasteboard::RtfType)) {
        kept.insert(Pasteboard::RtfType, item.value(Pasteboard::RtfType).toByteArray());
    } else if (item.contains(Pasteboard::FlatRtfdType)) {
        if (const auto text = platform::FlatRtfd::read(item.value(Pasteboard::FlatRtfdType).toByteArray(), nullptr))
            kept.insert(Pasteboard::RtfType, platform::RtfWriter::write(*text));
    }
    return kept;
}

QMimeData *toMimeData(const QVariantMap &item, std::uint64_t changeCount)
{
    auto *data = new QMimeData;
    data->setData(kChangeCountType, QByteArray::number(quint64(changeCount)));
    if (item.contains(Pasteboard::PlainTextType))
        data->setText(item.value(Pasteboard::PlainTextType).toString());
    if (item.contains(Pasteboard::HtmlType))
        data->setHtml(item.value(Pasteboard::HtmlType).toString());
    if (item.contains(Pasteboard::RtfType)) {
        const QByteArray rtf = item.value(Pasteboard::RtfType).toByteArray();
        data->setData(kDesktopRtf, rtf);
        data->setData(Pasteboard::RtfType, rtf);
    }
    return data;
}

QVariantMap fromMimeData(const QMimeData &data)
{
    QVariantMap item;
    if (data.hasText())
        item.insert(Pasteboard::PlainTextType, data.text());
    if (data.hasHtml())
        item.insert(Pasteboard::HtmlType, data.html());
    for (const QString &type : {kDesktopRtf, Pasteboard::RtfType}) {
        if (data.hasFormat(type)) {
            item.insert(Pasteboard::RtfType, data.data(type));
            break;
        }
    }
    return item;
}

} // namespace

ClipboardBridge::ClipboardBridge(QClipboard *clipboard, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard())
{
    auto &center = platform::NotificationCenter::defaultCenter();
    m_pasteboardToken = center.addObserver(
        Pasteboard::ChangedNotification, [this](const platform::Notification &) { mirrorPasteboard(); });
    m_activeToken = center.addObserver(
        Application::DidBecomeActiveNotification, [this](const platform::Notification &) { checkClipboard(); });
    connect(m_clipboard, &QClipboard::dataChanged, this, &ClipboardBridge::checkClipboard);
    // What the desktop holds at start wins over an empty pasteboard, as when another program copied before.
    if (!carried(Pasteboard::general().item()).isEmpty())
        mirrorPasteboard();
    else
        checkClipboard();
}

ClipboardBridge::~ClipboardBridge()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(m_pasteboardToken);
    center.removeObserver(m_activeToken);
}

void ClipboardBridge::mirrorPasteboard()
{
    const Pasteboard::Contents contents = Pasteboard::general().contents();
    const QVariantMap item = contents.items.isEmpty() ? QVariantMap() : carried(contents.items.constFirst());
    if (!m_clipboard || item == m_shared)
        return;
    m_shared = item;
    // Already there (the item came from the clipboard, maybe through another process): the program that copied it
    // keeps the clipboard.
    const QMimeData *shown = m_clipboard->mimeData();
    if (!item.isEmpty() && shown && fromMimeData(*shown) == item)
        return;
    // Set before writing: the clipboard announces our own write at once, and it must not come back as an item.
    if (!item.isEmpty())
        m_clipboard->setMimeData(toMimeData(item, contents.changeCount));
    else
        m_clipboard->clear();
}

void ClipboardBridge::checkClipboard()
{
    if (!m_clipboard)
        return;
    const QMimeData *data = m_clipboard->mimeData();
    if (data && data->hasFormat(kChangeCountType)) {
        // Put there from the general pasteboard, by this process or another: never an item again. When the
        // pasteboard has changed since (a process without a clipboard did it), the clipboard follows it.
        bool ok = false;
        const std::uint64_t count = data->data(kChangeCountType).toULongLong(&ok);
        if (!ok || count != Pasteboard::general().changeCount()) {
            m_shared.clear();
            mirrorPasteboard();
        }
        return;
    }
    const QVariantMap item = data ? fromMimeData(*data) : QVariantMap();
    if (item.isEmpty() || item == m_shared)
        return;
    m_shared = item;
    // Every process of ours sees the same desktop change: the first to take the lock makes it the item, the others
    // find it there already.
    platform::Error error;
    const bool written = Pasteboard::general().update(
        [&](const Pasteboard::Contents &now) -> std::optional<QList<Pasteboard::Item>> {
            if (!now.items.isEmpty() && carried(now.items.constFirst()) == item)
                return std::nullopt;
            return QList<Pasteboard::Item> {item};
        },
        &error);
    if (!written)
        platform::SystemLog::write(QStringLiteral("Cannot take the clipboard: %1").arg(error.description()));
}

} // namespace ui
