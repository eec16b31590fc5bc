#pragma once

#include "Platform/UI/itemviews/ReorderableFlowLayout.h"

// The stacking grid's layout: hovering over an item makes it the drop target without moving any cell, and a
// press that the delegate refuses starts nothing.
class KRStackableCollectionViewFlowLayout : public ui::ReorderableFlowLayout
{
    Q_OBJECT

public:
    void invalidateLayoutIfNecessary() override;
    void handleLongPressGesture(ui::GestureState state, QPointF point) override;
};
