#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <functional>
#include <memory>

// A blank light grey screen of a fixed height, usable as a popover's content; runs its block after every
// appearance. Main thread.
class VLQSDummyViewController : public ui::ViewController
{
    Q_OBJECT

public:
    explicit VLQSDummyViewController(double minHeight);
    static std::shared_ptr<VLQSDummyViewController> dummyViewControllerWithMinHeight(double minHeight);

    double minHeight() const { return m_minHeight; }
    void setMinHeight(double height) { m_minHeight = height; }
    const std::function<void()> &viewDisplayedActionBlock() const { return m_viewDisplayedActionBlock; }
    void setViewDisplayedActionBlock(std::function<void()> block) { m_viewDisplayedActionBlock = std::move(block); }

    void loadView() override;
    void viewDidAppear(bool animated) override;
    // 320 x minHeight.
    QSize preferredContentSize() const override;

private:
    double m_minHeight = 0;
    std::function<void()> m_viewDisplayedActionBlock;
};
