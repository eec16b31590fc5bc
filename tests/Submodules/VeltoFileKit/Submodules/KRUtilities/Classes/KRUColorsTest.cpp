/*
 * Builds each listed colour through its factory function, converts it to QColor and compares the
 * four channels with the stated values on a 0 to 1 scale. The table drives one loop, and the
 * colour's name is printed with a failing channel.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUColors.h"

#include <gtest/gtest.h>

namespace {

struct PaletteCase
{
    const char *name;
    ui::Color (*make)();
    double red, green, blue, alpha;
};

TEST(KRUColorsTest, ComponentsAreTheStatedOnes)
{
    const PaletteCase cases[] = {
        {"blue", kru_blue, 57.0 / 255, 136.0 / 255, 200.0 / 255, 1.0},
        {"blue 90", kru_blueWithNinetyPercentOpacity, 57.0 / 255, 136.0 / 255, 200.0 / 255, 0.9},
        {"light blue", kru_lightTransparentBlue, 57.0 / 255, 136.0 / 255, 200.0 / 255, 0.3},
        {"orange", kru_orange, 0.933, 0.596, 0.192, 1.0},
        {"grey", kru_grey, 0.451, 0.478, 0.498, 1.0},
        {"black", kru_black, 0.11, 0.098, 0.098, 1.0},
        {"green", kru_green, 0.373, 0.733, 0.275, 1.0},
        {"crop line", kru_cropLineColor, 0.192, 0.725, 0.922, 1.0},
    };
    for (const PaletteCase &c : cases) {
        // The tolerance of 1e-4 needs more than 8 bits a channel: 0.933 rounded to 238/255 is
        // about 0.9333 and would already fail.
        const QColor color = c.make().toQColor();
        // QColor keeps 16 bits a channel.
        EXPECT_NEAR(color.redF(), c.red, 1e-4) << c.name;
        EXPECT_NEAR(color.greenF(), c.green, 1e-4) << c.name;
        EXPECT_NEAR(color.blueF(), c.blue, 1e-4) << c.name;
        EXPECT_NEAR(color.alphaF(), c.alpha, 1e-4) << c.name;
    }
    // Not pure black: a warm dark grey.
    EXPECT_GT(kru_black().toQColor().redF(), kru_black().toQColor().greenF());
}

} // namespace
