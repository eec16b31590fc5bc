#pragma once

#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QMargins>
#include <QToolButton>

#include <optional>

// A compact image button meant as a bar button item's custom view: a tap sends that item's action to its target.
class KRUIButton : public QToolButton
{
    Q_OBJECT

public:
    explicit KRUIButton(const ui::Image &image, QWidget *parent = nullptr);

    // The image shifted 3 points right of centre.
    QMargins contentEdgeInsets() const { return {3, 0, -3, 0}; }

    // The item that carries this button. The platform holds it weakly; the item's own target is weak already.
    std::optional<ui::BarButtonItem> barButton() const { return m_barButton; }
    void setBarButton(const std::optional<ui::BarButtonItem> &item) { m_barButton = item; }

    // Sends the sender's item's action to that item's target; nothing without an item or a target.
    static void click(KRUIButton *sender);

private:
    std::optional<ui::BarButtonItem> m_barButton;
};
