#pragma once

#include "Platform/UI/views/BarButtonItem.h"

// A flexible space without target or action.
ui::BarButtonItem wq_flexibleSpaceButtonItem();
// A fixed space without target or action, 30 points wide (callers set their own width).
ui::BarButtonItem wq_fixedSpaceButtonItem();
