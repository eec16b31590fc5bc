#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QClipboard;

namespace ui {

// Joins platform::Pasteboard::general() to the desktop clipboard while it lives. The general pasteboard's item goes
// to the clipboard after every change of it, as plain text, HTML and RTF (offered as application/rtf and text/rtf,
// the names desktop programs read); a clipboard change by another program becomes one new general item with those
// of its representations that the pasteboard carries,
// seen when the clipboard says so and checked again when the application becomes active (a change while we were
// away may not have been announced). What one side took from the other never goes back, so there are no loops:
// clipboard data from the general pasteboard carries its change count under a type of ours and is never taken back,
// and a desktop change becomes one item once, whichever of our processes sees it first (decided under the
// pasteboard's lock).
// Named pasteboards never reach the desktop. Main thread only.
class ClipboardBridge : public QObject
{
    Q_OBJECT

public:
    // The application's clipboard when none is given.
    explicit ClipboardBridge(QClipboard *clipboard = nullptr, QObject *parent = nullptr);
    ~ClipboardBridge() override;
    ClipboardBridge(const ClipboardBridge &) = delete;
    ClipboardBridge &operator=(const ClipboardBridge &) = delete;

    // Takes a change of the desktop clipboard into the general pasteboard now, if there is one.
    void checkClipboard();

private:
    void mirrorPasteboard();

    QPointer<QClipboard> m_clipboard;
    // The representations both sides last agreed on; empty while the pasteboard holds none of them.
    QVariantMap m_shared;
    platform::NotificationCenter::Token m_pasteboardToken = 0;
    platform::NotificationCenter::Token m_activeToken = 0;
};

} // namespace ui
