#pragma once

#include <QString>

namespace platform {

// Uniform type identifiers of the files the program exchanges: file-name extensions and MIME types to types, the
// preferred extension of a type, and conformance ("public.jpeg" conforms to "public.image"). One table.
class TypeIdentifier
{
public:
    // Lower-case extension without the dot; a dynamic "dyn.age…" identifier for an unknown one, as the platform
    // gives, so that it never equals a declared type.
    static QString preferredIdentifierForExtension(const QString &extension);
    static QString preferredIdentifierForMimeType(const QString &mimeType);
    // Empty for a type without extension.
    static QString preferredExtensionForIdentifier(const QString &identifier);
    static bool conformsTo(const QString &identifier, const QString &parent);
};

} // namespace platform
