/*
 * Escapes text for HTML in one pass over its UTF-16 units, copying unchanged stretches as blocks
 * and writing an entity or a line break between them. Names come from a table read from an
 * application resource at the first conversion and shared, unchanged, by later ones; a code point
 * without a name is written in decimal. The functions that return a string wrap the appending one.
 */
#include "Common/Expansion/VLQSHTMLEntities.h"

#include "Platform/Foundation/Serialization/PropertyList.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace {

// Named entities indexed by code point; code points past the end or with an empty entry are written as numbers.
class EntityTable
{
public:
    EntityTable()
    {
        QFile file(QStringLiteral(":/resources/HTMLEntities.plist"));
        // Without the resource the table stays empty and every entity is written as a number, so
        // "&" becomes "&#38;".
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QVariantMap table = platform::PropertyList::read(file.readAll()).toMap();
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const QList<uint> codePoints = it.key().toUcs4();
            const QString entity = it.value().toString();
            // The key is measured in code points, so one character stored as a surrogate pair is
            // accepted while a longer key is skipped.
            if (codePoints.size() != 1 || entity.isEmpty())
                continue;
            // Grown on demand: code point 233 needs 234 entries, and the gaps stay empty, which
            // find() takes as having no name.
            if (codePoints.first() >= m_entities.size())
                m_entities.resize(codePoints.first() + 1);
            m_entities[codePoints.first()] = entity;
        }
    }

    const QString *find(char32_t codePoint) const
    {
        if (codePoint >= m_entities.size() || m_entities[codePoint].isEmpty())
            return nullptr;
        return &m_entities[codePoint];
    }

private:
    std::vector<QString> m_entities;
};

const EntityTable &entityTable()
{
    static const EntityTable table;
    return table;
}

void appendEntity(QString &html, const EntityTable &table, char32_t codePoint)
{
    if (const QString *entity = table.find(codePoint)) {
        html += *entity;
        return;
    }
    // "&#" and up to seven digits and ";"
    char16_t buffer[10];
    char16_t *end = buffer + std::size(buffer);
    char16_t *digits = end;
    *--digits = u';';
    // Digits come out lowest first, so the buffer fills from its end: 233 stores 3, 3, 2 leftwards
    // and yields "&#233;". Testing after the first digit lets zero still produce one.
    do {
        *--digits = char16_t(u'0' + codePoint % 10);
        codePoint /= 10;
    } while (codePoint != 0);
    *--digits = u'#';
    *--digits = u'&';
    html.append(reinterpret_cast<const QChar *>(digits), end - digits);
}

bool needsEntity(char16_t unit)
{
    return unit >= 128 || unit == u'&' || unit == u'<' || unit == u'>' || unit == u'"';
}

} // namespace

void VLQS_appendHTMLEntities(QString &html, QStringView text, bool lineBreaks)
{
    const EntityTable &table = entityTable();
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    // Room for an entity in about every seventh character, so text beyond ASCII rarely needs a second buffer;
    // growing geometrically, as callers append run after run.
    const qsizetype room = html.size() + size * 2;
    if (html.capacity() < room)
        html.reserve(std::max(room, html.capacity() * 2));
    // First unit not yet copied; for "a<b" the "a" is flushed at the "<", and this moves to 2,
    // leaving "b" for the final append.
    qsizetype plainStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        const bool lineBreak = lineBreaks && (unit == u'\n' || unit == u'\r');
        if (!lineBreak && !needsEntity(unit))
            continue;
        html.append(reinterpret_cast<const QChar *>(units + plainStart), i - plainStart);
        plainStart = i + 1;
        if (lineBreak) {
            html += QLatin1String("<br>\n");
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            // One reference per code point: a reference per surrogate reads as two replacement characters.
            appendEntity(html, table, QChar::surrogateToUcs4(unit, units[i + 1]));
            // Skips the low surrogate too, or the next pass would write it again as an unpaired
            // one.
            plainStart = ++i + 1;
        } else if (QChar::isSurrogate(unit)) {
            // Half a pair alone is no character, so U+FFFD stands in for it.
            appendEntity(html, table, QChar::ReplacementCharacter);
        } else {
            appendEntity(html, table, unit);
        }
    }
    html.append(reinterpret_cast<const QChar *>(units + plainStart), size - plainStart);
}

QString VLQS_stringByInsertingHTMLEntitiesAndLineBreaks(const QString &string, bool lineBreaks)
{
    QString html;
    VLQS_appendHTMLEntities(html, string, lineBreaks);
    return html;
}

QString VLQS_stringByInsertingHTMLEntities(const QString &string)
{
    return VLQS_stringByInsertingHTMLEntitiesAndLineBreaks(string, true);
}
