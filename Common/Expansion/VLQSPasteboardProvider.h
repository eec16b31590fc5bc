#pragma once

#include <QString>

#include <optional>

// The clipboard as the expansion engine and scripts see it.
class VLQSPasteboardProvider
{
public:
    virtual ~VLQSPasteboardProvider() = default;

    // None when the clipboard holds no text.
    virtual std::optional<QString> pasteboardStringContent() = 0;
    // None is written as the empty text.
    virtual void updatePasteboard(const std::optional<QString> &text) = 0;
};
