/*
 * Keeps the general pasteboard and the desktop clipboard in step by copying whichever side changed
 * to the other. Both directions reduce the content to a map of plain text, HTML and RTF and
 * compare it with m_shared, which is updated before the other side is written. The echo of a write
 * therefore compares equal and stops there. The constructor hooks up the change signals first and
 * then runs one direction once.
 */
#include "Platform/UI/ClipboardBridge.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Application.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ui {

namespace {

using platform::Pasteboard;

// RTF goes out under this MIME name as well as Pasteboard::RtfType, and this name is tried first
// when reading.
const QString kDesktopRtf = QStringLiteral("application/rtf");

// What the bridge carries of a pasteboard item, in one form: text and HTML as QString, RTF as bytes.
QVariantMap carried(const QVariantMap &item)
{
    // The fixed value types let an item compare equal to the same content read back from the
    // clipboard. An item with none of the three types gives an empty map.
    QVariantMap kept;
    for (const QString &type : {Pasteboard::PlainTextType, Pasteboard::HtmlType}) {
        if (item.contains(type))
            kept.insert(type, item.value(type).toString());
    }
    if (item.contains(Pasteboard::RtfType))
        kept.insert(Pasteboard::RtfType, item.value(Pasteboard::RtfType).toByteArray());
    return kept;
}

QMimeData *toMimeData(const QVariantMap &item)
{
    // The caller owns the result until QClipboard::setMimeData takes it over.
    auto *data = new QMimeData;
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
    // The first name present wins, so RTF offered under both gives one entry.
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
    // The observers' lambdas hold a plain this, so they must go before the bridge does. The
    // dataChanged connection needs no such step, because QObject drops it on destruction.
    auto &center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(m_pasteboardToken);
    center.removeObserver(m_activeToken);
}

void ClipboardBridge::mirrorPasteboard()
{
    const QVariantMap item = carried(Pasteboard::general().item());
    if (!m_clipboard || item == m_shared)
        return;
    m_shared = item;
    // Set before writing: the clipboard announces our own write at once, and it must not come back as an item.
    if (!item.isEmpty())
        m_clipboard->setMimeData(toMimeData(item));
    else
        m_clipboard->clear();
}

void ClipboardBridge::checkClipboard()
{
    if (!m_clipboard)
        return;
    const QMimeData *data = m_clipboard->mimeData();
    const QVariantMap item = data ? fromMimeData(*data) : QVariantMap();
    // A clipboard with none of the carried formats leaves the pasteboard as it was, whereas an
    // emptied pasteboard does clear the clipboard.
    if (item.isEmpty() || item == m_shared)
        return;
    m_shared = item;
    Pasteboard::general().setItem(item);
}

} // namespace ui
