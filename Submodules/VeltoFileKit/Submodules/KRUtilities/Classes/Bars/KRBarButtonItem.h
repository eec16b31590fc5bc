#pragma once

#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <functional>
#include <memory>

// A bar button item that runs a block when tapped. Copies share the block, as the bars keep copies of the one item,
// so setting it later reaches the item already shown.
class KRBarButtonItem : public ui::BarButtonItem
{
public:
    using ActionBlock = std::function<void(const ui::BarButtonItem &sender)>;

    KRBarButtonItem(SystemItem systemItem, ActionBlock handler);
    KRBarButtonItem(const ui::Image &image, ActionBlock handler);
    KRBarButtonItem(const ui::Image &image, Style style, ActionBlock handler);

    // Runs the block with the sender; nothing without one.
    void clicked(const ui::BarButtonItem &sender) const;

    ActionBlock actionBlock() const { return *m_actionBlock; }
    void setActionBlock(ActionBlock block) { *m_actionBlock = std::move(block); }

private:
    void wire(ActionBlock handler);

    std::shared_ptr<ActionBlock> m_actionBlock = std::make_shared<ActionBlock>();
};
