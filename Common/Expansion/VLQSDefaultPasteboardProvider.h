#pragma once

#include "Common/Expansion/VLQSPasteboardProvider.h"

#include <memory>

// The clipboard on the general pasteboard. One instance is shared for the life of the process.
class VLQSDefaultPasteboardProvider : public VLQSPasteboardProvider
{
public:
    static std::shared_ptr<VLQSDefaultPasteboardProvider> shared();

    std::optional<QString> pasteboardStringContent() override;
    // A text that cannot be encoded (an unpaired surrogate) is logged and leaves the pasteboard unchanged.
    void updatePasteboard(const std::optional<QString> &text) override;

    // Suppresses writes.
    bool previewOnly() const { return m_previewOnly; }
    void setPreviewOnly(bool previewOnly) { m_previewOnly = previewOnly; }

private:
    bool m_previewOnly = false;
};
