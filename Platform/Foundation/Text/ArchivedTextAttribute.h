#pragma once

#include "Platform/Foundation/Serialization/KeyedArchivable.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace platform {

class KeyedUnarchiver;
struct Color;

// An attribute value that keyed archives of attributed text keep as an object of its own, in the classes and keys
// the platform's text system uses: a font (platform::Font), a colour (platform::Color), a paragraph style
// (platform::ParagraphStyle), a shadow (platform::Shadow), a link URL (QUrl) or an attachment
// (platform::TextAttachment, with its file wrapper as a second object holding the same value). Objects of the text
// system that we do not model (glyph infos), colours we cannot convert and attachments not in our layout read as
// objects with no value, so the text around them still reads.
class ArchivedTextAttribute : public KeyedArchivable
{
public:
    ArchivedTextAttribute(QString className, QVariant value);

    // Invalid for an object that is read but not modelled.
    const QVariant &value() const { return m_value; }

    QString className() const override { return m_className; }
    QStringList classHierarchy() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;

    // The archivable object for a font, colour, paragraph style, shadow, URL or attachment; null for any other value.
    static std::shared_ptr<ArchivedTextAttribute> forValue(const QVariant &value);

    // Registers the classes above in KeyedArchiveRegistry (replacing earlier factories for those names).
    static void registerClasses();

    // A colour from its components stored as text, "red green blue [alpha]" ("1 0.5 0" or "1 0.5 0 0.25"); none for
    // anything else.
    static std::optional<Color> rgbColorFromComponentText(const QByteArray &text);

private:
    static std::shared_ptr<KeyedArchivable> decodeFont(KeyedUnarchiver &coder);
    static std::shared_ptr<KeyedArchivable> decodeColor(KeyedUnarchiver &coder);
    static std::shared_ptr<KeyedArchivable> decodeParagraphStyle(KeyedUnarchiver &coder);
    static std::shared_ptr<KeyedArchivable> decodeShadow(KeyedUnarchiver &coder);
    static std::shared_ptr<KeyedArchivable> decodeUrl(KeyedUnarchiver &coder);
    static std::shared_ptr<KeyedArchivable> decodeAttachment(KeyedUnarchiver &coder);
    static std::shared_ptr<KeyedArchivable> decodeFileWrapper(KeyedUnarchiver &coder);

    QString m_className;
    QVariant m_value;
};

} // namespace platform
