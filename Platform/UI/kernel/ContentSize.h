#pragma once

#include "Platform/UI/kernel/Font.h"

#include <QString>
#include <QStringList>

namespace ui {

// The text size category. It follows the desktop's font size: at the desktop's default size the body text is 17
// points, and it grows or shrinks in proportion to a larger or smaller desktop font; the category is the one whose
// body size lies nearest. A fixed category (the app's preference, or a test) overrides the desktop. Every change of
// the body size posts kContentSizeCategoryDidChange on platform::NotificationCenter, user info {category}.
class ContentSize
{
public:
    static const QString kContentSizeCategoryDidChange;
    static const QString kCategoryKey; // "category"
    // The desktop font size, in points, that gives body text of 17.
    static constexpr double kDesktopDefaultPointSize = 10.0;

    static const QString kExtraSmall, kSmall, kMedium, kLarge, kExtraLarge, kExtraExtraLarge, kExtraExtraExtraLarge,
        kAccessibilityMedium, kAccessibilityLarge, kAccessibilityExtraLarge, kAccessibilityExtraExtraLarge,
        kAccessibilityExtraExtraExtraLarge;
    // Smallest first.
    static QStringList categories();

    static QString category();
    // Fixes the category; an empty one follows the desktop again. An unknown one is refused (false).
    static bool setCategory(const QString &category);
    static bool isFixed();

    static double bodySize();
    // A text style's size now: its size at the default category, scaled as the body is.
    static double pointSize(Font::TextStyle style);
};

} // namespace ui
