/*
 * Converts text attributes (fonts, colours, paragraph styles, shadows, links and attachments)
 * between values in a QVariant and objects of a keyed archive. For writing, forValue pairs a value
 * with its archive class name and encodeWithCoder picks the keys from the value's type. For
 * reading, registerClasses must have run first; it ties each class name to a decoder that returns
 * the same kind of pair. A decoder that cannot read its object returns a pair with an invalid
 * value, so callers test the value, not the pointer. Shadows and attachments hold further pairs,
 * which are encoded and decoded in the same way.
 */
#include "Platform/Foundation/Text/ArchivedTextAttribute.h"

#include "Platform/Foundation/Serialization/KeyedArchiveRegistry.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"

#include <QUrl>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace platform {

namespace {

// Names as they stand in archives, so changing one makes existing archives unreadable. Fonts and
// colours are read under both their UI and NS names, but written and returned under the UI name.
const QString fontClass = QStringLiteral("UIFont");
const QString desktopFontClass = QStringLiteral("NSFont");
const QString colorClass = QStringLiteral("UIColor");
const QString desktopColorClass = QStringLiteral("NSColor");
const QString paragraphStyleClass = QStringLiteral("NSParagraphStyle");
const QString mutableParagraphStyleClass = QStringLiteral("NSMutableParagraphStyle");
const QString shadowClass = QStringLiteral("NSShadow");
const QString urlClass = QStringLiteral("NSURL");
const QString attachmentClass = QStringLiteral("NSTextAttachment");
const QString fileWrapperClass = QStringLiteral("NSFileWrapper");
// Text-system objects read without a value.
const QStringList unmodelledClasses {QStringLiteral("NSGlyphInfo")};

// Symbolic font traits as fonts store them.
constexpr qint32 italicTrait = 1 << 0;
// The traits are bits of one number: bold alone is stored as 2, bold italic as 3.
constexpr qint32 boldTrait = 1 << 1;
// The flags value the platform writes for an ordinary font.
constexpr qint32 defaultFontFlags = 16;

// The numbers are stored in archives and must keep their values. Writing uses DeviceRgb alone; the
// others are there for reading.
enum ColorSpace : qint32 {
    CalibratedRgb = 1,
    DeviceRgb = 2,
    CalibratedWhite = 3,
    DeviceWhite = 4,
    DeviceCmyk = 5,
    Catalog = 6,
    ComponentBased = 7,
};

// Stored alignments, which are the desktop platform's numbering whichever device wrote them.
constexpr std::array<std::pair<TextAlignment, qint32>, 5> alignmentCodes {{
    {TextAlignment::Left, 0},
    {TextAlignment::Right, 1},
    {TextAlignment::Center, 2},
    {TextAlignment::Justified, 3},
    {TextAlignment::Natural, 4},
}};

// Colour components stored as text: "0.5 0.25 1\0". Anything that is not a short list of finite numbers is
// unreadable.
std::optional<std::vector<double>> componentsFromText(QByteArray text)
{
    // Checked before any parsing, so an oversized value costs no work. Five numbers fit easily.
    if (text.size() > 512)
        return std::nullopt;
    const qsizetype nul = text.indexOf('\0');
    // The terminator and whatever follows it are not part of the numbers.
    if (nul >= 0)
        text.truncate(nul);
    std::vector<double> components;
    for (const QByteArray &word : text.simplified().split(' ')) {
        // Splitting empty text gives one empty word. Skipping it yields an empty list, which the
        // colour functions below reject by its length.
        if (word.isEmpty())
            continue;
        bool ok = false;
        const double component = word.toDouble(&ok);
        // The count is tested before adding, so five numbers pass and a sixth makes the whole text
        // unreadable. Five is the longest form in use: four inks and an alpha.
        if (!ok || !std::isfinite(component) || components.size() >= 5)
            return std::nullopt;
        components.push_back(component);
    }
    return components;
}

QByteArray textFromComponents(std::initializer_list<double> components)
{
    QByteArray text;
    for (const double component : components) {
        if (!text.isEmpty())
            text += ' ';
        text += QByteArray::number(component, 'g', QLocale::FloatingPointShortest);
    }
    return text + '\0';
}

// Takes red, green and blue with an optional alpha; without one the colour is opaque. Another
// count gives no colour.
std::optional<Color> rgbColor(const std::vector<double> &c)
{
    if (c.size() == 3 || c.size() == 4)
        return Color {c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0};
    return std::nullopt;
}

// One number is the grey level, used for all three channels; a second is the alpha.
std::optional<Color> greyColor(const std::vector<double> &c)
{
    if (c.size() == 1 || c.size() == 2)
        return Color {c[0], c[0], c[0], c.size() == 2 ? c[1] : 1.0};
    return std::nullopt;
}

std::optional<Color> cmykColor(const std::vector<double> &c)
{
    if (c.size() != 4 && c.size() != 5)
        return std::nullopt;
    const double k = 1.0 - c[3];
    return Color {(1.0 - c[0]) * k, (1.0 - c[1]) * k, (1.0 - c[2]) * k, c.size() == 5 ? c[4] : 1.0};
}

std::shared_ptr<KeyedArchivable> attribute(const QString &className, QVariant value)
{
    return std::make_shared<ArchivedTextAttribute>(className, std::move(value));
}

} // namespace

ArchivedTextAttribute::ArchivedTextAttribute(QString className, QVariant value)
    : m_className(std::move(className))
    , m_value(std::move(value))
{ }

// Lists the object's own class first and the root class last. Only the mutable paragraph style has
// a class in between.
QStringList ArchivedTextAttribute::classHierarchy() const
{
    if (m_className == mutableParagraphStyleClass)
        return {m_className, paragraphStyleClass, KeyedArchiveFormat::rootClass};
    return {m_className, KeyedArchiveFormat::rootClass};
}

// The value's type alone selects the branch, except that attachments also look at the class name.
// A value of another type, or an invalid one, writes no keys.
void ArchivedTextAttribute::encodeWithCoder(KeyedArchiver &coder) const
{
    const QMetaType type = m_value.metaType();
    if (type == QMetaType::fromType<Font>()) {
        const Font font = m_value.value<Font>();
        coder.encodeString(font.name.isEmpty() ? font.family : font.name, QStringLiteral("NSName"));
        coder.encodeDouble(font.pointSize, QStringLiteral("NSSize"));
        coder.encodeInt32(defaultFontFlags, QStringLiteral("NSfFlags"));
        // Written even when 0, because decodeFont guesses the traits from the name if the key is
        // missing. A font named "Georgia-Bold" with bold off would otherwise come back bold.
        coder.encodeInt32(
            (font.bold ? boldTrait : 0) | (font.italic ? italicTrait : 0), QStringLiteral("UIFontTraits"));
    } else if (type == QMetaType::fromType<Color>()) {
        const Color color = m_value.value<Color>();
        coder.encodeInt32(DeviceRgb, QStringLiteral("NSColorSpace"));
        // An opaque colour leaves the alpha out, and rgbColor puts 1.0 back for three numbers.
        const QByteArray rgb = color.alpha == 1.0
            ? textFromComponents({color.red, color.green, color.blue})
            : textFromComponents({color.red, color.green, color.blue, color.alpha});
        coder.encodeBytes(rgb, QStringLiteral("NSRGB"));
        // Exact components beside the text, which loses nothing but is slower to read.
        coder.encodeInt32(4, QStringLiteral("UIColorComponentCount"));
        // decodeColor takes the presence of UIRed to mean that all four are there, and then
        // ignores the text, so they must be written together.
        coder.encodeDouble(color.red, QStringLiteral("UIRed"));
        coder.encodeDouble(color.green, QStringLiteral("UIGreen"));
        coder.encodeDouble(color.blue, QStringLiteral("UIBlue"));
        coder.encodeDouble(color.alpha, QStringLiteral("UIAlpha"));
    } else if (type == QMetaType::fromType<ParagraphStyle>()) {
        const ParagraphStyle style = m_value.value<ParagraphStyle>();
        // Natural is expressed by leaving the key out; the decoder then keeps the alignment a new
        // ParagraphStyle has.
        for (const auto &[alignment, code] : alignmentCodes) {
            if (alignment == style.alignment && alignment != TextAlignment::Natural)
                coder.encodeInt32(code, QStringLiteral("NSAlignment"));
        }
        const std::pair<double, const char *> values[] = {
            {style.firstLineHeadIndent, "NSFirstLineHeadIndent"},
            {style.headIndent, "NSHeadIndent"},
            {style.tailIndent, "NSTailIndent"},
            {style.lineHeightMultiple, "NSLineHeightMultiple"},
            {style.maximumLineHeight, "NSMaxLineHeight"},
            {style.minimumLineHeight, "NSMinLineHeight"},
            {style.lineSpacing, "NSLineSpacing"},
            {style.paragraphSpacing, "NSParagraphSpacing"},
            {style.paragraphSpacingBefore, "NSParagraphSpacingBefore"},
        };
        // Zeros are left out to keep the archive small, while decodeParagraphStyle reads every key
        // in its list, so a missing key has to read as zero for the style to survive the round
        // trip.
        for (const auto &[value, key] : values) {
            if (value != 0.0)
                coder.encodeDouble(value, QLatin1String(key));
        }
    } else if (type == QMetaType::fromType<Shadow>()) {
        const Shadow shadow = m_value.value<Shadow>();
        coder.encodeDouble(shadow.offsetWidth, QStringLiteral("NSShadowHoriz"));
        coder.encodeDouble(shadow.offsetHeight, QStringLiteral("NSShadowVert"));
        coder.encodeDouble(shadow.blurRadius, QStringLiteral("NSShadowBlurRadius"));
        // The colour becomes an object of its own, encoded by the colour branch above.
        coder.encodeObject(forValue(QVariant::fromValue(shadow.color)), QStringLiteral("NSShadowColor"));
    } else if (type == QMetaType::fromType<TextAttachment>()) {
        const TextAttachment attachment = m_value.value<TextAttachment>();
        // An attachment and its file wrapper carry the same TextAttachment value, and only the
        // class name tells them apart. The attachment encodes a wrapper around its own value, and
        // that wrapper comes back here to write the file. Without this test the nesting would
        // never end.
        if (m_className == fileWrapperClass) {
            coder.encodeString(attachment.fileName, QStringLiteral("NSFileName"));
            coder.encodeObject(QVariant(attachment.contents), QStringLiteral("NSFileContents"));
            // decodeFileWrapper reads a missing type as an empty one, so nothing is lost.
            if (!attachment.type.isEmpty())
                coder.encodeString(attachment.type, QStringLiteral("NSFileType"));
        } else if (!(attachment == TextAttachment())) {
            // An empty attachment has no file.
            coder.encodeObject(
                std::make_shared<ArchivedTextAttribute>(fileWrapperClass, m_value), QStringLiteral("NSFileWrapper"));
        }
    } else if (type == QMetaType::fromType<QUrl>()) {
        // The whole address goes into the relative part, with an empty base. It is percent-encoded
        // because decodeUrl parses strictly and would reject raw characters such as spaces.
        coder.encodeObject(QVariant(), QStringLiteral("NS.base"));
        coder.encodeString(m_value.toUrl().toString(QUrl::FullyEncoded), QStringLiteral("NS.relative"));
    }
}

// Returns null for a type that has no archive form, so callers must check before encoding.
// Paragraph styles get the immutable class name.
std::shared_ptr<ArchivedTextAttribute> ArchivedTextAttribute::forValue(const QVariant &value)
{
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<Font>())
        return std::make_shared<ArchivedTextAttribute>(fontClass, value);
    if (type == QMetaType::fromType<Color>())
        return std::make_shared<ArchivedTextAttribute>(colorClass, value);
    if (type == QMetaType::fromType<ParagraphStyle>())
        return std::make_shared<ArchivedTextAttribute>(paragraphStyleClass, value);
    if (type == QMetaType::fromType<Shadow>())
        return std::make_shared<ArchivedTextAttribute>(shadowClass, value);
    if (type == QMetaType::fromType<QUrl>())
        return std::make_shared<ArchivedTextAttribute>(urlClass, value);
    if (type == QMetaType::fromType<TextAttachment>())
        return std::make_shared<ArchivedTextAttribute>(attachmentClass, value);
    return {};
}

// Classes without a model are registered too, so that they decode to an attribute with no value.
// Their lambda copies the name, since it is called long after the loop variable is gone.
void ArchivedTextAttribute::registerClasses()
{
    for (const QString &name : {fontClass, desktopFontClass})
        KeyedArchiveRegistry::registerClass(name, decodeFont);
    for (const QString &name : {colorClass, desktopColorClass})
        KeyedArchiveRegistry::registerClass(name, decodeColor);
    for (const QString &name : {paragraphStyleClass, mutableParagraphStyleClass})
        KeyedArchiveRegistry::registerClass(name, decodeParagraphStyle);
    KeyedArchiveRegistry::registerClass(shadowClass, decodeShadow);
    KeyedArchiveRegistry::registerClass(urlClass, decodeUrl);
    KeyedArchiveRegistry::registerClass(attachmentClass, decodeAttachment);
    KeyedArchiveRegistry::registerClass(fileWrapperClass, decodeFileWrapper);
    for (const QString &name : unmodelledClasses)
        KeyedArchiveRegistry::registerClass(name, [name](KeyedUnarchiver &) { return attribute(name, {}); });
}

// Accepts three or four numbers in the text form of NSRGB; a grey or CMYK list gives nothing.
std::optional<Color> ArchivedTextAttribute::rgbColorFromComponentText(const QByteArray &text)
{
    const std::optional<std::vector<double>> values = componentsFromText(text);
    return values ? rgbColor(*values) : std::nullopt;
}

// Fonts are identified by their full name; family and traits follow from it unless the traits are stored.
std::shared_ptr<KeyedArchivable> ArchivedTextAttribute::decodeFont(KeyedUnarchiver &coder)
{
    Font font;
    font.name = coder.decodeString(QStringLiteral("NSName"));
    // NSName wins when both names are stored; the UI key is read only if that one is empty.
    if (font.name.isEmpty())
        font.name = coder.decodeString(QStringLiteral("UIFontName"));
    const QString sizeKey = coder.containsValueForKey(QStringLiteral("NSSize")) ? QStringLiteral("NSSize")
                                                                                : QStringLiteral("UIFontPointSize");
    if (coder.containsValueForKey(sizeKey)) {
        const double size = coder.decodeDouble(sizeKey);
        // A size that is zero, negative or not finite is passed over, and the font keeps the
        // default size of a new Font.
        if (std::isfinite(size) && size > 0.0)
            font.pointSize = size;
    }
    // The family is what precedes the first hyphen: "Georgia-BoldItalic" gives "Georgia", and a
    // name without a hyphen is its own family.
    font.family = font.name.section(QLatin1Char('-'), 0, 0);
    if (coder.containsValueForKey(QStringLiteral("UIFontTraits"))) {
        const qint64 traits = coder.decodeInt64(QStringLiteral("UIFontTraits"));
        font.bold = traits & boldTrait;
        font.italic = traits & italicTrait;
    } else {
        // Takes everything after the first hyphen, so "Georgia-BoldItalic" gives "BoldItalic" and
        // sets both traits. A name without a hyphen leaves an empty style and a plain font, even
        // if the family itself contains "Black".
        const QString style = font.name.section(QLatin1Char('-'), 1);
        font.bold = style.contains(QLatin1String("Bold")) || style.contains(QLatin1String("Black"))
            || style.contains(QLatin1String("Heavy"));
        font.italic = style.contains(QLatin1String("Italic")) || style.contains(QLatin1String("Oblique"));
    }
    // Without a name there is nothing to identify the font by, so stored traits and size alone do
    // not make one.
    if (coder.hasFailed() || font.name.isEmpty())
        return attribute(fontClass, {});
    return attribute(fontClass, QVariant::fromValue(font));
}

// Tries the sources in order of exactness: separate red, green and blue numbers, then a separate
// white level, and last the text, whose key and meaning depend on the stored colour space.
std::shared_ptr<KeyedArchivable> ArchivedTextAttribute::decodeColor(KeyedUnarchiver &coder)
{
    std::optional<Color> color;
    if (coder.containsValueForKey(QStringLiteral("UIRed"))) {
        color = Color {coder.decodeDouble(QStringLiteral("UIRed")), coder.decodeDouble(QStringLiteral("UIGreen")),
            coder.decodeDouble(QStringLiteral("UIBlue")), coder.decodeDouble(QStringLiteral("UIAlpha"))};
    } else if (coder.containsValueForKey(QStringLiteral("UIWhite"))) {
        const double white = coder.decodeDouble(QStringLiteral("UIWhite"));
        color = Color {white, white, white, coder.decodeDouble(QStringLiteral("UIAlpha"))};
    } else {
        const auto components
            = [&coder](const char *key) { return componentsFromText(coder.decodeBytes(QLatin1String(key))); };
        std::optional<std::vector<double>> values;
        switch (coder.decodeInt32(QStringLiteral("NSColorSpace"))) {
        case CalibratedRgb:
        case DeviceRgb:
            // RGB text may stand under either key; NSRGB is preferred when both are there.
            values = components(coder.containsValueForKey(QStringLiteral("NSRGB")) ? "NSRGB" : "NSComponents");
            color = values ? rgbColor(*values) : std::nullopt;
            break;
        case CalibratedWhite:
        case DeviceWhite:
            values = components("NSWhite");
            color = values ? greyColor(*values) : std::nullopt;
            break;
        case DeviceCmyk:
            values = components("NSCMYK");
            color = values ? cmykColor(*values) : std::nullopt;
            break;
        case Catalog: {
            // A named colour carries the colour it stood for when it was archived.
            const auto fallback = coder.decodeObjectOfType<ArchivedTextAttribute>(QStringLiteral("NSColor"));
            // The nested colour was decoded by this same function and has no value if it was
            // unreadable, in which case this colour has none either.
            if (fallback && fallback->value().metaType() == QMetaType::fromType<Color>())
                color = fallback->value().value<Color>();
            break;
        }
        case ComponentBased:
            values = components("NSComponents");
            // The space is not known here, so the count decides: one or two numbers are grey,
            // three or four RGB. "0.5 1" is an opaque mid grey. An empty list or five numbers are
            // turned down by the function chosen.
            if (values)
                color = values->size() <= 2 ? greyColor(*values) : rgbColor(*values);
            break;
        // An unknown colour space leaves the colour unset, and the attribute ends up without a
        // value.
        default:
            break;
        }
    }
    if (coder.hasFailed() || !color)
        return attribute(colorClass, {});
    return attribute(colorClass, QVariant::fromValue(*color));
}

std::shared_ptr<KeyedArchivable> ArchivedTextAttribute::decodeParagraphStyle(KeyedUnarchiver &coder)
{
    ParagraphStyle style;
    if (coder.containsValueForKey(QStringLiteral("NSAlignment"))) {
        const qint64 code = coder.decodeInt64(QStringLiteral("NSAlignment"));
        // A code outside the table matches nothing and leaves the default alignment, so an unknown
        // alignment does not cost the rest of the style.
        for (const auto &[alignment, stored] : alignmentCodes) {
            if (stored == code)
                style.alignment = alignment;
        }
    }
    // Pairs each key with the field of the local style it fills. The list must match the one in
    // encodeWithCoder; a key missing here would be written but lost on reading.
    const std::pair<double *, const char *> values[] = {
        {&style.firstLineHeadIndent, "NSFirstLineHeadIndent"},
        {&style.headIndent, "NSHeadIndent"},
        {&style.tailIndent, "NSTailIndent"},
        {&style.lineHeightMultiple, "NSLineHeightMultiple"},
        {&style.maximumLineHeight, "NSMaxLineHeight"},
        {&style.minimumLineHeight, "NSMinLineHeight"},
        {&style.lineSpacing, "NSLineSpacing"},
        {&style.paragraphSpacing, "NSParagraphSpacing"},
        {&style.paragraphSpacingBefore, "NSParagraphSpacingBefore"},
    };
    for (const auto &[value, key] : values)
        *value = coder.decodeDouble(QLatin1String(key));
    // Mutable styles come back under the immutable class name as well, because the decoder is not
    // told which name it was called for.
    return attribute(paragraphStyleClass, coder.hasFailed() ? QVariant() : QVariant::fromValue(style));
}

std::shared_ptr<KeyedArchivable> ArchivedTextAttribute::decodeShadow(KeyedUnarchiver &coder)
{
    Shadow shadow;
    shadow.offsetWidth = coder.decodeDouble(QStringLiteral("NSShadowHoriz"));
    shadow.offsetHeight = coder.decodeDouble(QStringLiteral("NSShadowVert"));
    shadow.blurRadius = coder.decodeDouble(QStringLiteral("NSShadowBlurRadius"));
    const auto color = coder.decodeObjectOfType<ArchivedTextAttribute>(QStringLiteral("NSShadowColor"));
    // A missing or unreadable colour keeps the one a new Shadow has; the offsets and blur still
    // count.
    if (color && color->value().metaType() == QMetaType::fromType<Color>())
        shadow.color = color->value().value<Color>();
    return attribute(shadowClass, coder.hasFailed() ? QVariant() : QVariant::fromValue(shadow));
}

// A URL is its text relative to an optional base URL.
std::shared_ptr<KeyedArchivable> ArchivedTextAttribute::decodeUrl(KeyedUnarchiver &coder)
{
    const QString relative = coder.decodeString(QStringLiteral("NS.relative"));
    QUrl url(relative, QUrl::StrictMode);
    const auto base = coder.decodeObjectOfType<ArchivedTextAttribute>(QStringLiteral("NS.base"));
    // The base was decoded by this function and is already resolved against its own base, so
    // chains work. "b.txt" against a base ending in "/docs/a.txt" gives "/docs/b.txt".
    if (base && base->value().metaType() == QMetaType::fromType<QUrl>())
        url = base->value().toUrl().resolved(url);
    // The empty text is tested by itself because resolving it against a base gives the base, a
    // valid URL that this object never named.
    if (coder.hasFailed() || !url.isValid() || relative.isEmpty())
        return attribute(urlClass, {});
    return attribute(urlClass, url);
}

// Attachments come from other programs' text too, so what is not in our layout drops the attachment alone: values
// of other types, or stored inline, never fail the archive. No file wrapper at all is an empty attachment.
std::shared_ptr<KeyedArchivable> ArchivedTextAttribute::decodeAttachment(KeyedUnarchiver &coder)
{
    const QString key = QStringLiteral("NSFileWrapper");
    if (!coder.containsValueForKey(key))
        return attribute(attachmentClass, QVariant::fromValue(TextAttachment()));
    // Asked before decodeObject, so that a value stored inline is turned down without being
    // decoded as a reference.
    if (!coder.containsObjectForKey(key))
        return attribute(attachmentClass, {});
    const QVariant decoded = coder.decodeObject(key);
    // A reference to nothing counts as having no file, like a missing key. The failure check keeps
    // a broken archive from passing for an empty attachment.
    if (!decoded.isValid())
        return attribute(attachmentClass, coder.hasFailed() ? QVariant() : QVariant::fromValue(TextAttachment()));
    const auto wrapper = std::dynamic_pointer_cast<ArchivedTextAttribute>(KeyedArchivable::fromVariant(decoded));
    // The cast alone is not enough, since fonts, colours and the other attributes share this C++
    // type.
    if (!wrapper || wrapper->className() != fileWrapperClass)
        return attribute(attachmentClass, {});
    // May itself be invalid when the wrapper was unreadable, which then drops the attachment too.
    return attribute(attachmentClass, wrapper->value());
}

// Requires the contents, while the name and type may be missing and become empty strings. A file
// with no data entry is thus unreadable, but one with zero bytes is fine.
std::shared_ptr<KeyedArchivable> ArchivedTextAttribute::decodeFileWrapper(KeyedUnarchiver &coder)
{
    // An absent value is invalid; one that is there but not a reference to the type is none.
    const auto value = [&coder](const QString &key, QMetaType type) -> std::optional<QVariant> {
        if (!coder.containsValueForKey(key))
            return QVariant();
        if (!coder.containsObjectForKey(key))
            return std::nullopt;
        const QVariant decoded = coder.decodeObject(key);
        // An invalid result has a different type as well, so a reference that leads to nothing is
        // refused rather than taken as absent.
        if (decoded.metaType() != type)
            return std::nullopt;
        return decoded;
    };
    const auto name = value(QStringLiteral("NSFileName"), QMetaType::fromType<QString>());
    const auto contents = value(QStringLiteral("NSFileContents"), QMetaType::fromType<QByteArray>());
    const auto type = value(QStringLiteral("NSFileType"), QMetaType::fromType<QString>());
    // The optionals tell a wrong value (none) from an absent one (an invalid QVariant), so only
    // the contents need the extra validity test.
    if (coder.hasFailed() || !name || !contents || !contents->isValid() || !type)
        return attribute(fileWrapperClass, {});
    return attribute(fileWrapperClass,
        QVariant::fromValue(TextAttachment {name->toString(), contents->toByteArray(), type->toString()}));
}

} // namespace platform
