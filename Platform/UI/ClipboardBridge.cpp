#include "Platform/UI/ClipboardBridge.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Application.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ui {

ClipboardBridge::ClipboardBridge(QClipboard *clipboard, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard())
{
    auto &center = platform::NotificationCenter::defaultCenter();
    m_pasteboardToken = center.addObserver(
        platform::Pasteboard::ChangedNotification, [this](const platform::Notification &) { mirrorPasteboard(); });
    m_activeToken = center.addObserver(
        Application::DidBecomeActiveNotification, [this](const platform::Notification &) { checkClipboard(); });
    connect(m_clipboard, &QClipboard::dataChanged, this, &ClipboardBridge::checkClipboard);
    // What the desktop holds at start wins over an empty pasteboard, as when another program copied before.
    if (platform::Pasteboard::general().string())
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
    const std::optional<QString> text = platform::Pasteboard::general().string();
    if (!m_clipboard || text == m_shared)
        return;
    m_shared = text;
    // Set before writing: the clipboard announces our own write at once, and it must not come back as an item.
    if (text) {
        auto *data = new QMimeData;
        data->setText(*text);
        m_clipboard->setMimeData(data);
    } else {
        m_clipboard->clear();
    }
}

void ClipboardBridge::checkClipboard()
{
    if (!m_clipboard)
        return;
    const QMimeData *data = m_clipboard->mimeData();
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    if (text == m_shared)
        return;
    m_shared = text;
    platform::Pasteboard::general().setString(text);
}

} // namespace ui
