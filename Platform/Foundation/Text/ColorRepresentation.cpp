/*
 * Resolves a variant to a colour by its exact stored type, trying text and archives through
 * separate helpers that answer none when they can't read their input. Text starting with "#" goes
 * to the hexadecimal reader, and other text is read as components and checked for range.
 */
#include "Platform/Foundation/Text/ColorRepresentation.h"

#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Text/ArchivedTextAttribute.h"

#include <mutex>

namespace platform {

namespace {

bool inUnitRange(const Color &color)
{
    for (const double component : {color.red, color.green, color.blue, color.alpha})
        if (!(component >= 0.0 && component <= 1.0)) // NaN too
            return false;
    return true;
}

std::optional<Color> fromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('#')))
        return Color::fromHexName(trimmed);
    // The component text carries no terminator of its own here: one inside the string would cut it short.
    if (trimmed.isEmpty() || trimmed.contains(QChar(0)))
        return std::nullopt;
    const std::optional<Color> color = ArchivedTextAttribute::rgbColorFromComponentText(trimmed.toUtf8());
    // "255 0 0" is a typo for red, not white.
    return color && inUnitRange(*color) ? color : std::nullopt;
}

std::optional<Color> fromArchive(const QByteArray &data)
{
    static std::once_flag once;
    // The classes must be registered before the unarchiver meets them; once per process is enough,
    // even with several threads calling.
    std::call_once(once, ArchivedTextAttribute::registerClasses);
    const QVariant root = KeyedUnarchiver::unarchivedObjectWithData(data);
    const auto attribute = std::dynamic_pointer_cast<ArchivedTextAttribute>(KeyedArchivable::fromVariant(root));
    // Other attributes can be archived the same way, so the value's type is checked; without this,
    // value<Color>() would turn an unrelated value into a default, opaque black.
    if (!attribute || attribute->value().metaType() != QMetaType::fromType<Color>())
        return std::nullopt;
    return attribute->value().value<Color>();
}

} // namespace

std::optional<Color> ColorRepresentation::colorFromRepresentation(const QVariant &representation)
{
    // Types are compared rather than asked whether they convert, since QVariant would also offer a
    // number as a string.
    const QMetaType type = representation.metaType();
    if (type == QMetaType::fromType<Color>())
        return representation.value<Color>();
    if (type == QMetaType::fromType<QString>())
        return fromText(representation.toString());
    if (type == QMetaType::fromType<QByteArray>())
        return fromArchive(representation.toByteArray());
    return std::nullopt;
}

} // namespace platform
