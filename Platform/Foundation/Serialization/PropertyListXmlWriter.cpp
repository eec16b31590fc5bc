/*
 * Writes a QVariant tree as the XML form of a property list. write() puts the header and footer
 * around one call of writeValue(), which recurses through dictionaries and arrays and appends to
 * m_out as it goes. Each value is checked before its own markup is written, and depth serves as
 * both the indentation and the nesting limit. When something is refused, m_failure takes the
 * reason, the returning calls add their key or index to its path, and write() throws the partial
 * output away.
 */
#include "Platform/Foundation/Serialization/PropertyListXmlWriter.h"

#include "Platform/Foundation/Serialization/PropertyListValue.h"

#include <charconv>
#include <cmath>

namespace platform {

namespace {

using Kind = PropertyListValue::Kind;

// std::to_chars ignores the locale and writes a double in the shortest form that reads back as the
// same value. The buffer has room for that and for any 64-bit integer, so the status is not looked
// at.
void appendNumber(QByteArray &out, auto number)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr - buffer);
}

// For values that are not negative. Digits come out last first and are then appended in reverse;
// `width` is a minimum, filled with zeros, so 7 with width 2 gives "07".
void appendDigits(QByteArray &out, int value, int width)
{
    char buffer[16];
    int length = 0;
    do {
        buffer[length++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 || length < width);
    while (length > 0)
        out.append(buffer[--length]);
}

// &, < and > as entities; a carriage return as a character reference, since
// XML readers turn a literal one into a line feed.
void appendEscaped(QByteArray &out, const QByteArray &utf8)
{
    // `begin` is the start of the text not yet copied. Runs are appended whole, so "a<b" takes
    // three appends: "a", the entity, "b". Going byte by byte is sound because UTF-8 uses no ASCII
    // bytes inside longer sequences.
    const char *begin = utf8.constData();
    const char *end = begin + utf8.size();
    for (const char *p = begin; p != end; ++p) {
        const char *entity;
        switch (*p) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '\r':
            entity = "&#13;";
            break;
        default:
            continue;
        }
        out.append(begin, p - begin);
        out.append(entity);
        begin = p + 1;
    }
    out.append(begin, end - begin);
}

} // namespace

QByteArray PropertyListXmlWriter::write(const QVariant &value, Error *error)
{
    // Clears what an earlier call may have left, so one writer can be used again.
    m_failure = {};
    m_out.clear();
    m_out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n");
    if (!writeValue(value, 0)) {
        m_out.clear();
        Error::set(error, m_failure.error());
        return {};
    }
    m_out.append("</plist>\n");
    // Hands the buffer over without a copy and leaves m_out empty.
    return std::exchange(m_out, {});
}

bool PropertyListXmlWriter::writeValue(const QVariant &value, int depth)
{
    const Kind kind = PropertyListValue::kindOf(value);
    if (const QString refusal = PropertyListValue::unwritable(value, kind, true); !refusal.isEmpty())
        return m_failure.fail(refusal);
    // A UID is written as a dictionary, so it counts as a container.
    if ((kind == Kind::Dictionary || kind == Kind::Array || kind == Kind::Uid) && depth >= PropertyListValue::maxDepth)
        return m_failure.fail(
            QStringLiteral("containers nested deeper than %1 levels").arg(PropertyListValue::maxDepth));
    switch (kind) {
    case Kind::Invalid:
        return false;
    case Kind::Dictionary: {
        // The map is in key order, so a QVariantHash gives the same output each time whatever its
        // own order.
        const QVariantMap dictionary = PropertyListValue::dictionaryOf(value);
        indent(depth);
        if (dictionary.isEmpty()) {
            m_out.append("<dict/>\n");
            return true;
        }
        m_out.append("<dict>\n");
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            // The key is checked and written first; a refusal of either the key or the value is
            // reported under this key.
            if (!writeKey(it.key(), depth + 1) || !writeValue(it.value(), depth + 1))
                return m_failure.within(it.key());
        }
        indent(depth);
        m_out.append("</dict>\n");
        return true;
    }
    case Kind::Array: {
        const QVariantList array = PropertyListValue::arrayOf(value);
        indent(depth);
        if (array.isEmpty()) {
            m_out.append("<array/>\n");
            return true;
        }
        m_out.append("<array>\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (!writeValue(array.at(i), depth + 1))
                return m_failure.within(i);
        }
        indent(depth);
        m_out.append("</array>\n");
        return true;
    }
    case Kind::String:
        // Reads the QString in place, without a copy. This relies on kindOf() giving String only
        // for a variant that holds exactly a QString; the Data case depends on QByteArray in the
        // same way.
        writeText("string", *static_cast<const QString *>(value.constData()), depth);
        return true;
    case Kind::Data:
        writeData(*static_cast<const QByteArray *>(value.constData()), depth);
        return true;
    case Kind::Date: {
        // Whole seconds, as the platform writes them.
        const QDateTime utc = value.toDateTime().toUTC();
        const QDate date = utc.date();
        const QTime time = utc.time();
        indent(depth);
        m_out.append("<date>");
        // Padded to four digits because the reader expects fixed positions: the year 44 becomes
        // "0044".
        appendDigits(m_out, date.year(), 4);
        m_out.append('-');
        appendDigits(m_out, date.month(), 2);
        m_out.append('-');
        appendDigits(m_out, date.day(), 2);
        m_out.append('T');
        appendDigits(m_out, time.hour(), 2);
        m_out.append(':');
        appendDigits(m_out, time.minute(), 2);
        m_out.append(':');
        // Milliseconds are dropped, not rounded: 12:00:00.900 is written as 12:00:00.
        appendDigits(m_out, time.second(), 2);
        m_out.append("Z</date>\n");
        return true;
    }
    case Kind::Integer:
    case Kind::UnsignedInteger:
        indent(depth);
        m_out.append("<integer>");
        // Above INT64_MAX the signed conversion could not hold the number, hence the two branches.
        if (kind == Kind::Integer)
            appendNumber(m_out, value.toLongLong());
        else
            appendNumber(m_out, value.toULongLong());
        m_out.append("</integer>\n");
        return true;
    case Kind::Real: {
        const double real = value.toDouble();
        indent(depth);
        m_out.append("<real>");
        // Spelled out by hand, as std::to_chars would write "inf". The reader's parseReal()
        // accepts these spellings.
        if (std::isnan(real))
            m_out.append("nan");
        else if (std::isinf(real))
            m_out.append(real > 0 ? "+infinity" : "-infinity");
        else
            appendNumber(m_out, real);
        m_out.append("</real>\n");
        return true;
    }
    case Kind::Boolean:
        indent(depth);
        m_out.append(value.toBool() ? "<true/>\n" : "<false/>\n");
        return true;
    // Reading this back with PropertyListXmlReader gives an ordinary dictionary, not a
    // PropertyListUID.
    case Kind::Uid:
        // XML has no UID element: the platform writes a one-key dictionary.
        indent(depth);
        m_out.append("<dict>\n");
        writeText("key", QStringLiteral("CF$UID"), depth + 1);
        indent(depth + 1);
        m_out.append("<integer>");
        appendNumber(m_out, value.value<PropertyListUID>().value);
        m_out.append("</integer>\n");
        indent(depth);
        m_out.append("</dict>\n");
        return true;
    }
    return false;
}

// The check comes before any output, and its message says that the key, not the value, was
// refused.
bool PropertyListXmlWriter::writeKey(const QString &key, int depth)
{
    if (const QString refusal = PropertyListValue::unwritableString(key, true); !refusal.isEmpty())
        return m_failure.fail(QStringLiteral("the key ") + refusal);
    writeText("key", key, depth);
    return true;
}

// Tags and text share one line, since whitespace added inside the element would become part of the
// string. `tag` is written unescaped.
void PropertyListXmlWriter::writeText(const char *tag, const QString &text, int depth)
{
    indent(depth);
    m_out.append('<').append(tag).append('>');
    appendEscaped(m_out, text.toUtf8());
    m_out.append("</").append(tag).append(">\n");
}

// Base64 in lines at the element's indentation, 76 columns wide counting a tab as eight.
void PropertyListXmlWriter::writeData(const QByteArray &data, int depth)
{
    indent(depth);
    m_out.append("<data>\n");
    // A multiple of four keeps base64 groups whole on a line. Depth 0 gives 76 characters and
    // depth 2 gives 60; from depth 8 on the minimum of 16 applies, and deeper lines grow past 76
    // columns.
    const qsizetype lineLength = std::max(16, 76 - depth * 8) / 4 * 4;
    const QByteArray encoded = data.toBase64();
    // Empty data skips the loop and leaves only the two tags on their own lines, which the reader
    // decodes to an empty array.
    for (qsizetype start = 0; start < encoded.size(); start += lineLength) {
        indent(depth);
        m_out.append(encoded.constData() + start, std::min(lineLength, encoded.size() - start));
        m_out.append('\n');
    }
    indent(depth);
    m_out.append("</data>\n");
}

void PropertyListXmlWriter::indent(int depth)
{
    m_out.append(depth, '\t');
}

} // namespace platform
