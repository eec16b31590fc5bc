/*
 * Builds fonts from families, face names, text styles, QFont and platform::Font, and converts them
 * back. A face name is the family without spaces plus a bold or italic suffix. The removed spaces
 * cannot be recovered from a name, so fontWithName() rebuilds the possible names of each installed
 * family and compares. Preferred fonts read their size from ContentSize when made and do not
 * follow later changes.
 */
#include "Platform/UI/kernel/Font.h"

#include "Platform/UI/kernel/ContentSize.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Names are both written and looked up through this function, so the two spellings agree.
QString faceSuffix(bool bold, bool italic)
{
    if (bold && italic)
        return QStringLiteral("-BoldItalic");
    if (bold)
        return QStringLiteral("-Bold");
    if (italic)
        return QStringLiteral("-Italic");
    return {};
}

QString compact(QString family)
{
    return family.remove(QLatin1Char(' '));
}

} // namespace

Font::Font()
    : m_family(systemFamily())
    , m_size(systemFontSize())
{ }

Font::Font(const QString &family, double pointSize, Traits traits)
    : m_family(family.isEmpty() ? systemFamily() : family)
    , m_size(pointSize)
    , m_traits(traits)
{ }

QString Font::systemFamily()
{
    return QApplication::font().family();
}

Font Font::systemFont(double pointSize)
{
    return Font(systemFamily(), pointSize);
}

Font Font::boldSystemFont(double pointSize)
{
    return Font(systemFamily(), pointSize, Trait::Bold);
}

Font Font::italicSystemFont(double pointSize)
{
    return Font(systemFamily(), pointSize, Trait::Italic);
}

Font Font::monospacedSystemFont(double pointSize)
{
    return Font(QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), pointSize, Trait::Monospace);
}

Font Font::preferredFont(TextStyle style)
{
    Font font(
        systemFamily(), ContentSize::pointSize(style), style == TextStyle::Headline ? Traits(Trait::Bold) : Traits());
    // The style takes part in operator==, so a preferred font differs from a plain one of the same
    // family, size and traits. withSize() and withTraits() keep it.
    font.m_style = style;
    return font;
}

QStringList Font::familyNames()
{
    return QFontDatabase::families();
}

QStringList Font::fontNames(const QString &family)
{
    QStringList names;
    for (const QString &style : QFontDatabase::styles(family)) {
        const bool bold = QFontDatabase::bold(family, style);
        const bool italic = QFontDatabase::italic(family, style);
        const QString name = compact(family) + faceSuffix(bold, italic);
        // Different styles can share a name, since only bold and italic count; each name is listed
        // once.
        if (!names.contains(name))
            names << name;
    }
    return names;
}

std::optional<Font> Font::fontWithName(const QString &name, double pointSize)
{
    for (const QString &family : familyNames()) {
        if (family == name)
            return Font(family, pointSize);
        const QString base = compact(family);
        // Only a quick rejection: "DejaVuSansMono-Bold" also starts with "DejaVuSans", and the
        // full comparison below tells them apart.
        if (!name.startsWith(base))
            continue;
        for (const bool bold : {false, true})
            for (const bool italic : {false, true})
                if (name == base + faceSuffix(bold, italic))
                    return Font(family, pointSize,
                        (bold ? Traits(Trait::Bold) : Traits()) | (italic ? Traits(Trait::Italic) : Traits()));
    }
    return std::nullopt;
}

QString Font::name() const
{
    return compact(m_family) + faceSuffix(isBold(), isItalic());
}

QString Font::displayName() const
{
    QString name = m_family;
    if (isBold())
        name += QStringLiteral(" Bold");
    if (isItalic())
        name += QStringLiteral(" Italic");
    return name;
}

Font Font::withSize(double pointSize) const
{
    Font font = *this;
    font.m_size = pointSize;
    return font;
}

Font Font::withTraits(Traits traits) const
{
    Font font = *this;
    font.m_traits = traits;
    return font;
}

// Rounds to whole pixels and gives at least 1, because Qt accepts only pixel sizes above zero:
// 19.8 becomes 20 and 0.3 becomes 1.
QFont Font::toQFont() const
{
    QFont font(m_family);
    // Points are logical pixels here.
    font.setPixelSize(std::max(1, int(std::lround(m_size))));
    font.setBold(isBold());
    font.setItalic(isItalic());
    if (m_traits.testFlag(Trait::Monospace))
        font.setStyleHint(QFont::Monospace);
    return font;
}

Font Font::fromQFont(const QFont &font)
{
    // A QFont sized in points has no pixel size of its own, so QFontInfo supplies the resolved
    // one.
    const double size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    Traits traits;
    if (font.bold())
        traits |= Trait::Bold;
    if (font.italic())
        traits |= Trait::Italic;
    if (font.fixedPitch())
        traits |= Trait::Monospace;
    return Font(font.family(), size, traits);
}

// The monospace trait and the text style are not passed on, so a round trip loses them.
platform::Font Font::toPlatformFont() const
{
    return platform::Font {name(), m_family, m_size, isBold(), isItalic()};
}

Font Font::fromPlatformFont(const platform::Font &font)
{
    // A name is looked up only without a family, and the face found then decides the traits. If
    // the lookup fails, the flags apply to the system family.
    if (font.family.isEmpty())
        if (const auto named = fontWithName(font.name, font.pointSize))
            return *named;
    Traits traits;
    if (font.bold)
        traits |= Trait::Bold;
    if (font.italic)
        traits |= Trait::Italic;
    return Font(font.family, font.pointSize, traits);
}

} // namespace ui
