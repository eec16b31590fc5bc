/*
 * Gives a bar button item an action that can be replaced later. Every constructor ends in wire(),
 * which fills the shared block and sets a tap handler that looks the block up at each tap.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRBarButtonItem.h"

#include <QIcon>

KRBarButtonItem::KRBarButtonItem(SystemItem systemItem, ActionBlock handler)
    : ui::BarButtonItem(systemItem)
{
    wire(std::move(handler));
}

KRBarButtonItem::KRBarButtonItem(const ui::Image &image, ActionBlock handler)
    : KRBarButtonItem(image, Style::Plain, std::move(handler))
{ }

KRBarButtonItem::KRBarButtonItem(const ui::Image &image, Style style, ActionBlock handler)
{
    setImage(image.isNull() ? QIcon() : QIcon(image.toPixmap()));
    setStyle(style);
    wire(std::move(handler));
}

void KRBarButtonItem::clicked(const ui::BarButtonItem &sender) const
{
    // Copied first: the block may replace itself.
    if (const ActionBlock block = *m_actionBlock)
        block(sender);
}

void KRBarButtonItem::wire(ActionBlock handler)
{
    *m_actionBlock = std::move(handler);
    // Captures the shared pointer and not this, so a copy kept by a bar still works after the
    // original item is gone.
    setOnTap([block = m_actionBlock](const ui::BarButtonItem &sender) {
        if (const ActionBlock run = *block)
            run(sender);
    });
}
