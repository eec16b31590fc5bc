#pragma once

#include "Platform/Foundation/Text/Font.h"

#include <QFlags>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace ui {

// A font: family, size in points (1 point = 1 pixel), traits and, for the preferred fonts, a text style. The system
// font is the desktop's sans font.
class Font
{
public:
    enum class TextStyle { None, Body, Headline, Subheadline, Footnote, Caption1, Caption2 };
    enum class Trait : unsigned { Bold = 1 << 0, Italic = 1 << 1, Monospace = 1 << 2 };
    Q_DECLARE_FLAGS(Traits, Trait)

    Font(); // the system font at systemFontSize()
    Font(const QString &family, double pointSize, Traits traits = {});

    static double systemFontSize() { return 14.0; }
    static QString systemFamily();
    static Font systemFont(double pointSize);
    static Font boldSystemFont(double pointSize);
    static Font italicSystemFont(double pointSize);
    static Font monospacedSystemFont(double pointSize);
    // The style's size at the current content size category (body: 17 at the default).
    static Font preferredFont(TextStyle style);

    static QStringList familyNames();
    // The full names of the family's faces ("DejaVuSans", "DejaVuSans-Bold", ...).
    static QStringList fontNames(const QString &family);
    // A font from a full name as fontNames gives it, or a family name; none for an unknown one.
    static std::optional<Font> fontWithName(const QString &name, double pointSize);

    QString family() const { return m_family; }
    // "DejaVuSans-BoldOblique"-like full name: the family without spaces, then the face.
    QString name() const;
    // "DejaVu Sans Bold"-like name for people.
    QString displayName() const;
    double pointSize() const { return m_size; }
    Traits traits() const { return m_traits; }
    bool isBold() const { return m_traits.testFlag(Trait::Bold); }
    bool isItalic() const { return m_traits.testFlag(Trait::Italic); }
    TextStyle textStyle() const { return m_style; }

    Font withSize(double pointSize) const;
    Font withTraits(Traits traits) const;

    QFont toQFont() const;
    static Font fromQFont(const QFont &font);
    platform::Font toPlatformFont() const;
    static Font fromPlatformFont(const platform::Font &font);

    bool operator==(const Font &) const = default;

private:
    QString m_family;
    double m_size = 14.0;
    Traits m_traits;
    TextStyle m_style = TextStyle::None;
};

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::Font::Traits)
