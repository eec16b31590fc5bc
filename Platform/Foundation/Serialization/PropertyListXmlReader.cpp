/*
 * Turns the XML text of a property list into a QVariant tree. read() runs readDocument(), which
 * has pugixml parse the bytes, checks that there is one root holding one value, then loops over
 * the elements with a stack of Frames instead of recursing. advance() picks the next value in the
 * innermost container and takes in its key, readScalar() converts a leaf, and a finished container
 * becomes the value handed to its parent. The methods share m_budget, charged as elements are met,
 * m_joined, a scratch buffer for text, and m_error. A failing step fills m_error and returns
 * false, which its callers pass straight up.
 */
#include "Platform/Foundation/Serialization/PropertyListXmlReader.h"

#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/Serialization/XmlDocumentArena.h"

#include <pugixml.hpp>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace platform {

namespace {

// QString::fromUtf8 takes a leading U+FEFF for a byte-order mark and drops it; inside a document it is text.
QString textFromUtf8(const char *data, qsizetype size)
{
    QString text = QString::fromUtf8(data, size);
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 && !text.startsWith(QChar(0xFEFF)))
        text.prepend(QChar(0xFEFF));
    return text;
}

// Whitespace-only text is kept only where it is an element's sole content
// (`<string> </string>`); the indentation between elements is dropped. An
// element's first text is its value rather than a node of its own: half the
// nodes to allocate and walk, and the text is read in place. References are
// read here rather than by pugixml, which cuts the text at &#0; and keeps
// unknown ones as text.
constexpr unsigned parseOptions
    = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

// Distinct keys remembered for sharing; beyond this, keys are decoded each time.
constexpr qsizetype maxSharedKeys = 4096;

// Unknown is no error in itself: tagOf() returns it for any other name, and readScalar() refuses
// the element with its position.
enum class Tag { Unknown, Dict, Array, Key, String, Data, Date, Integer, Real, True, False };

// The first letter picks the candidates, so a name costs at most two string comparisons. Matching
// is case-sensitive, and an empty name falls to the default.
Tag tagOf(const char *name)
{
    switch (name[0]) {
    case 'a':
        return std::strcmp(name, "array") == 0 ? Tag::Array : Tag::Unknown;
    case 'd':
        if (std::strcmp(name, "dict") == 0)
            return Tag::Dict;
        if (std::strcmp(name, "data") == 0)
            return Tag::Data;
        return std::strcmp(name, "date") == 0 ? Tag::Date : Tag::Unknown;
    case 'f':
        return std::strcmp(name, "false") == 0 ? Tag::False : Tag::Unknown;
    case 'i':
        return std::strcmp(name, "integer") == 0 ? Tag::Integer : Tag::Unknown;
    case 'k':
        return std::strcmp(name, "key") == 0 ? Tag::Key : Tag::Unknown;
    case 'r':
        return std::strcmp(name, "real") == 0 ? Tag::Real : Tag::Unknown;
    case 's':
        return std::strcmp(name, "string") == 0 ? Tag::String : Tag::Unknown;
    case 't':
        return std::strcmp(name, "true") == 0 ? Tag::True : Tag::Unknown;
    default:
        return Tag::Unknown;
    }
}

// XML's four whitespace characters, whatever the locale.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// CDATA counts as text too, so stray characters between elements are noticed in either form.
bool isText(const pugi::xml_node &node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Where an element's first text starts: the place its own text node would report.
qint64 textOffset(const pugi::xml_node &element)
{
    // Name and value lie in the same parsed buffer, so their distance can be added to the name's
    // offset: in "<dict>abc" at the start of a document the name is at 1 and the text 5 further,
    // at 6. This needs an element that has text of its own; a negative offset is passed on for
    // failAtOffset() to clamp.
    const ptrdiff_t nameOffset = element.offset_debug();
    return nameOffset < 0 ? nameOffset : nameOffset + (element.value() - element.name());
}

// True for the empty string as well, which is what an element without text of its own reports.
bool isBlank(const char *text)
{
    for (; *text; ++text) {
        if (!isSpace(*text))
            return false;
    }
    return true;
}

// Returns a view of the same bytes, so it lives no longer than they do. Text that is all
// whitespace gives an empty view, as the first loop then runs up to the end.
QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The characters XML 1.0 allows.
bool isXmlChar(quint32 c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c < 0xFFFE)
        || (c >= 0x10000 && c < 0x110000);
}

// Does not check its argument; the caller has to rule out surrogates and values beyond Unicode
// first. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(QByteArray &out, quint32 c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6))).append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12))).append(char(0x80 | ((c >> 6) & 0x3F))).append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)))
            .append(char(0x80 | ((c >> 12) & 0x3F)))
            .append(char(0x80 | ((c >> 6) & 0x3F)))
            .append(char(0x80 | (c & 0x3F)));
    }
}

// "#65" or "#x41" (the text between '&' and ';'); -1 when it is no number or beyond Unicode.
qint64 characterReference(QByteArrayView name)
{
    if (name.size() < 2 || name[0] != '#')
        return -1;
    // Only a small x marks hexadecimal, as in XML; "#X41" is tried as decimal and fails at the X.
    const bool hex = name[1] == 'x';
    const QByteArrayView digits = name.sliced(hex ? 2 : 1);
    quint32 c = 0;
    const char *end = digits.data() + digits.size();
    // Overflow shows up in the status, and trailing characters in a pointer short of the end, so
    // "#65a" is refused rather than read as 65.
    const auto [pointer, status] = std::from_chars(digits.data(), end, c, hex ? 16 : 10);
    if (digits.isEmpty() || status != std::errc() || pointer != end || digits[0] == '+' || digits[0] == '-'
        || c >= 0x110000)
        return -1;
    return c;
}

// Decimal with an optional sign, or hexadecimal after "0x"; -2^63 … 2^64-1.
bool parseInteger(QByteArrayView text, QVariant &value)
{
    text = trimmed(text);
    bool negative = false;
    // The sign is taken off first so that the digits can be read unsigned over the full 64 bits.
    // It may stand before either base: "-0x10" is -16.
    if (!text.isEmpty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text = text.sliced(1);
    }
    int base = 10;
    // A bare "0x" is too short for this branch, stays decimal and is refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text = text.sliced(2);
    }
    quint64 magnitude = 0;
    const char *end = text.data() + text.size();
    // A magnitude above 2^64-1 is reported as out of range and refused, not wrapped.
    const auto [pointer, status] = std::from_chars(text.data(), end, magnitude, base);
    if (text.isEmpty() || status != std::errc() || pointer != end)
        return false;
    if (negative) {
        // A negative number may reach 2^63, one more than a positive qint64 can hold.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return false;
        // The subtraction is unsigned, so it wraps instead of overflowing: a magnitude of 2^63
        // stays 2^63 and converts to -2^63.
        value = QVariant::fromValue(qint64(0 - magnitude));
    } else if (magnitude > quint64(std::numeric_limits<qint64>::max())) {
        // Stays unsigned, since the value would turn negative as a qint64. Smaller values are
        // always stored as qint64, so the QVariant's type depends on the number alone.
        value = QVariant::fromValue(magnitude);
    } else {
        value = QVariant::fromValue(qint64(magnitude));
    }
    return true;
}

// Accepts what the usual writers produce, "nan", "inf" and "+infinity" included.
bool parseReal(QByteArrayView text, double &value)
{
    text = trimmed(text);
    // std::from_chars takes no leading plus. "+-1" keeps its plus and is therefore refused, where
    // stripping it would let -1 through.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text = text.sliced(1);
    const char *end = text.data() + text.size();
    const auto [pointer, status] = std::from_chars(text.data(), end, value);
    return !text.isEmpty() && status == std::errc() && pointer == end;
}

// The caller must make sure that `count` bytes can be read. On failure `value` may hold the digits
// read so far.
bool parseDigits(const char *text, int count, int &value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "yyyy-MM-ddTHH:mm:ssZ" with optional fractional seconds, in UTC.
bool parseDate(QByteArrayView text, QDateTime &date)
{
    text = trimmed(text);
    const char *p = text.data();
    // The length is tested first, which makes the fixed positions here and in the parseDigits()
    // calls below readable.
    if (text.size() < 20 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':'
        || text.back() != 'Z')
        return false;
    int year, month, day, hour, minute, second;
    if (!parseDigits(p, 4, year) || !parseDigits(p + 5, 2, month) || !parseDigits(p + 8, 2, day)
        || !parseDigits(p + 11, 2, hour) || !parseDigits(p + 14, 2, minute) || !parseDigits(p + 17, 2, second))
        return false;
    double fraction = 0;
    // Exactly 20 characters means that the 'Z' follows the seconds directly. With ":05.25Z" at the
    // end the length is 23, the loop visits positions 20 and 21, and the fraction becomes 0.2 +
    // 0.05. A point without digits has length 21 and is refused.
    if (text.size() > 20) {
        // ".ddd…" between the seconds and the 'Z'.
        if (p[19] != '.' || text.size() == 21)
            return false;
        double scale = 0.1;
        for (qsizetype i = 20; i < text.size() - 1; ++i, scale /= 10) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            fraction += (p[i] - '0') * scale;
        }
    }
    // The digits alone prove little: QDate refuses 30 February, and QTime refuses hour 24 and
    // second 60.
    const QDate calendarDay(year, month, day);
    const QTime time(hour, minute, second);
    if (!calendarDay.isValid() || !time.isValid())
        return false;
    // Adding the milliseconds to the finished date lets rounding carry: a fraction of .9996 gives
    // 1000 ms, which is the next full second.
    date = QDateTime(calendarDay, time, Qt::UTC).addMSecs(qRound64(fraction * 1000));
    return true;
}

// Base64 with whitespace and line breaks anywhere; padding may be left out.
bool decodeBase64(QByteArrayView text, QByteArray &data)
{
    // Built once, at the first call. Maps a byte to its six-bit value, or to -1 when it is outside
    // the alphabet.
    static const auto table = [] {
        std::array<qint8, 256> t;
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(alphabet[i])] = qint8(i);
        return t;
    }();
    // An upper bound that lets the loop write without checks: four characters give three bytes,
    // and the extra three cover an incomplete last group. The array is cut to its real length at
    // the end.
    data.resize(text.size() / 4 * 3 + 3);
    char *out = data.data();
    quint32 bits = 0;
    int sextets = 0;
    bool padded = false;
    for (const char c : text) {
        if (isSpace(c))
            continue;
        // Padding only marks the end: how many '=' there are is not compared with the last group,
        // but an alphabet character after one refuses the text.
        if (c == '=') {
            padded = true;
            continue;
        }
        // The cast keeps bytes above 0x7F from becoming a negative index.
        const qint8 sextet = table[uchar(c)];
        if (sextet < 0 || padded)
            return false;
        bits = (bits << 6) | quint32(sextet);
        if (++sextets == 4) {
            *out++ = char(bits >> 16);
            *out++ = char(bits >> 8);
            *out++ = char(bits);
            bits = 0;
            sextets = 0;
        }
    }
    // A single leftover character carries six bits, too few for a byte.
    if (sextets == 1)
        return false;
    // Two leftover characters hold 12 bits, of which the low 4 are filler; three hold 18, with 2
    // of filler. "TWE" gives 79236, so the bytes are 77 and 97, "Ma".
    if (sextets == 2) {
        *out++ = char(bits >> 4);
    } else if (sextets == 3) {
        *out++ = char(bits >> 10);
        *out++ = char(bits >> 2);
    }
    data.truncate(out - data.constData());
    return true;
}

} // namespace

// One open <dict> or <array> and what has been read of it so far.
struct PropertyListXmlReader::Frame
{
    // A handle into the pugixml document, valid only while readDocument() keeps that document
    // alive.
    pugi::xml_node element;
    pugi::xml_node last; // the child read last; null before the first
    // Decides which of the two containers below is filled; the other stays empty.
    bool isDictionary = false;
    QVariantList array;
    std::map<QString, QVariant> dictionary;
    // The key advance() has read, held until its value is complete. That may be many elements
    // later when the value is itself a container.
    QString key;
};

// Makes a budget of its own from the limits. m_budget refers to it, so m_ownBudget has to be
// declared before m_budget. The data is held by reference and must outlive the reader.
PropertyListXmlReader::PropertyListXmlReader(const QByteArray &data, const ReadLimits &limits)
    : m_data(data)
    , m_ownBudget(std::in_place, limits)
    , m_budget(*m_ownBudget)
{ }

PropertyListXmlReader::PropertyListXmlReader(const QByteArray &data, ReadBudget &budget)
    : m_data(data)
    , m_budget(budget)
{ }

QVariant PropertyListXmlReader::read(Error *error)
{
    QVariant result;
    const bool ok = readDocument(result);
    // The shared keys are views into the parsed document, which is gone now.
    m_keys.clear();
    if (!ok) {
        Error::set(error, m_error);
        return {};
    }
    return result;
}

bool PropertyListXmlReader::readDocument(QVariant &result)
{
    // Declared first so that the document ends before it. A plist's document
    // needs about 2.7 times its size (the copy that is parsed in place, the nodes).
    const XmlDocumentArena arena(std::size_t(m_data.size()) * 3);
    // load_buffer() parses a copy, so m_data stays unchanged and failAtOffset() can count its
    // lines later.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed
        = document.load_buffer(m_data.constData(), size_t(m_data.size()), parseOptions, pugi::encoding_auto);
    if (!parsed)
        return failAtOffset(
            QStringLiteral("Malformed XML (%1)").arg(QLatin1StringView(parsed.description())), parsed.offset);

    pugi::xml_node plist;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (plist)
            return fail(QStringLiteral("Element after <plist>"), node);
        plist = node;
    }
    if (!plist)
        return failAtOffset(QStringLiteral("No <plist> element"), 0);
    if (std::strcmp(plist.name(), "plist") != 0)
        return fail(
            QStringLiteral("The root element is <%1>, not <plist>").arg(QString::fromUtf8(plist.name())), plist);

    pugi::xml_node top;
    // The text directly after <plist> is the element's own value and not a child, so the loop
    // below would not see it.
    if (!isBlank(plist.value()))
        return fail(QStringLiteral("Text outside a value"), plist);
    for (pugi::xml_node node = plist.first_child(); node; node = node.next_sibling()) {
        if (isText(node) && !isBlank(node.value()))
            return fail(QStringLiteral("Text outside a value"), plist);
        if (node.type() != pugi::node_element)
            continue;
        if (top)
            return fail(QStringLiteral("More than one value in <plist>"), node);
        top = node;
    }
    if (!top)
        return fail(QStringLiteral("No value in <plist>"), plist);

    // The open containers, outermost first. It is empty while the top value is a scalar or has not
    // been opened yet.
    std::vector<Frame> stack;
    pugi::xml_node node = top;
    QVariant value;
    for (;;) {
        // `node` is the next element to read; null when the innermost container is complete.
        if (node) {
            // Charged before the element is looked at, so an exhausted budget stops the reading
            // whatever comes next.
            if (!m_budget.spendNodes())
                return overrun(node);
            const Tag tag = tagOf(node.name());
            if (tag == Tag::Dict || tag == Tag::Array) {
                // The depth this container would have: the top one is checked as 1, a container
                // directly inside it as 2.
                if (!m_budget.allowsDepth(int(stack.size()) + 1))
                    return overrun(node);
                if (!isBlank(node.value()))
                    return failAtOffset(
                        QStringLiteral("Text inside <%1>").arg(QLatin1StringView(node.name())), textOffset(node));
                // The reference holds only until the stack grows again, so it is used up within
                // this pass.
                Frame &frame = stack.emplace_back();
                frame.element = node;
                frame.isDictionary = tag == Tag::Dict;
                // For an empty container this sets `node` to null, and the next pass completes it
                // through the same branch as a full one.
                if (!advance(frame, node))
                    return false;
                continue;
            }
            if (!readScalar(node, value))
                return false;
        } else {
            // The contents are moved out before pop_back() destroys the frame.
            Frame &frame = stack.back();
            if (frame.isDictionary)
                value = QVariantMap(std::move(frame.dictionary));
            else
                value = std::move(frame.array);
            stack.pop_back();
        }

        // Nothing is left open, so the value just finished is the document's.
        if (stack.empty()) {
            result = std::move(value);
            return true;
        }
        // Fetched after the pop, so a finished container is added to the one around it.
        Frame &parent = stack.back();
        // A repeated key overwrites the earlier value, so the last one wins. The end position is
        // only a hint that makes keys arriving in sorted order cheap to insert.
        if (parent.isDictionary)
            parent.dictionary.insert_or_assign(parent.dictionary.end(), std::move(parent.key), std::move(value));
        else
            parent.array.append(std::move(value));
        if (!advance(parent, node))
            return false;
    }
}

// Moves `value` to the frame's next value element (after its <key> in a
// dictionary), or to null at the container's end.
bool PropertyListXmlReader::advance(Frame &frame, pugi::xml_node &value)
{
    // Starts with the node it is given. It returns false only for stray text; reaching the end is
    // a success with a null element.
    const auto nextElement = [this, &frame](pugi::xml_node node, pugi::xml_node &element) {
        for (; node; node = node.next_sibling()) {
            if (node.type() == pugi::node_element) {
                element = node;
                return true;
            }
            if (isText(node) && !isBlank(node.value()))
                return fail(QStringLiteral("Text inside <%1>").arg(QLatin1StringView(frame.element.name())), node);
        }
        element = pugi::xml_node();
        return true;
    };

    pugi::xml_node next;
    // The first call starts at the first child, later ones behind the value read last.
    if (!nextElement(frame.last ? frame.last.next_sibling() : frame.element.first_child(), next))
        return false;
    if (next && tagOf(next.name()) == Tag::Key) {
        if (!frame.isDictionary)
            return fail(QStringLiteral("<key> outside a <dict>"), next);
        QByteArrayView text;
        if (!textOf(next, text))
            return false;
        // Keys are charged here because readDocument() charges only the elements that advance()
        // returns as values.
        if (!m_budget.spend(1, text.size()))
            return overrun(next);
        // Converted at once, since `text` may view m_joined, which the next textOf() call can
        // overwrite.
        frame.key = keyFor(text);
        // `next` is about to move on, and the errors below should point at the key.
        pugi::xml_node key = next;
        if (!nextElement(next.next_sibling(), next))
            return false;
        if (!next)
            return fail(QStringLiteral("<key> without a value"), key);
        if (tagOf(next.name()) == Tag::Key)
            return fail(QStringLiteral("<key> without a value"), key);
    } else if (next && frame.isDictionary) {
        return fail(QStringLiteral("<%1> without a <key> in a <dict>").arg(QString::fromUtf8(next.name())), next);
    }
    // Lets the next call resume after this value. At the end it becomes null, which would start
    // again at the first child, so a finished frame must not be advanced again; readDocument()
    // pops it instead.
    frame.last = next;
    value = next;
    return true;
}

bool PropertyListXmlReader::readScalar(const pugi::xml_node &element, QVariant &value)
{
    const Tag tag = tagOf(element.name());
    QByteArrayView text;
    switch (tag) {
    // The text is fetched even though the name alone gives the value, so that "<true>x</true>" and
    // nested elements are refused.
    case Tag::True:
    case Tag::False:
        if (!textOf(element, text))
            return false;
        if (!trimmed(text).isEmpty())
            return fail(QStringLiteral("Text inside <%1/>").arg(QLatin1StringView(element.name())), element);
        value = tag == Tag::True;
        return true;
    // Reached by a <key> directly under <plist>; inside containers advance() deals with keys.
    case Tag::Key:
        return fail(QStringLiteral("<key> outside a <dict>"), element);
    case Tag::Unknown:
        return fail(QStringLiteral("Unknown element <%1>").arg(QString::fromUtf8(element.name())), element);
    default:
        break;
    }
    if (!textOf(element, text))
        return false;
    // Charged before conversion, on the text as it stands in the document: for <data> that is the
    // base64 length, not the decoded one.
    if (!m_budget.spendBytes(text.size()))
        return overrun(element);
    switch (tag) {
    case Tag::String:
        value = textFromUtf8(text.data(), text.size());
        return true;
    case Tag::Integer:
        // The message quotes at most 40 bytes, so a huge text does not end up in the error.
        if (!parseInteger(text, value))
            return fail(QStringLiteral("Invalid integer \"%1\"")
                            .arg(QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 40)))),
                element);
        return true;
    case Tag::Real: {
        double real = 0;
        if (!parseReal(text, real))
            return fail(QStringLiteral("Invalid real \"%1\"")
                            .arg(QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 40)))),
                element);
        value = real;
        return true;
    }
    case Tag::Date: {
        QDateTime date;
        if (!parseDate(text, date))
            return fail(QStringLiteral("Invalid date \"%1\"")
                            .arg(QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 40)))),
                element);
        value = date;
        return true;
    }
    case Tag::Data: {
        QByteArray data;
        if (!decodeBase64(text, data))
            return fail(QStringLiteral("Invalid base64 in <data>"), element);
        value = data;
        return true;
    }
    // <dict> and <array> would land here, but readDocument() opens those itself.
    default:
        return fail(QStringLiteral("Unexpected <%1>").arg(QString::fromUtf8(element.name())), element);
    }
}

// The text of a scalar element: its value (the first text, read in place), or
// that and the pieces after it (CDATA, more text) joined, references replaced.
// An element inside is an error.
bool PropertyListXmlReader::textOf(const pugi::xml_node &element, QByteArrayView &text)
{
    const char *own = element.value();
    const pugi::xml_node first = element.first_child();
    // One scan finds either a reference or the end. When there is no reference and no further
    // node, the view below points into the document and nothing is copied.
    const char *end = strchrnul(own, '&');
    if (!first && *end == '\0') {
        text = QByteArrayView(own, end - own);
        return true;
    }
    // The buffer is reused, so a view returned from here is good only until the next call that
    // joins text.
    m_joined.clear();
    if (!appendUnescaped(own, element))
        return false;
    for (pugi::xml_node node = first; node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element)
            return fail(QStringLiteral("Element <%1> inside <%2>")
                            .arg(QString::fromUtf8(node.name()), QString::fromUtf8(element.name())),
                node);
        // In CDATA an ampersand is an ordinary character, so those pieces are appended as they
        // are.
        if (node.type() == pugi::node_cdata)
            m_joined.append(node.value());
        else if (node.type() == pugi::node_pcdata && !appendUnescaped(node.value(), node))
            return false;
    }
    text = m_joined;
    return true;
}

// Appends `text` to m_joined with XML's five entities and character references replaced.
bool PropertyListXmlReader::appendUnescaped(const char *text, const pugi::xml_node &where)
{
    // Longer than any entity or reference XML allows.
    constexpr qsizetype longestName = 10;
    for (;;) {
        const char *ampersand = strchrnul(text, '&');
        m_joined.append(text, ampersand - text);
        if (*ampersand == '\0')
            return true;
        const char *name = ampersand + 1;
        const char *semicolon = name;
        // Gives up after at most 11 characters, so a stray '&' before a long text costs a short
        // scan and gives a short message.
        while (*semicolon && *semicolon != ';' && *semicolon != '&' && semicolon - name <= longestName)
            ++semicolon;
        const QByteArrayView reference(name, semicolon - name);
        if (*semicolon != ';')
            return fail(QStringLiteral("Unterminated reference \"&%1\"").arg(QString::fromUtf8(reference)), where);
        if (reference == "amp") {
            m_joined.append('&');
        } else if (reference == "lt") {
            m_joined.append('<');
        } else if (reference == "gt") {
            m_joined.append('>');
        } else if (reference == "quot") {
            m_joined.append('"');
        } else if (reference == "apos") {
            m_joined.append('\'');
        } else if (reference.startsWith('#')) {
            // Two tests are needed: "&#0;" is a well-formed number and is refused only as a
            // character.
            const qint64 c = characterReference(reference);
            if (c < 0 || !isXmlChar(quint32(c)))
                return fail(QStringLiteral("Reference to a character XML does not allow \"&%1;\"")
                                .arg(QString::fromUtf8(reference)),
                    where);
            appendUtf8(m_joined, quint32(c));
        } else {
            return fail(QStringLiteral("Undefined entity \"&%1;\"").arg(QString::fromUtf8(reference)), where);
        }
        // Goes on behind the semicolon, so replaced text is not read again: "&amp;lt;" becomes the
        // text "&lt;".
        text = semicolon + 1;
    }
}

QString PropertyListXmlReader::keyFor(QByteArrayView utf8)
{
    // Views compare by content, so a key assembled in m_joined can still find an entry stored from
    // the document. The QString returned shares its characters with the stored one.
    const auto found = m_keys.constFind(utf8);
    if (found != m_keys.cend())
        return found.value();
    QString key = textFromUtf8(utf8.data(), utf8.size());
    // Views into m_joined do not outlive the next element; only keys read in place are shared.
    if (m_keys.size() < maxSharedKeys && utf8.data() != m_joined.constData())
        m_keys.insert(utf8, key);
    return key;
}

bool PropertyListXmlReader::fail(const QString &what, const pugi::xml_node &where)
{
    return failAtOffset(what, where.offset_debug());
}

// failAtOffset() has to run first: it sets the m_error that is then wrapped together with the
// budget's own error.
bool PropertyListXmlReader::overrun(const pugi::xml_node &where)
{
    failAtOffset(m_budget.error().description(), where.offset_debug());
    m_error = PropertyListValue::withUnderlying(m_error, m_budget.error());
    return false;
}

bool PropertyListXmlReader::failAtOffset(const QString &what, qint64 offset)
{
    // pugixml reports -1 for an unknown place, and first() needs an offset within the data.
    offset = qBound<qint64>(0, offset, m_data.size());
    const qint64 line = 1 + QByteArrayView(m_data).first(offset).count('\n');
    m_error = PropertyListValue::errorAtLine(what, line, offset);
    return false;
}

} // namespace platform
