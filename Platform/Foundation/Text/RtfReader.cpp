/*
 * Parses RTF into attributed text in one pass over the bytes. run() splits the data into braces,
 * control words and characters; braces save and restore a formatting state, control words change
 * it, and characters gather as raw bytes until something else makes flushBytes() decode them.
 * Decoded text goes through deliver() to the current destination: the document, a table, a field
 * or an attachment name. Document text becomes segments holding a character state and a paragraph
 * number, which run() turns into attributes after the last brace, when the tables are complete.
 * The first error stops the loop and is reported.
 */
#include "Platform/Foundation/Text/RtfReader.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/RtfCharacterState.h"
#include "Platform/Foundation/Text/RtfCodePage.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"

#include <QUrl>

#include <cmath>
#include <cstring>
#include <vector>

namespace platform {

const QString RtfReader::ErrorDomain = QStringLiteral("RtfReaderErrorDomain");

namespace {

// Where the text of a group goes. It is part of the group's state, so a nested group inherits it
// and the closing brace brings the outer one back.
enum class Destination {
    Text,
    Skip,
    FontTable,
    ColorTable,
    ExpandedColorTable,
    FieldInstruction,
    Attachment,
    Picture,
};

// Lengths are kept in twips, twenty to a point, as the control words give them; style() converts
// them once the document is read.
struct ParagraphState
{
    TextAlignment alignment = TextAlignment::Natural;
    int firstIndent = 0; // \fi, relative to \li
    int leftIndent = 0;
    int rightIndent = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
    // Positive for at least, negative for exactly, or 240ths of a line when lineMultiple is set;
    // style() tells them apart.
    int lineSpacing = 0; // \sl
    bool lineMultiple = false; // \slmult1
    int minimumLine = 0;
    int maximumLine = 0;
    int leading = 0;

    bool operator==(const ParagraphState &) const = default;

    ParagraphStyle style() const
    {
        ParagraphStyle style;
        style.alignment = alignment;
        style.headIndent = leftIndent / 20.0;
        // \li720 with \fi-360 gives 360 twips, an indent of 18 points measured from the margin.
        // The sum is taken in 64 bits because two 32-bit parameters can overflow an int.
        style.firstLineHeadIndent = RtfParameter::saturated(qint64(leftIndent) + firstIndent) / 20.0;
        // \ri720 becomes -36. Zero is handled apart because negating it would store negative zero.
        style.tailIndent = rightIndent == 0 ? 0.0 : -(rightIndent / 20.0);
        style.paragraphSpacingBefore = spaceBefore / 20.0;
        style.paragraphSpacing = spaceAfter / 20.0;
        // \sl360 with \slmult1 is 1.5 lines; without it, \sl240 means at least 12 points and
        // \sl-240 exactly 12, so both limits are set.
        if (lineMultiple && lineSpacing > 0) {
            style.lineHeightMultiple = lineSpacing / 240.0;
        } else if (!lineMultiple && lineSpacing > 0) {
            style.minimumLineHeight = lineSpacing / 20.0;
        } else if (!lineMultiple && lineSpacing < 0) {
            // Negated as a double, since the lowest int has no positive counterpart.
            style.minimumLineHeight = -double(lineSpacing) / 20.0;
            style.maximumLineHeight = style.minimumLineHeight;
        }
        // The explicit limits come after \sl so that they win over the ones derived from it.
        if (minimumLine > 0)
            style.minimumLineHeight = minimumLine / 20.0;
        if (maximumLine > 0)
            style.maximumLineHeight = maximumLine / 20.0;
        style.lineSpacing = leading / 20.0;
        return style;
    }
};

// What an opening brace saves and a closing one restores. Anything that must outlive its group,
// such as a font entry or a field instruction, lives in Parser instead.
struct GroupState
{
    Destination destination = Destination::Text;
    RtfCharacterState character;
    ParagraphState paragraph;
    int unicodeSkip = 1;
    bool dropPlaceholder = false; // a "¬" right after an attachment reference stands for it
};

struct FontEntry
{
    QString name;
    int charset = 0;
    int codePage = 0; // \cpg; 0 when the charset decides
};

// An entry without components stays undefined and stands for the automatic colour, which color()
// answers with none.
struct ColorEntry
{
    bool defined = false;
    Color color;
};

// A run of text with one character state in one paragraph, or a single attachment character. The
// paragraph is an index into m_paragraphs, whose entry is added only when the paragraph ends.
struct Segment
{
    QString text;
    RtfCharacterState character;
    qsizetype paragraph = 0;
    std::optional<TextAttachment> attachment;
};

// The platform's PostScript names carry the traits: "Helvetica-Bold", "Helvetica-BoldOblique".
QString styleSuffix(const QString &name)
{
    const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
    return dash > 0 ? name.mid(dash + 1) : QString();
}

QString attachmentType(const QString &fileName)
{
    const QString extension = fileName.section(QLatin1Char('.'), -1).toLower();
    // Without a dot, section() returns the whole name, so a file called "png" would otherwise pass
    // for a picture.
    if (!fileName.contains(QLatin1Char('.')))
        return {};
    if (extension == QLatin1String("png"))
        return QStringLiteral("public.png");
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("public.jpeg");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("com.compuserve.gif");
    if (extension == QLatin1String("tif") || extension == QLatin1String("tiff"))
        return QStringLiteral("public.tiff");
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("com.adobe.pdf");
    return {};
}

// Components of the expanded colour table come in hundred-thousandths; a value that is an 8-bit step to within
// that precision is taken as the step, so colours made from 8-bit values read back exactly.
double expandedComponent(int value)
{
    // 128/255 in this scale is 50196; 0.50196 is within 0.000001 of that step and becomes it.
    // 50000 is about 0.002 away from its nearest step and stays 0.5.
    const double component = std::clamp(value, 0, 100000) / 100000.0;
    const double step = std::round(component * 255.0) / 255.0;
    return std::abs(component - step) < 0.6e-5 ? step : component;
}

bool isRtfWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Holds the data and the budget by reference, so both must outlive it. One parser is good for one
// run(), which relies on the members still having their initial values.
class Parser
{
public:
    Parser(const QByteArray &data, const RtfReader::Files *files, ReadBudget &budget)
        : m_data(data)
        , m_files(files)
        , m_budget(budget)
    { }

    std::optional<AttributedString> run(Error *error);

private:
    bool fail(RtfReader::ErrorCode code, const QString &description)
    {
        if (m_error.isNull())
            m_error = Error(RtfReader::ErrorDomain, code, description);
        return false;
    }
    // A spend the budget refused fails the read with the budget's error.
    bool spent(bool allowed)
    {
        if (!allowed && m_error.isNull())
            m_error = m_budget.error();
        return allowed;
    }

    bool openGroup();
    bool closeGroup();
    bool controlWord(const QByteArray &word, bool hasParameter, int parameter);
    bool controlSymbol(char symbol);
    bool flushBytes();
    bool deliver(const QString &text);
    void emitText(const QString &text, std::optional<TextAttachment> attachment = {});
    void endParagraph(const QString &separator);
    bool consumeSkip();
    int codePage() const;
    QVariantMap attributes(const RtfCharacterState &state) const;
    Font font(const RtfCharacterState &state) const;
    std::optional<Color> color(int index) const;
    void finishFontEntry();
    void finishColorEntry();
    bool finishAttachment();
    bool finishPicture();
    void finishFieldInstruction();

    const QByteArray &m_data;
    const RtfReader::Files *m_files;
    ReadBudget &m_budget;
    qsizetype m_pos = 0;
    // States of the groups around the current one. The document's own group is not on it, so an
    // empty stack means the next closing brace ends the document.
    std::vector<GroupState> m_stack;
    GroupState m_state;
    Error m_error;

    int m_documentCodePage = RtfCodePage::Ansi;
    int m_defaultFont = -1;
    // Set by \* and read by the next control word, which clears it.
    bool m_ignorableNext = false;
    int m_skip = 0; // fallback characters still to skip after \u

    // Bytes wait here until a control word, a brace or a change of code page ends the run, because
    // one character may span several of them.
    QByteArray m_pendingBytes;
    int m_pendingCodePage = 0;

    QHash<int, FontEntry> m_fonts;
    int m_fontNumber = -1;
    FontEntry m_fontEntry;
    // Indexed by colour number; this table and the expanded one run in parallel, entry for entry.
    std::vector<ColorEntry> m_colors;
    std::vector<ColorEntry> m_expandedColors;
    bool m_hasExpandedColors = false;
    ColorEntry m_colorEntry;
    int m_expandedComponents = 0;
    bool m_expandedGray = false;
    double m_expanded[4] = {0, 0, 0, 1};
    QString m_fieldInstruction;
    QString m_attachmentName;
    bool m_attachmentNameDone = false;
    QByteArray m_pictureHex;
    QByteArray m_pictureBinary;
    QString m_pictureName;

    std::vector<Segment> m_segments;
    std::vector<ParagraphState> m_paragraphs;
    // The paragraph state at the latest text, used for a last paragraph that no \par ends.
    ParagraphState m_lastParagraph;
};

bool Parser::consumeSkip()
{
    if (m_skip <= 0)
        return false;
    --m_skip;
    return true;
}

int Parser::codePage() const
{
    // A name in the font table is in the charset of the font being defined, not in that of the
    // font the state selects.
    if (m_state.destination == Destination::FontTable)
        return m_fontEntry.codePage > 0 ? m_fontEntry.codePage
                                        : RtfCodePage::forCharset(m_fontEntry.charset, m_documentCodePage);
    // Without any \f the document's default font applies; if the font is not in the table, the
    // document's code page does.
    const int number = m_state.character.font >= 0 ? m_state.character.font : m_defaultFont;
    const auto found = m_fonts.constFind(number);
    if (found == m_fonts.constEnd())
        return m_documentCodePage;
    if (found->codePage > 0)
        return found->codePage;
    return RtfCodePage::forCharset(found->charset, m_documentCodePage);
}

// Decodes the gathered bytes in one piece and hands them on. It must run before the state changes,
// or text would land in the wrong group or format.
bool Parser::flushBytes()
{
    if (m_pendingBytes.isEmpty())
        return true;
    const std::optional<QString> text = RtfCodePage::decode(m_pendingCodePage, m_pendingBytes);
    m_pendingBytes.clear();
    if (!text)
        return fail(RtfReader::UnknownEncoding,
            QStringLiteral("The document holds characters that code page %1 cannot read.").arg(m_pendingCodePage));
    return deliver(*text);
}

// Text may arrive in pieces split at control words, so each destination that keeps it appends and
// waits for its own end: a semicolon, a control word or the closing brace.
bool Parser::deliver(const QString &text)
{
    switch (m_state.destination) {
    case Destination::Text:
        // Only the platform's own stand-in goes; any other text is the document's.
        if (m_state.dropPlaceholder && !text.isEmpty()) {
            // Used up by the first text, whatever it is, so a later "¬" stays.
            m_state.dropPlaceholder = false;
            emitText(text.front() == QChar(0x00AC) ? text.mid(1) : text);
        } else {
            emitText(text);
        }
        break;
    case Destination::FontTable:
        for (const QChar c : text) {
            if (c == QLatin1Char(';'))
                finishFontEntry();
            else
                m_fontEntry.name.append(c);
        }
        break;
    case Destination::ColorTable:
    case Destination::ExpandedColorTable:
        // Colours come from control words; in the text only the semicolons matter, each closing
        // one entry even when it is empty.
        for (const QChar c : text) {
            if (c == QLatin1Char(';'))
                finishColorEntry();
        }
        break;
    case Destination::FieldInstruction:
        m_fieldInstruction.append(text);
        break;
    case Destination::Attachment:
        if (!m_attachmentNameDone)
            m_attachmentName.append(text);
        break;
    case Destination::Skip:
    case Destination::Picture:
        break;
    }
    return true;
}

// Adds text under the current formatting, joined to the last segment when nothing differs. An
// attachment gets a segment of its own, and the text after it starts another.
void Parser::emitText(const QString &text, std::optional<TextAttachment> attachment)
{
    if (text.isEmpty())
        return;
    // An attachment's contents count each time the text refers to them.
    if (!spent(m_budget.spendBytes(
            text.size() * qsizetype(sizeof(QChar)) + (attachment ? attachment->contents.size() : 0))))
        return;
    const qsizetype paragraph = qsizetype(m_paragraphs.size());
    m_lastParagraph = m_state.paragraph;
    if (!attachment && !m_segments.empty()) {
        Segment &last = m_segments.back();
        if (!last.attachment && last.paragraph == paragraph && last.character == m_state.character) {
            last.text.append(text);
            return;
        }
    }
    if (spent(m_budget.spendNodes()))
        m_segments.push_back(Segment {text, m_state.character, paragraph, std::move(attachment)});
}

void Parser::endParagraph(const QString &separator)
{
    // The separator goes in first, while the count still names the paragraph it ends; pushing
    // first would give it to the next one.
    emitText(separator);
    // The state at the end of a paragraph decides its style, so a \qc still in force at \par
    // centres all of it.
    if (spent(m_budget.spendNodes()))
        m_paragraphs.push_back(m_state.paragraph);
}

void Parser::finishFontEntry()
{
    // Text outside an entry has no font number and is dropped; a repeated number replaces the
    // earlier font.
    if (m_fontNumber >= 0 && spent(m_budget.spendNodes()))
        m_fonts.insert(m_fontNumber, FontEntry {m_fontEntry.name.trimmed(), m_fontEntry.charset, m_fontEntry.codePage});
    m_fontNumber = -1;
    m_fontEntry = FontEntry();
}

void Parser::finishColorEntry()
{
    if (!spent(m_budget.spendNodes()))
        return;
    // An entry is stored even when undefined, since colour numbers are positions: in
    // ";\red255\green0\blue0;" red is number 1.
    if (m_state.destination == Destination::ColorTable) {
        m_colors.push_back(m_colorEntry);
    } else {
        // Grey takes one component and an optional alpha, other spaces three and an optional
        // alpha; with fewer, the entry stays undefined and color() falls back to the plain table.
        ColorEntry entry;
        if (m_expandedGray && m_expandedComponents >= 1) {
            entry.defined = true;
            entry.color
                = Color {m_expanded[0], m_expanded[0], m_expanded[0], m_expandedComponents >= 2 ? m_expanded[1] : 1.0};
        } else if (!m_expandedGray && m_expandedComponents >= 3) {
            entry.defined = true;
            entry.color
                = Color {m_expanded[0], m_expanded[1], m_expanded[2], m_expandedComponents >= 4 ? m_expanded[3] : 1.0};
        }
        m_expandedColors.push_back(entry);
    }
    m_colorEntry = ColorEntry();
    m_expandedComponents = 0;
    m_expandedGray = false;
}

// Called with the enclosing group's state already restored, so the attachment character takes that
// group's formatting.
bool Parser::finishAttachment()
{
    QString name = m_attachmentName;
    TextAttachment attachment;
    attachment.fileName = name;
    attachment.type = attachmentType(name);
    // With no file set given, the name is kept and the contents stay empty; with one, a name it
    // lacks fails the read.
    if (m_files) {
        const auto found = m_files->constFind(name);
        if (found == m_files->constEnd())
            return fail(RtfReader::MissingAttachment, QStringLiteral("The document names a missing attachment."));
        attachment.contents = *found;
    }
    emitText(QString(QChar(TextAttachment::Character)), attachment);
    m_state.dropPlaceholder = true;
    return true;
}

// A picture in the text is an attachment of its own data, as the platform reads it.
bool Parser::finishPicture()
{
    QByteArray hex = m_pictureHex;
    // Two digits make a byte; fromHex() would not report an odd count, so it is checked here.
    if (hex.size() % 2 != 0)
        return fail(RtfReader::Malformed, QStringLiteral("The document holds a damaged picture."));
    TextAttachment attachment;
    attachment.fileName = m_pictureName;
    attachment.type = attachmentType(m_pictureName);
    attachment.contents = QByteArray::fromHex(hex) + m_pictureBinary;
    m_pictureHex.clear();
    m_pictureBinary.clear();
    emitText(QString(QChar(TextAttachment::Character)), attachment);
    return true;
}

void Parser::finishFieldInstruction()
{
    const QString instruction = m_fieldInstruction.trimmed();
    m_fieldInstruction.clear();
    if (!instruction.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
        return;
    const qsizetype open = instruction.indexOf(QLatin1Char('"'));
    const qsizetype close = open < 0 ? -1 : instruction.indexOf(QLatin1Char('"'), open + 1);
    // HYPERLINK "a b" gives the quoted part; without a closed pair of quotes, the first word after
    // the nine letters of HYPERLINK is taken.
    QString target = close > open ? instruction.mid(open + 1, close - open - 1)
                                  : instruction.mid(9).trimmed().section(QLatin1Char(' '), 0, 0);
    // This changes the group that holds the field, so the \fldrslt group opened next inherits the
    // link, and the link ends with the field's group.
    if (!target.isEmpty())
        m_state.character.link = target;
}

bool Parser::openGroup()
{
    if (!flushBytes())
        return false;
    m_skip = 0;
    // Depth counts the groups inside the document's own.
    const qsizetype depth = qsizetype(m_stack.size()) + 1;
    if (depth > RtfReader::MaximumGroupDepth)
        return fail(RtfReader::TooDeep, QStringLiteral("The document nests groups too deeply."));
    if (!spent(m_budget.allowsDepth(int(depth)) && m_budget.spendNodes()))
        return false;
    // Only a copy is saved: the nested group goes on with the outer formatting until its own
    // control words change it.
    m_stack.push_back(m_state);
    m_state.dropPlaceholder = false;
    return true;
}

bool Parser::closeGroup()
{
    if (!flushBytes())
        return false;
    m_skip = 0;
    if (m_ignorableNext)
        m_ignorableNext = false;
    // Noted before the state is replaced: a destination ends where its parent's differs, so inner
    // groups that inherited it, as in {\*\fldinst{HYPERLINK …}}, do not end it.
    const Destination closing = m_state.destination;
    if (m_stack.empty())
        return fail(RtfReader::Malformed, QStringLiteral("The document closes more groups than it opens."));
    GroupState parent = m_stack.back();
    m_stack.pop_back();
    // The last font may lack its semicolon; a name that was gathered is stored before the table
    // ends.
    if (closing == Destination::FontTable && parent.destination != Destination::FontTable) {
        if (m_fontNumber >= 0 && !m_fontEntry.name.trimmed().isEmpty())
            finishFontEntry();
        m_fontNumber = -1;
        m_fontEntry = FontEntry();
    }
    const bool attachmentEnds = closing == Destination::Attachment && parent.destination != Destination::Attachment;
    const bool pictureEnds = closing == Destination::Picture && parent.destination != Destination::Picture;
    const bool fieldEnds
        = closing == Destination::FieldInstruction && parent.destination != Destination::FieldInstruction;
    m_state = parent;
    if (attachmentEnds && m_state.destination == Destination::Text)
        return finishAttachment();
    if (pictureEnds)
        return finishPicture();
    if (fieldEnds)
        finishFieldInstruction();
    return true;
}

bool Parser::controlSymbol(char symbol)
{
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        // An escaped brace or backslash is one character of text, and so also counts as one
        // fallback character.
        if (m_state.destination == Destination::Skip || consumeSkip())
            return true;
        if (m_pendingBytes.isEmpty())
            m_pendingCodePage = codePage();
        // Joins the waiting bytes rather than starting a new run, as it can be the second byte of
        // a two-byte character; in code page 932 backslash and braces are valid there.
        m_pendingBytes.append(symbol);
        return true;
    case '*':
        m_ignorableNext = true;
        return true;
    case '\n':
    case '\r':
        return controlWord("par", false, 0);
    case '~':
        return controlWord("~", false, 0);
    case '-':
        return controlWord("-", false, 0);
    case '_':
        return controlWord("_", false, 0);
    default:
        // \| \: and symbols no writer uses carry no text.
        return consumeSkip() || true;
    }
}

bool Parser::controlWord(const QByteArray &word, bool hasParameter, int parameter)
{
    if (!flushBytes())
        return false;
    // Read and cleared first, so \* reaches no further than the next word even if that one is
    // skipped as fallback.
    const bool ignorable = m_ignorableNext;
    m_ignorableNext = false;
    if (consumeSkip())
        return true;

    RtfCharacterState &c = m_state.character;
    ParagraphState &p = m_state.paragraph;
    // Words that read value get 1 when no number is given; words that read parameter directly get
    // 0 then.
    const int value = hasParameter ? parameter : 1;
    const bool on = !hasParameter || parameter != 0;
    const Destination destination = m_state.destination;
    const bool inText = destination == Destination::Text;

    // A group being skipped stays skipped, whatever destination is named inside it.
    auto setDestination = [&](Destination to) {
        if (destination != Destination::Skip)
            m_state.destination = to;
    };
    auto text = [&](char16_t character) { return deliver(QString(QChar(character))); };

    // Destinations.
    if (word == "fonttbl") {
        setDestination(Destination::FontTable);
        m_fontNumber = -1;
        m_fontEntry = FontEntry();
        return true;
    }
    if (word == "colortbl") {
        setDestination(Destination::ColorTable);
        m_colors.clear();
        m_colorEntry = ColorEntry();
        return true;
    }
    if (word == "expandedcolortbl") {
        setDestination(Destination::ExpandedColorTable);
        m_expandedColors.clear();
        m_hasExpandedColors = true;
        m_expandedComponents = 0;
        return true;
    }
    // Handled ahead of the \* test below, which would otherwise skip it: field instructions are
    // usually written {\*\fldinst …}.
    if (word == "fldinst") {
        setDestination(Destination::FieldInstruction);
        m_fieldInstruction.clear();
        return true;
    }
    if (word == "fldrslt") {
        setDestination(Destination::Text);
        return true;
    }
    if (word == "NeXTGraphic") {
        // An attachment or a picture counts only in document text; elsewhere the group that names
        // it is skipped.
        if (destination == Destination::Text) {
            m_state.destination = Destination::Attachment;
            m_attachmentName.clear();
            m_attachmentNameDone = false;
        } else {
            setDestination(Destination::Skip);
        }
        return true;
    }
    if (word == "shppict")
        return true; // {\*\shppict {\pict …}}: the picture; \nonshppict holds a stand-in for old readers
    if (word == "pict") {
        if (destination == Destination::Text) {
            m_state.destination = Destination::Picture;
            m_pictureHex.clear();
            m_pictureBinary.clear();
            m_pictureName = QStringLiteral("image");
        } else {
            setDestination(Destination::Skip);
        }
        return true;
    }
    static const char *const skipped[] = {"stylesheet", "info", "object", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "xe", "tc", "txe", "rxe", "bkmkstart",
        "bkmkend", "themedata", "colorschememapping", "latentstyles", "datastore", "listtable", "listoverridetable",
        "revtbl", "rsidtbl", "generator", "pgdsctbl", "ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "nonshppict",
        "userprops", "docvar", "template", "filetbl", "private", "atnid", "atnauthor", "comment", "operator", "title",
        "author", "subject", "keywords", "doccomm", "company", "creatim", "revtim", "printim", "buptim", "objdata",
        "objclass", "result", "fontemb", "fontfile", "mmathPr", "xmlnstbl", "wgrffmtfilter", "defchp", "defpap",
        "listpicture", "pnseclvl", "panose", "falt"};
    // These skip even inside other destinations, for instance \falt within a font entry, whose
    // group brings the font table back when it closes.
    for (const char *name : skipped) {
        if (word == name) {
            m_state.destination = Destination::Skip;
            return true;
        }
    }
    if (ignorable) {
        // {\* unknown…}: the writer marked it safe to skip.
        m_state.destination = Destination::Skip;
        return true;
    }
    if (destination == Destination::Skip)
        return true;
    if (destination == Destination::Picture) {
        // The format word gives the attachment its name, and through the extension its type;
        // attachmentType() does not map "emf", so the type of "image.emf" stays empty.
        static const std::pair<const char *, const char *> formats[] = {{"pngblip", "image.png"},
            {"jpegblip", "image.jpeg"}, {"emfblip", "image.emf"}, {"wmetafile", "image.wmf"}, {"macpict", "image.pict"},
            {"dibitmap", "image.bmp"}, {"wbitmap", "image.bmp"}};
        for (const auto &[format, fileName] : formats) {
            if (word == format)
                m_pictureName = QString::fromLatin1(fileName);
        }
        return true;
    }
    if (destination == Destination::Attachment && !m_attachmentNameDone) {
        // The name ends at the first control word, after the space that delimits it.
        m_attachmentNameDone = true;
        if (m_attachmentName.endsWith(QLatin1Char(' ')))
            m_attachmentName.chop(1);
    }

    // Document.
    if (word == "ansicpg") {
        if (hasParameter && parameter > 0)
            m_documentCodePage = parameter;
        return true;
    }
    if (word == "mac") {
        m_documentCodePage = 10000;
        return true;
    }
    if (word == "pc") {
        m_documentCodePage = 437;
        return true;
    }
    if (word == "pca") {
        m_documentCodePage = 850;
        return true;
    }
    if (word == "deff") {
        m_defaultFont = value;
        return true;
    }

    // Tables.
    if (destination == Destination::FontTable) {
        if (word == "f") {
            if (m_fontNumber >= 0 && !m_fontEntry.name.trimmed().isEmpty())
                finishFontEntry();
            m_fontNumber = value;
            m_fontEntry = FontEntry();
        } else if (word == "fcharset") {
            m_fontEntry.charset = value;
        } else if (word == "cpg") {
            m_fontEntry.codePage = value;
        } else if (word == "u") {
            m_fontEntry.name.append(QChar(char16_t(value)));
            m_skip = m_state.unicodeSkip;
        } else if (word == "uc") {
            m_state.unicodeSkip = std::max(0, value);
        }
        return true;
    }
    if (destination == Destination::ColorTable) {
        // Clamped to a byte: \red300 reads as 255, or 1.0.
        const int component = std::clamp(value, 0, 255);
        if (word == "red") {
            m_colorEntry.defined = true;
            m_colorEntry.color.red = component / 255.0;
        } else if (word == "green") {
            m_colorEntry.defined = true;
            m_colorEntry.color.green = component / 255.0;
        } else if (word == "blue") {
            m_colorEntry.defined = true;
            m_colorEntry.color.blue = component / 255.0;
        }
        return true;
    }
    if (destination == Destination::ExpandedColorTable) {
        if (word == "csgray" || word == "csgenericgray") {
            m_expandedGray = true;
        } else if (word == "c" && m_expandedComponents < 4) {
            m_expanded[m_expandedComponents++] = expandedComponent(value);
        }
        return true;
    }

    // Text.
    if (word == "par" || word == "sect" || word == "cell" || word == "nestcell") {
        // Only document text has paragraphs; elsewhere the word is no more than a line feed handed
        // to the destination.
        return inText ? (endParagraph(QStringLiteral("\n")), true) : text('\n');
    }
    if (word == "line")
        return text(0x2028);
    if (word == "page")
        return text(0x000C);
    if (word == "tab")
        return text('\t');
    if (word == "~")
        return text(0x00A0);
    if (word == "-")
        return text(0x00AD);
    if (word == "_")
        return text(0x2011);
    if (word == "emdash")
        return text(0x2014);
    if (word == "endash")
        return text(0x2013);
    if (word == "emspace")
        return text(0x2003);
    if (word == "enspace")
        return text(0x2002);
    if (word == "qmspace")
        return text(0x2005);
    if (word == "bullet")
        return text(0x2022);
    if (word == "lquote")
        return text(0x2018);
    if (word == "rquote")
        return text(0x2019);
    if (word == "ldblquote")
        return text(0x201C);
    if (word == "rdblquote")
        return text(0x201D);
    if (word == "zwj")
        return text(0x200D);
    if (word == "zwnj")
        return text(0x200C);
    if (word == "ltrmark")
        return text(0x200E);
    if (word == "rtlmark")
        return text(0x200F);
    if (word == "u") {
        // RTF writes units from 0x8000 up as negative numbers: -3913 + 65536 is 0xF0B7. Positive
        // ones up to 65535 are accepted as well.
        const char16_t unit = char16_t(parameter < 0 ? parameter + 65536 : parameter);
        if (!hasParameter || parameter < -32768 || parameter > 65535)
            return fail(RtfReader::Malformed, QStringLiteral("The document holds an invalid \\u character."));
        text(unit);
        // Characters, escapes and control words that follow are counted off against this.
        m_skip = m_state.unicodeSkip;
        return true;
    }
    if (word == "uc") {
        m_state.unicodeSkip = std::clamp(value, 0, 16);
        return true;
    }

    // Characters.
    if (word == "plain") {
        // The link comes from the field around the text, not from character formatting, so \plain
        // keeps it.
        const QString link = c.link;
        c = RtfCharacterState();
        c.font = m_defaultFont;
        c.link = link;
    } else if (word == "f") {
        c.font = value;
    } else if (word == "fs") {
        // Half points: \fs28 is 14 points. Zero or less falls back to 24, the default of 12
        // points.
        c.halfPoints = value > 0 ? value : 24;
    } else if (word == "b") {
        c.bold = on;
    } else if (word == "i") {
        c.italic = on;
    } else if (word == "ul") {
        // Underline and strike hold the numbers the attributes use, which attributes() copies
        // unchanged; 0 is none, and the last word wins.
        c.underline = on ? 1 : 0;
    } else if (word == "ulnone") {
        c.underline = 0;
    } else if (word == "ulth") {
        c.underline = on ? 2 : 0;
    } else if (word == "uldb") {
        c.underline = on ? 9 : 0;
    } else if (word == "uld") {
        c.underline = on ? 0x101 : 0;
    } else if (word == "uldash") {
        c.underline = on ? 0x201 : 0;
    } else if (word == "uldashd") {
        c.underline = on ? 0x301 : 0;
    } else if (word == "uldashdd") {
        c.underline = on ? 0x401 : 0;
    } else if (word == "ulw") {
        c.underline = on ? 0x8001 : 0;
    } else if (word == "ulc") {
        c.underlineColor = value;
    } else if (word == "strike") {
        c.strike = on ? 1 : 0;
    } else if (word == "striked") {
        c.strike = on ? 9 : 0;
    } else if (word == "strikec") {
        c.strikeColor = value;
    } else if (word == "cf") {
        c.foreground = value;
    } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
        c.background = value;
    } else if (word == "expnd") {
        // \expnd counts quarter points, five twips each: \expnd4 is 20 twips, one point. It and
        // \expndtw set the same field, so the later of the two applies.
        c.kernTwips = hasParameter ? RtfParameter::saturated(qint64(parameter) * 5) : 0;
    } else if (word == "expndtw") {
        c.kernTwips = hasParameter ? parameter : 0;
    } else if (word == "up") {
        c.baselineHalfPoints = hasParameter ? parameter : 6;
    } else if (word == "dn") {
        // Lowering is stored as a negative raise: \dn6 is -6 half points, 3 points down. Widened
        // first, since negating the lowest int overflows.
        c.baselineHalfPoints = hasParameter ? RtfParameter::saturated(-qint64(parameter)) : -6;
    } else if (word == "nosupersub") {
        c.baselineHalfPoints = 0;
    } else if (word == "strokewidth") {
        c.strokeWidth = hasParameter ? parameter : 0;
    } else if (word == "strokec") {
        c.strokeColor = value;
    } else if (word == "shad") {
        c.shadow = on;
    } else if (word == "shadx") {
        c.shadowX = hasParameter ? parameter : 0;
    } else if (word == "shady") {
        c.shadowY = hasParameter ? parameter : 0;
    } else if (word == "shadr") {
        c.shadowBlur = hasParameter ? parameter : 0;
    } else if (word == "shado") {
        // -1 keeps the default shadow's own opacity, which is not the same as 0, a fully
        // transparent one.
        c.shadowOpacity = hasParameter ? std::clamp(parameter, 0, 255) : -1;
    } else if (word == "shadc") {
        c.shadowColor = value;
    } else if (word == "obliqueness") {
        c.obliqueness = hasParameter ? parameter : 0;
    } else if (word == "embo") {
        c.embossed = on;
    }
    // Paragraphs.
    else if (word == "pard") {
        p = ParagraphState();
    } else if (word == "ql") {
        p.alignment = TextAlignment::Left;
    } else if (word == "qr") {
        p.alignment = TextAlignment::Right;
    } else if (word == "qc") {
        p.alignment = TextAlignment::Center;
    } else if (word == "qj") {
        p.alignment = TextAlignment::Justified;
    } else if (word == "qn" || word == "qnatural") {
        p.alignment = TextAlignment::Natural;
    } else if (word == "fi") {
        p.firstIndent = parameter;
    } else if (word == "li") {
        p.leftIndent = parameter;
    } else if (word == "ri") {
        p.rightIndent = parameter;
    } else if (word == "sb") {
        p.spaceBefore = parameter;
    } else if (word == "sa") {
        p.spaceAfter = parameter;
    } else if (word == "sl") {
        p.lineSpacing = parameter;
    } else if (word == "slmult") {
        p.lineMultiple = on;
    } else if (word == "slminimum") {
        p.minimumLine = parameter;
    } else if (word == "slmaximum") {
        p.maximumLine = parameter;
    } else if (word == "slleading") {
        p.leading = parameter;
    }
    return true;
}

Font Parser::font(const RtfCharacterState &state) const
{
    Font font;
    const auto found = m_fonts.constFind(state.font >= 0 ? state.font : m_defaultFont);
    // A font number missing from the table is not an error; the text gets Helvetica.
    font.name = found != m_fonts.constEnd() && !found->name.isEmpty() ? found->name : QStringLiteral("Helvetica");
    font.family = font.name.section(QLatin1Char('-'), 0, 0);
    font.pointSize = state.halfPoints / 2.0;
    const QString suffix = styleSuffix(font.name);
    // Either source is enough: \b on plain "Helvetica" sets the flag and leaves the name as it
    // was.
    font.bold = state.bold || suffix.contains(QLatin1String("Bold"));
    font.italic = state.italic || suffix.contains(QLatin1String("Oblique")) || suffix.contains(QLatin1String("Italic"));
    return font;
}

std::optional<Color> Parser::color(int index) const
{
    // Number 0 is the automatic colour, so the attribute is left out, as for a number past the
    // table.
    if (index <= 0 || index >= qsizetype(m_colors.size()))
        return std::nullopt;
    // The expanded entry has finer components and goes first; the plain table still has to hold
    // the number.
    if (index < qsizetype(m_expandedColors.size()) && m_expandedColors[index].defined)
        return m_expandedColors[index].color;
    if (!m_colors[index].defined)
        return std::nullopt;
    return m_colors[index].color;
}

QVariantMap Parser::attributes(const RtfCharacterState &state) const
{
    namespace name = AttributeName;
    QVariantMap attributes;
    attributes.insert(name::Font, QVariant::fromValue(font(state)));
    if (const auto foreground = color(state.foreground))
        attributes.insert(name::ForegroundColor, QVariant::fromValue(*foreground));
    if (const auto background = color(state.background))
        attributes.insert(name::BackgroundColor, QVariant::fromValue(*background));
    if (state.underline != 0) {
        attributes.insert(name::UnderlineStyle, state.underline);
        if (const auto underline = color(state.underlineColor))
            attributes.insert(name::UnderlineColor, QVariant::fromValue(*underline));
    }
    if (state.strike != 0) {
        attributes.insert(name::StrikethroughStyle, state.strike);
        if (const auto strike = color(state.strikeColor))
            attributes.insert(name::StrikethroughColor, QVariant::fromValue(*strike));
    }
    if (state.kernTwips != 0)
        attributes.insert(name::Kern, state.kernTwips / 20.0);
    if (state.baselineHalfPoints != 0)
        attributes.insert(name::BaselineOffset, state.baselineHalfPoints / 2.0);
    if (state.strokeWidth != 0)
        attributes.insert(name::StrokeWidth, state.strokeWidth / 20.0);
    if (const auto stroke = color(state.strokeColor))
        attributes.insert(name::StrokeColor, QVariant::fromValue(*stroke));
    if (state.shadow) {
        Shadow shadow;
        shadow.offsetWidth = state.shadowX / 20.0;
        shadow.offsetHeight = state.shadowY / 20.0;
        shadow.blurRadius = state.shadowBlur / 20.0;
        // Only the three components come from the table; the alpha stays the default shadow's
        // until \shado sets it.
        if (const auto shadowColor = color(state.shadowColor))
            shadow.color = Color {shadowColor->red, shadowColor->green, shadowColor->blue, shadow.color.alpha};
        if (state.shadowOpacity >= 0)
            shadow.color.alpha = state.shadowOpacity / 255.0;
        attributes.insert(name::Shadow, QVariant::fromValue(shadow));
    }
    if (state.obliqueness != 0)
        attributes.insert(name::Obliqueness, state.obliqueness / 1000.0);
    if (state.embossed)
        attributes.insert(name::TextEffect, TextEffectStyle::Letterpress);
    if (!state.link.isEmpty())
        attributes.insert(name::Link, QUrl(state.link));
    return attributes;
}

std::optional<AttributedString> Parser::run(Error *error)
{
    auto failed = [&]() -> std::optional<AttributedString> {
        Error::set(error, m_error);
        return std::nullopt;
    };
    // Past this test the data starts with a brace, so the first turn of the loop opens the
    // document's group.
    if (!RtfReader::looksLikeRtf(m_data)) {
        fail(RtfReader::NotRtf, QStringLiteral("The data is not an RTF document."));
        return failed();
    }
    const qsizetype size = m_data.size();
    const char *data = m_data.constData();
    bool opened = false;
    bool closed = false;
    // fail() only records, so the loop looks at the error on each turn instead of at each call's
    // result.
    while (m_pos < size && m_error.isNull()) {
        const char c = data[m_pos];
        if (closed) {
            if (!isRtfWhitespace(c))
                fail(RtfReader::Malformed, QStringLiteral("The document has data after its end."));
            ++m_pos;
            continue;
        }
        if (c == '{') {
            ++m_pos;
            if (opened)
                openGroup();
            opened = true;
        } else if (c == '}') {
            ++m_pos;
            if (m_stack.empty()) {
                flushBytes();
                closed = true;
            } else {
                closeGroup();
            }
        } else if (c == '\\') {
            ++m_pos;
            if (m_pos >= size)
                break;
            const char next = data[m_pos];
            if (next == '\'') {
                if (m_pos + 2 >= size) {
                    fail(RtfReader::Malformed, QStringLiteral("The document ends inside a character."));
                    break;
                }
                const int high = hexValue(data[m_pos + 1]);
                const int low = hexValue(data[m_pos + 2]);
                if (high < 0 || low < 0) {
                    fail(RtfReader::Malformed, QStringLiteral("The document holds an invalid \\' character."));
                    break;
                }
                m_pos += 3;
                // A skipped byte never enters the pending run, so fallback in another code page
                // cannot break decoding.
                if (m_state.destination == Destination::Skip || consumeSkip())
                    continue;
                // \'83 followed by a plain A is one character in code page 932, the bytes 0x83
                // 0x41, so escapes and plain characters collect in the same run.
                const int page = codePage();
                if (!m_pendingBytes.isEmpty() && m_pendingCodePage != page)
                    flushBytes();
                if (m_pendingBytes.isEmpty())
                    m_pendingCodePage = page;
                m_pendingBytes.append(char(high * 16 + low));
            } else if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
                const qsizetype start = m_pos;
                // Reading stops after the 33rd letter, enough to tell a word of 32 from a longer
                // one without scanning on.
                while (m_pos < size && m_pos - start <= 32
                    && ((data[m_pos] >= 'a' && data[m_pos] <= 'z') || (data[m_pos] >= 'A' && data[m_pos] <= 'Z')))
                    ++m_pos;
                if (m_pos - start > 32) {
                    fail(RtfReader::Malformed, QStringLiteral("The document holds an overlong control word."));
                    break;
                }
                const QByteArray word(data + start, m_pos - start);
                bool negative = false;
                bool hasParameter = false;
                qint64 parameter = 0;
                if (m_pos < size && data[m_pos] == '-') {
                    negative = true;
                    ++m_pos;
                }
                const qsizetype digits = m_pos;
                // Past the 32-bit range the parameter stays at its limit, however many digits follow.
                while (m_pos < size && data[m_pos] >= '0' && data[m_pos] <= '9') {
                    parameter = std::min(parameter * 10 + (data[m_pos] - '0'), qint64(1) << 32);
                    ++m_pos;
                }
                hasParameter = m_pos > digits;
                if (negative && !hasParameter) {
                    fail(RtfReader::Malformed, QStringLiteral("The document holds an invalid control word."));
                    break;
                }
                // The limit above leaves room past 32 bits, so this brings 99999999999 down to
                // 2147483647 and its negative to -2147483648.
                parameter = RtfParameter::saturated(negative ? -parameter : parameter);
                // One space ends the word and is not text; a second one is.
                if (m_pos < size && data[m_pos] == ' ')
                    ++m_pos;
                // Must be handled here, because the bytes that follow are raw and may hold braces
                // or backslashes; m_pos moves past them, in skipped groups too.
                if (word == "bin") {
                    if (!flushBytes())
                        break;
                    // Compared with what is left, not added to m_pos, and a negative count is
                    // refused, as it would move the position backwards.
                    if (parameter < 0 || parameter > size - m_pos) {
                        fail(RtfReader::Malformed, QStringLiteral("The document's binary data runs past its end."));
                        break;
                    }
                    // Binary data is only ever a picture's or an object's; none of it is text.
                    if (m_state.destination == Destination::Picture)
                        m_pictureBinary.append(data + m_pos, parameter);
                    m_pos += parameter;
                    continue;
                }
                controlWord(word, hasParameter, int(parameter));
            } else {
                ++m_pos;
                if (next != '\'' && !(next == '{' || next == '}' || next == '\\'))
                    flushBytes();
                controlSymbol(next);
            }
        } else {
            ++m_pos;
            // Line breaks in the file are layout, not text; \par and \line make the real ones.
            // This comes before consumeSkip(), so they do not count as fallback.
            if (c == '\r' || c == '\n' || c == '\0')
                continue;
            if (m_state.destination == Destination::Skip)
                continue;
            if (m_state.destination == Destination::Picture) {
                if (hexValue(c) >= 0)
                    m_pictureHex.append(c);
                else if (!isRtfWhitespace(c))
                    fail(RtfReader::Malformed, QStringLiteral("The document holds a damaged picture."));
                continue;
            }
            if (consumeSkip())
                continue;
            const int page = codePage();
            if (!m_pendingBytes.isEmpty() && m_pendingCodePage != page)
                flushBytes();
            if (m_pendingBytes.isEmpty())
                m_pendingCodePage = page;
            m_pendingBytes.append(c);
        }
    }
    if (!m_error.isNull())
        return failed();
    if (!closed) {
        fail(RtfReader::Malformed, QStringLiteral("The document ends before its groups close."));
        return failed();
    }

    // Text after the last \par has no entry yet. With this one, each index held by a segment
    // exists; if there is no such text, the entry goes unused.
    m_paragraphs.push_back(m_lastParagraph);
    AttributedString result;
    std::optional<RtfCharacterState> lastState;
    QVariantMap characterAttributes;
    std::vector<std::optional<ParagraphStyle>> styles(m_paragraphs.size());
    for (const Segment &segment : m_segments) {
        if (!lastState || !(*lastState == segment.character)) {
            lastState = segment.character;
            characterAttributes = attributes(segment.character);
        }
        // A copy, so paragraph style and attachment do not carry over to the next segment.
        QVariantMap segmentAttributes = characterAttributes;
        auto &style = styles[segment.paragraph];
        if (!style)
            style = m_paragraphs[segment.paragraph].style();
        segmentAttributes.insert(AttributeName::ParagraphStyle, QVariant::fromValue(*style));
        if (segment.attachment)
            segmentAttributes.insert(AttributeName::Attachment, QVariant::fromValue(*segment.attachment));
        result.append(segment.text, segmentAttributes);
    }
    return result;
}

} // namespace

bool RtfReader::looksLikeRtf(const QByteArray &data)
{
    return data.startsWith("{\\rtf");
}

std::optional<AttributedString> RtfReader::read(
    const QByteArray &data, Error *error, const Files *files, ReadBudget *budget)
{
    // Lives until run() returns, as the parser keeps a reference to the budget.
    ReadBudget ownBudget;
    Parser parser(data, files, budget ? *budget : ownBudget);
    return parser.run(error);
}

} // namespace platform
