#pragma once

#include "Platform/UI/kernel/View.h"

// The mark of the chosen colour behind a colour button's swatch: a white square with a ring in the tint. Found again
// by its tag.
class KRColorButtonSelectionView : public ui::View
{
    Q_OBJECT

public:
    static constexpr int kTag = 123;

    explicit KRColorButtonSelectionView(const QRect &frame, QWidget *parent = nullptr);

protected:
    void draw(QPainter &painter, const QRect &rect) override;
};
