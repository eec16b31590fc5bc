#pragma once

#include "Platform/UI/views/Button.h"

#include <QRect>

#include <functional>

// A button that runs its block when tapped (touch up inside).
class KRBlockButton : public ui::Button
{
    Q_OBJECT

public:
    explicit KRBlockButton(const QRect &frame = {}, QWidget *parent = nullptr);
    // A custom button with no title, running `completionBlock`.
    explicit KRBlockButton(std::function<void()> completionBlock, QWidget *parent = nullptr);

    const std::function<void()> &completionBlock() const { return m_completionBlock; }
    void setCompletionBlock(std::function<void()> completionBlock) { m_completionBlock = std::move(completionBlock); }

    // Runs the block when there is one.
    void buttonSelected();

private:
    std::function<void()> m_completionBlock;
};
