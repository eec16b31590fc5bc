#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/WQActivityButton.h"

#include "Platform/UI/views/ActivityIndicator.h"

WQActivityButton::WQActivityButton(const QRect &frame, QWidget *parent)
    : QWidget(parent)
    , m_indicator(new ui::ActivityIndicator(ui::ActivityIndicator::Style::Gray, this))
{
    setGeometry(frame);
    // The frame's own origin is kept, as the indicator's frame is taken in this view's coordinates.
    m_indicator->setGeometry(frame.adjusted(8, 8, -8, -8));
}

void WQActivityButton::startAnimating()
{
    m_indicator->startAnimating();
}

void WQActivityButton::stopAnimating()
{
    m_indicator->stopAnimating();
}
