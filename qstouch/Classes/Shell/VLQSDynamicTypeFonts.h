#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/kernel/Font.h"

#include <QString>
#include <QVariant>

#include <optional>

// Posted on the default centre after every update of the body fonts; its object is the one given to
// VLQSDynamicTypeFonts (the application delegate).
extern const QString VLQSDynamicTypeFontNotification;

// The preferred body font as of the last update and the one before, which screens compare to rescale their text
// when the text size changes. Main thread.
class VLQSDynamicTypeFonts
{
public:
    explicit VLQSDynamicTypeFonts(const QVariant &notificationObject = {});
    ~VLQSDynamicTypeFonts();
    VLQSDynamicTypeFonts(const VLQSDynamicTypeFonts &) = delete;
    VLQSDynamicTypeFonts &operator=(const VLQSDynamicTypeFonts &) = delete;

    // Once at launch and on every content size change: the previous font becomes the current one (the new one at
    // the first update), the current one the preferred body font; then VLQSDynamicTypeFontNotification.
    void updateDefaultFont();
    // From now on a content size change runs updateDefaultFont.
    void observeContentSizeChanges();

    // `size` scaled as the preferred body font is to the system font at its standard size, computed on every call.
    static double sizeAdjustedForCurrentFont(double size);

    // None before the first update.
    const std::optional<ui::Font> &defaultBodyFont() const { return m_defaultBodyFont; }
    const std::optional<ui::Font> &previousBodyFont() const { return m_previousBodyFont; }

private:
    QVariant m_notificationObject;
    std::optional<ui::Font> m_defaultBodyFont;
    std::optional<ui::Font> m_previousBodyFont;
    platform::NotificationCenter::Token m_observer = 0;
};
