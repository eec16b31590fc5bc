#pragma once

#include "Platform/UI/kernel/Color.h"

// The library's fixed palette; each call makes a new colour.
ui::Color kru_blue();
ui::Color kru_blueWithNinetyPercentOpacity();
ui::Color kru_lightTransparentBlue();
ui::Color kru_orange();
ui::Color kru_grey();
ui::Color kru_black();
ui::Color kru_green();
ui::Color kru_cropLineColor();
