#pragma once

namespace ui {
class NavigationBar;
}

// Fades the bar in or out over 0.4 s. The bar's alpha takes the target at once; only what shows moves.
void fadeIn(ui::NavigationBar &bar);
void fadeOut(ui::NavigationBar &bar);
// Fully opaque only: any other alpha, however close to 1, is not visible.
bool isVisible(const ui::NavigationBar &bar);
