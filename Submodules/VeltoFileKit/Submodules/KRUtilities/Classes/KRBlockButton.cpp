/*
 * Ties a button's touch-up-inside event to a stored block. The block constructor runs through the
 * frame one, so the event is connected once, and the block is looked up at each tap, so it can be
 * set or replaced later.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRBlockButton.h"

#include "Platform/UI/kernel/ViewGeometry.h"

KRBlockButton::KRBlockButton(const QRect &frame, QWidget *parent)
    : ui::Button(QString(), parent)
{
    // The default QRect is not valid, so a button made without a frame keeps the geometry it has.
    if (frame.isValid())
        ui::setFrame(*this, frame);
    addTarget(Event::TouchUpInside, [this](QObject *) { buttonSelected(); });
}

KRBlockButton::KRBlockButton(std::function<void()> completionBlock, QWidget *parent)
    : KRBlockButton(QRect(), parent)
{
    m_completionBlock = std::move(completionBlock);
}

void KRBlockButton::buttonSelected()
{
    // A copy, so that a block that replaces itself finishes.
    if (const std::function<void()> block = m_completionBlock)
        block();
}
