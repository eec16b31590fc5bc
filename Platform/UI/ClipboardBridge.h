#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QClipboard;

namespace ui {

// Joins platform::Pasteboard::general() to the desktop clipboard while it lives. The general pasteboard's text goes
// to the clipboard after every change of it; a clipboard change by another program becomes one new general item,
// seen when the clipboard says so and checked again when the application becomes active (a change while we were
// away may not have been announced). What one side took from the other never goes back, so there are no loops.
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
    // The text both sides last agreed on; none while the pasteboard is empty.
    std::optional<QString> m_shared;
    platform::NotificationCenter::Token m_pasteboardToken = 0;
    platform::NotificationCenter::Token m_activeToken = 0;
};

} // namespace ui
