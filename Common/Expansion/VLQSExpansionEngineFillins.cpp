// Fill-in macros: the pass's fill-in step and the two looks from outside a pass.
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Expansion/VLQSExpansionText.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Text/TextValue.h"

#include <algorithm>

namespace {

// Turns the fill-in macros of a snippet text into a list of field records and leaves a numbered
// marker, or a readable name when fill-ins aren't supported, where each field stood. parseMacro
// splits one macro into components, and textField, popupField or sectionStart builds a record from
// them. fillInStep drives this from left to right on copies of the texts and hands the results
// back only if it found a field. A field's number is both its index in the record list and the
// number in its marker, and doFillReplacements depends on that match.
const QString typeKey = QStringLiteral("type");
const QString variableNameKey = QStringLiteral("variableName");
const QString variableLengthKey = QStringLiteral("variableLength");
const QString variableHeightKey = QStringLiteral("variableHeight");
const QString defaultKey = QStringLiteral("default");
const QString optionsKey = QStringLiteral("options");
const QString displayNameKey = QStringLiteral("displayName");
const QString fillIndexKey = QStringLiteral("fillIndex");
const QString fillOpenLocationKey = QStringLiteral("fillOpenLocation");
const QString noLineBreaksKey = QStringLiteral("noLineBreaks");
const QString showFieldsAtTopKey = QStringLiteral("showFieldsAtTop");
const QString isScriptKey = QStringLiteral("isScript");

const QString textKind = QStringLiteral("text");
const QString areaKind = QStringLiteral("area");
const QString popupKind = QStringLiteral("popup");
const QString partKind = QStringLiteral("part");
const QString partEndKind = QStringLiteral("partend");

// The fill-in macro whose "%fill" stands at `start`: where its closing "%" stands (-1 when it has none) and its
// components, those of the older form rewritten as a text field's.
struct FillMacro
{
    qsizetype close = -1;
    QStringList parts;
    bool olderForm = false;
};

// Skips five characters at `start` without checking that they are "%fill". For "%fill:City:12%"
// the body is ":City:12" and the parts become "text", "City" and "width=12"; for "%fillarea:City%"
// they are simply "area" and "City". Without a closing "%" the parts stay empty.
FillMacro parseMacro(const QString &text, qsizetype start)
{
    FillMacro macro;
    const qsizetype bodyStart = start + 5;
    if (bodyStart >= text.size())
        return macro;
    macro.close = text.indexOf(u'%', bodyStart);
    if (macro.close < 0)
        return macro;
    const QString body = text.mid(bodyStart, macro.close - bodyStart);
    const QStringList pieces = body.split(u':');
    macro.olderForm = body.isEmpty() || body.startsWith(u':');
    if (!macro.olderForm) {
        macro.parts = pieces;
        return macro;
    }
    macro.parts = QStringList {textKind};
    // An empty name or a width that isn't positive adds no component, so textField keeps its
    // defaults. If the width then lands at index 1, its "=" keeps it from being read as a name.
    if (pieces.size() > 1 && !pieces.at(1).isEmpty())
        macro.parts.append(pieces.at(1));
    if (pieces.size() > 2) {
        const qint64 width = platform::TextValue::leadingInteger(pieces.at(2));
        if (width > 0)
            macro.parts.append(QStringLiteral("width=%1").arg(width));
    }
    return macro;
}

// A width or height as written; a negative one counts as none.
quint64 sizeValue(const QString &value)
{
    // The clamp runs while the value is still signed: "-4" gives 0, whereas converting it to
    // unsigned first would give a huge size.
    return quint64(
        std::max<qint32>(0, platform::TextValue::saturated<qint32>(platform::TextValue::leadingInteger(value))));
}

// The value of a name component: the piece between its first and second "=".
QString nameValue(const QString &component)
{
    // "name=a=b" gives "a". An empty result means that no name was given, and callers then keep
    // the one they have.
    return component.section(u'=', 1, 1);
}

// Components are read from index 1, because index 0 holds the kind. A later width or default
// replaces an earlier one.
QVariantMap textField(const QStringList &parts, bool area, const QString &defaultName)
{
    QString name = defaultName;
    std::optional<QString> defaultText;
    quint64 width = area ? 30 : 20;
    quint64 height = 5;
    for (qsizetype index = 1; index < parts.size(); ++index) {
        const QString &component = parts.at(index);
        const qsizetype equals = component.indexOf(u'=');
        if (equals < 0) {
            // A bare word is the name only directly after the kind: "text:City:x" names the field
            // "City" and ignores "x".
            if (index == 1 && !component.isEmpty())
                name = component;
            continue;
        }
        const QString key = component.left(equals).toLower();
        const QString value = component.mid(equals + 1);
        if (key == QStringLiteral("name")) {
            if (!nameValue(component).isEmpty())
                name = nameValue(component);
        } else if (key == defaultKey) {
            // Everything after the first "=" is kept, so "default=a=b" gives "a=b", unlike a name,
            // which stops at the second "=".
            defaultText = value;
        } else if (key == QStringLiteral("width")) {
            width = sizeValue(value);
        } else if (key == QStringLiteral("height") && area) {
            height = sizeValue(value);
        }
    }
    QVariantMap record {{typeKey, area ? areaKind : textKind}, {variableNameKey, name}, {variableLengthKey, width}};
    if (area)
        record.insert(variableHeightKey, height);
    // The key is left out when the macro has no default, while "default=" stores an empty string,
    // so the two cases stay distinct in the record.
    if (defaultText)
        record.insert(defaultKey, *defaultText);
    return record;
}

// Unlike in a text field, a bare first component is a choice, not a name; a popup gets its name
// only through "name=".
QVariantMap popupField(const QStringList &parts, const QString &defaultName)
{
    QString name = defaultName;
    std::optional<QString> defaultChoice;
    QStringList options;
    for (qsizetype index = 1; index < parts.size(); ++index) {
        const QString &component = parts.at(index);
        const qsizetype equals = component.indexOf(u'=');
        const QString key = equals < 0 ? QString() : component.left(equals).toLower();
        if (key == QStringLiteral("name") && !nameValue(component).isEmpty()) {
            name = nameValue(component);
        } else if (key == defaultKey) {
            defaultChoice = component.mid(equals + 1);
            // The default is also a choice and keeps its written place: "popup:a:default=b:c"
            // offers a, b, c with b preselected. If there are two defaults, both are offered and
            // the last one is preselected.
            options.append(*defaultChoice);
        } else {
            options.append(component);
        }
    }
    return {{typeKey, popupKind}, {variableNameKey, name},
        {defaultKey, defaultChoice.value_or(options.isEmpty() ? QString("") : options.first())}, {optionsKey, options}};
}

QVariantMap sectionStart(const QStringList &parts, qsizetype number, qsizetype location)
{
    QString name
        = VLQSLocalizedString(QStringLiteral("optional part %d")).replace(QLatin1String("%d"), QString::number(number));
    bool displayName = false;
    QString defaultValue = QStringLiteral("no");
    for (qsizetype index = 1; index < parts.size(); ++index) {
        const QString &component = parts.at(index);
        const QStringList pieces = component.split(u'=');
        // Only exactly one "=" makes a key and value. Any other component is taken whole as the
        // name at index 1 and ignored further on.
        if (pieces.size() != 2) {
            if (index == 1 && !component.isEmpty()) {
                name = component;
                displayName = true;
            }
            continue;
        }
        const QString key = pieces.at(0).toLower();
        const QString value = pieces.at(1);
        if (key == QStringLiteral("name") && !value.isEmpty()) {
            name = value;
            displayName = true;
        } else if (key == defaultKey) {
            // An answer outside these two groups changes nothing, so the section stays at "no" or
            // at what an earlier default set.
            const QString answer = value.toLower();
            if (answer == QStringLiteral("yes") || answer == QStringLiteral("y") || answer == QStringLiteral("true")
                || answer == QStringLiteral("1"))
                defaultValue = QStringLiteral("yes");
            else if (answer == QStringLiteral("no") || answer == QStringLiteral("n")
                || answer == QStringLiteral("false") || answer == QStringLiteral("0"))
                defaultValue = QStringLiteral("no");
        }
    }
    // The index and location are kept for the matching "partend": fillInStep builds the end marker
    // from the first and looks for line breaks from the second. `displayName` is true only if the
    // macro itself gave a name.
    return {{typeKey, partKind}, {variableNameKey, name}, {defaultKey, defaultValue}, {displayNameKey, displayName},
        {fillIndexKey, quint64(number)}, {fillOpenLocationKey, quint64(location)}};
}

bool holdsNewline(QStringView text)
{
    return std::any_of(text.begin(), text.end(), VLQSExpansionText::isNewline);
}

} // namespace

// `text` has to begin with the macro, as parsing starts at offset 0. The result is the offset of
// the closing "%"; when there is none, both optional outputs are left untouched.
qsizetype VLQSExpansionEngine::parseFillText(const QString &text, QStringList *toParts, bool *vthreeFlag)
{
    const FillMacro macro = parseMacro(text, 0);
    if (macro.close < 0)
        return VLQSExpansion::NotFound;
    if (toParts)
        *toParts = macro.parts;
    if (vthreeFlag)
        *vthreeFlag = macro.olderForm;
    return macro.close;
}

// Counting starts at 1, so a text without fill-ins suggests 1 and one with two fields suggests 3.
// Section ends are not counted, as they belong to a field already counted.
qint32 VLQSExpansionEngine::suggestedIDNumForNextFillIn(const QString &text)
{
    const QString start = QStringLiteral("%fill");
    qint32 count = 1;
    for (qsizetype at = text.indexOf(start); at >= 0;) {
        const FillMacro macro = parseMacro(text, at);
        if (macro.close < 0)
            break;
        if (macro.parts.value(0) != partEndKind)
            ++count;
        at = text.indexOf(start, macro.close);
    }
    return count;
}

bool VLQSExpansionEngine::fillInStep(QString &plain, std::optional<platform::AttributedString> &formatted,
    const SnippetPtr &snippet, const VLQSExpansion::Ptr &record, qsizetype &cursor, qsizetype &selectionEnd,
    QVariantList &records)
{
    Q_UNUSED(snippet);
    // Both flags are reset for each pass, since doFillReplacements reads them later and one left
    // over from an earlier text would move the cursor wrongly.
    m_positionCursorAfterFill = false;
    m_positionSelectionEndAfterFill = false;
    // Work goes on in copies, so that a text without any field leaves the caller's texts and
    // offsets as they were.
    QString text = plain;
    std::optional<platform::AttributedString> styled = formatted;
    QVariantList found;
    QList<qsizetype> openSections;
    qsizetype number = 0;
    qsizetype markerTotal = 0;
    bool top = false;
    qsizetype movedCursor = cursor;
    qsizetype movedSelectionEnd = selectionEnd;

    // Markers never hold "%fill", so a new one can only form where an emptied macro joined its neighbours.
    for (qsizetype position = VLQSExpansionText::indexOfMacroWord(text, u"fill"); position >= 0;
         position = VLQSExpansionText::indexOfMacroWord(text, u"fill", qMax<qsizetype>(0, position - 4))) {
        const FillMacro macro = parseMacro(text, position);
        if (macro.close < 0) {
            if (VLQSLogEnabled())
                VLQSLog(QStringLiteral("Failed to close fill marker, snippet text: %1").arg(plain));
            // No "%" follows this point, so no later macro can exist either. The rest stays as
            // written, and fields found so far still count.
            break;
        }
        const QString body = text.mid(position + 5, macro.close - position - 5);
        // "top" is no field kind, so it goes on to the unrecognised branch below, which removes it
        // from the text without using up a number.
        if (body == QStringLiteral("top"))
            top = true;
        const QString kind = macro.parts.value(0).toLower();
        const QString defaultName = QStringLiteral("Variable %1").arg(number);
        QString marker = QStringLiteral("%%") + QString::number(number);
        bool recognised = true;
        bool sectionEdge = false;
        if (kind == textKind || kind == areaKind) {
            found.append(textField(macro.parts, kind == areaKind, defaultName));
        } else if (kind == popupKind) {
            found.append(popupField(macro.parts, defaultName));
        } else if (kind == partKind) {
            found.append(sectionStart(macro.parts, number, position));
            openSections.append(found.size() - 1);
            sectionEdge = true;
        } else if (kind == partEndKind && !openSections.isEmpty()) {
            // The stack pairs an end with the innermost open section, which lets sections nest. An
            // end with nothing open counts as unrecognised.
            const qsizetype index = openSections.takeLast();
            QVariantMap section = found.at(index).toMap();
            const qsizetype open = qsizetype(section.value(fillOpenLocationKey).toULongLong());
            marker = QStringLiteral("%end%") + QString::number(section.value(fillIndexKey).toULongLong());
            if (!holdsNewline(QStringView(text).mid(open, position - open))) {
                section.insert(noLineBreaksKey, true);
                found[index] = section;
            }
            sectionEdge = true;
        } else {
            recognised = false;
            // With an empty marker the text on both sides joins, as "%fi" and "lltext%" would.
            // Such a new "%fill" starts at most four characters before the join, which is why the
            // loop searches again from `position - 4`.
            marker = QString("");
            if (VLQSLogEnabled())
                VLQSLog(QStringLiteral("Unrecognized fill macro: %fill:%1%").arg(body));
        }
        const bool sectionEnd = kind == partEndKind && recognised;
        // Nobody will be asked for values here, so a field shows its name in brackets, while
        // section edges vanish and their content stays.
        if (!m_supportsFillins && recognised) {
            marker = sectionEdge
                ? QString("")
                : VLQSLocalizedString(QStringLiteral("(%@)"))
                      .replace(QLatin1String("%@"), found.last().toMap().value(variableNameKey).toString());
        }

        const qsizetype length = macro.close + 1 - position;
        text.replace(position, length, marker);
        // This has to follow the replacement in `text`, because it passes on the plain text's new
        // length.
        replaceFollowingPlain(styled, position, length, marker, text.size());

        // The cursor offsets are counted without markers, so the markers already left before this
        // macro are subtracted from its position.
        const qsizetype p = position - markerTotal;
        const auto shift = [&](qsizetype &offset, bool &afterFill) {
            if (offset == VLQSExpansion::NotFound || offset <= p)
                return;
            if (m_supportsFillins) {
                // With "Hi %filltext%" and the cursor at 13, the macro at 3 is 10 long, so the
                // cursor moves to 3, the field's own place. The flag records that it stood behind
                // the field; filling in "Bob" then moves it to 6 instead of leaving it in front.
                offset -= length;
                if (offset == p && !afterFill)
                    afterFill = true;
            } else {
                // The replacement is real text here, so only the difference counts: 10 characters
                // becoming the 12 of "(Variable 0)" move the offset forward by 2.
                offset -= length - marker.size();
            }
        };
        shift(movedCursor, m_positionCursorAfterFill);
        shift(movedSelectionEnd, m_positionSelectionEndAfterFill);

        if (m_supportsFillins)
            markerTotal += marker.size();
        // Section ends and unrecognised macros add no record; giving them a number would make
        // later markers point at the wrong record.
        if (recognised && !sectionEnd)
            ++number;
    }

    // Macros that were only unrecognised end here too, so their removal is dropped along with the
    // copies.
    if (found.isEmpty())
        return false;
    if (top) {
        // The request for fields at the top concerns the whole form, but it travels on the first
        // record, wherever the macro stood.
        QVariantMap first = found.first().toMap();
        first.insert(showFieldsAtTopKey, true);
        first.insert(isScriptKey, m_isScriptSnippet);
        found[0] = first;
    }
    plain = std::move(text);
    formatted = std::move(styled);
    cursor = movedCursor;
    selectionEnd = movedSelectionEnd;
    // A pass that left the markers in the text has no offsets to give.
    if (cursor != VLQSExpansion::NotFound)
        record->setCursorPosition(cursor);
    if (selectionEnd != VLQSExpansion::NotFound)
        record->setSelectionEnd(selectionEnd);
    records = std::move(found);
    return true;
}
