#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace platform {

// A file embedded in attributed text; it stands in the text as the attachment character.
struct TextAttachment
{
    static constexpr char16_t Character = 0xFFFC;

    QString fileName;
    QByteArray contents;
    QString type; // a content type such as "public.png", empty when unknown

    bool operator==(const TextAttachment &) const = default;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::TextAttachment)
