#include "Platform/Foundation/Files/TypeIdentifier.h"

#include <QStringList>

namespace platform {

namespace {

struct Entry
{
    const char *identifier;
    const char *parent;
    const char *extensions; // space-separated, the preferred first
    const char *mimeTypes;
};

// Types the program's services and documents use.
const Entry kTable[] = {
    {"public.item", "", "", ""},
    {"public.data", "public.item", "", "application/octet-stream"},
    {"public.content", "public.item", "", ""},
    {"public.folder", "public.item", "", ""},
    {"public.text", "public.data", "", ""},
    {"public.plain-text", "public.text", "txt text", "text/plain"},
    {"public.utf8-plain-text", "public.plain-text", "", "text/plain;charset=utf-8"},
    {"public.html", "public.text", "html htm", "text/html"},
    {"public.xml", "public.text", "xml", "text/xml application/xml"},
    {"public.json", "public.text", "json", "application/json"},
    {"public.comma-separated-values-text", "public.text", "csv", "text/csv"},
    {"public.rtf", "public.text", "rtf", "text/rtf application/rtf"},
    {"com.apple.rtfd", "public.item", "rtfd", ""},
    {"com.apple.flat-rtfd", "public.data", "rtfd", ""},
    {"com.apple.property-list", "public.data", "plist", "application/x-plist"},
    {"public.image", "public.data", "", ""},
    {"public.jpeg", "public.image", "jpeg jpg jpe", "image/jpeg"},
    {"public.png", "public.image", "png", "image/png"},
    {"com.compuserve.gif", "public.image", "gif", "image/gif"},
    {"public.tiff", "public.image", "tiff tif", "image/tiff"},
    {"com.adobe.pdf", "public.data", "pdf", "application/pdf"},
    {"public.audio", "public.data", "", ""},
    {"public.mp3", "public.audio", "mp3", "audio/mpeg"},
    {"com.microsoft.waveform-audio", "public.audio", "wav", "audio/wav"},
    {"public.zip-archive", "public.data", "zip", "application/zip"},
    {"com.veltoworks.quillspinner.settings", "public.item", "quillspinnersettings", ""},
    {"com.veltoworks.quillspinner.snippets", "public.data", "quillspinner", ""},
};

const Entry *find(const QString &identifier)
{
    for (const Entry &entry : kTable) {
        if (identifier == QLatin1String(entry.identifier))
            return &entry;
    }
    return nullptr;
}

} // namespace

QString TypeIdentifier::preferredIdentifierForExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    if (!lower.isEmpty()) {
        for (const Entry &entry : kTable) {
            if (QString::fromLatin1(entry.extensions).split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(lower))
                return QString::fromLatin1(entry.identifier);
        }
    }
    return QStringLiteral("dyn.age") + QString::fromLatin1(lower.toUtf8().toHex());
}

QString TypeIdentifier::preferredIdentifierForMimeType(const QString &mimeType)
{
    const QString lower = mimeType.trimmed().toLower();
    for (const Entry &entry : kTable) {
        if (QString::fromLatin1(entry.mimeTypes).split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(lower))
            return QString::fromLatin1(entry.identifier);
    }
    return QStringLiteral("dyn.ah6") + QString::fromLatin1(lower.toUtf8().toHex());
}

QString TypeIdentifier::preferredExtensionForIdentifier(const QString &identifier)
{
    const Entry *entry = find(identifier);
    if (!entry)
        return QString();
    return QString::fromLatin1(entry->extensions).section(QLatin1Char(' '), 0, 0);
}

bool TypeIdentifier::conformsTo(const QString &identifier, const QString &parent)
{
    QString current = identifier;
    // The table's chains are short; the bound guards against a cycle slipped into it.
    for (int depth = 0; depth < 16 && !current.isEmpty(); ++depth) {
        if (current == parent)
            return true;
        const Entry *entry = find(current);
        if (!entry)
            return false;
        current = QString::fromLatin1(entry->parent);
    }
    return false;
}

} // namespace platform
