/*
 * Builds a plain view 320 wide and reports the same size as the preferred content size, then calls
 * an optional block each time the view has appeared.
 */
#include "qstouch/Classes/Snippets/VLQSDummyViewController.h"

#include "Platform/UI/kernel/ViewGeometry.h"

#include <QWidget>

#include <cmath>

VLQSDummyViewController::VLQSDummyViewController(double minHeight)
    : m_minHeight(minHeight)
{ }

std::shared_ptr<VLQSDummyViewController> VLQSDummyViewController::dummyViewControllerWithMinHeight(double minHeight)
{
    return std::make_shared<VLQSDummyViewController>(minHeight);
}

void VLQSDummyViewController::loadView()
{
    auto *view = new QWidget;
    // The height is read once, rounded as in preferredContentSize() (99.5 gives 100); a later
    // setMinHeight() doesn't resize this view.
    ui::setFrame(*view, QRect(0, 0, 320, int(std::lround(m_minHeight))));
    ui::setAutoresizingMask(*view, ui::Autoresizing::FlexibleWidth);
    ui::setBackgroundColor(*view, QColor::fromRgbF(0.82f, 0.82f, 0.82f, 1.0f));
    setView(view);
}

void VLQSDummyViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    // Calling an empty std::function would throw.
    if (m_viewDisplayedActionBlock)
        m_viewDisplayedActionBlock();
}

QSize VLQSDummyViewController::preferredContentSize() const
{
    return {320, int(std::lround(m_minHeight))};
}
