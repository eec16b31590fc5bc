#pragma once

// What the share tests look at: the share sheet the manager shows, and a formatted text to share.

#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/UI/presentation/ActivitySheet.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <memory>

namespace qstest {

// The share sheet on top of the manager's stack, or null.
inline std::shared_ptr<ui::ActivitySheet> shownShareSheet()
{
    const auto items = VLPopoverAndSheetManager::activeList();
    if (items.isEmpty() || items.last().identifier != VLQSSnippetActionHandler::kActivityIdentifier)
        return nullptr;
    const auto &item = items.last();
    return std::dynamic_pointer_cast<ui::ActivitySheet>(item.activity ? item.activity : item.popover);
}

// The text with its first `boldLength` characters (all when negative) in bold 17-point DejaVu Sans.
inline platform::AttributedString boldText(const QString &text, qsizetype boldLength = -1)
{
    platform::AttributedString formatted(text);
    platform::Font bold;
    bold.family = QStringLiteral("DejaVu Sans");
    bold.name = QStringLiteral("DejaVuSans-Bold");
    bold.pointSize = 17;
    bold.bold = true;
    const qsizetype length = boldLength < 0 ? text.size() : boldLength;
    if (length > 0)
        formatted.addAttribute(platform::AttributeName::Font, QVariant::fromValue(bold), {0, length});
    return formatted;
}

} // namespace qstest
