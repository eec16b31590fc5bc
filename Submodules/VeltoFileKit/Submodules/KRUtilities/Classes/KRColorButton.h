#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRBlockButton.h"

#include "Platform/UI/kernel/Color.h"

class QLabel;

// A colour picker's button: shows its swatch above any subviews it is given (the selection mark lies behind it).
class KRColorButton : public KRBlockButton
{
    Q_OBJECT

public:
    explicit KRColorButton(std::function<void()> completionBlock, QWidget *parent = nullptr);

    // The palette colour shown: clear for the no-colour entry, invalid for an entry that could not be read.
    ui::Color color() const { return m_color; }
    void setColor(const ui::Color &color) { m_color = color; }

    // The image of the normal state.
    void setSwatch(const ui::Image &image);

    // Puts the view behind the swatch and every other subview.
    void insertLowestSubview(QWidget *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ui::Color m_color;
    QLabel *m_swatchView = nullptr;
};
