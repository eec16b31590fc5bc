// Filling submitted values into the marked-up texts of a fill-in.
#include "Common/Expansion/VLQSExpansionEngine.h"

#include "Common/Expansion/VLQSExpansionText.h"
#include "Common/Expansion/VLQSURLCoding.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using Text = VLQSExpansionText;

// A text being filled, with where each of its characters came from: the marked-up text (its offset there) or an
// inserted value. Marker searches skip the values, so a value holding marker text stays as typed.
template<typename TextType> class TracedText
{
public:
    static constexpr qsizetype Inserted = -1;

    // Every marker looked for starts with `lead`.
    TracedText(TextType &text, QChar lead)
        : m_text(text)
        , m_lead(lead)
    {
        const QString &characters = Text::charactersOf(text);
        if (!characters.isEmpty())
            m_pieces.push_back({characters.size(), 0});
        for (qsizetype at = 0; (at = characters.indexOf(lead, at)) >= 0; ++at)
            m_leads.push_back(at);
    }

    const QString &characters() const { return Text::charactersOf(m_text); }

    // The first occurrence of `needle` at or after `from` that touches no inserted value; -1 when there is none.
    qsizetype find(const QString &needle, qsizetype from) const
    {
        Q_ASSERT(!needle.isEmpty() && needle.front() == m_lead);
        // Only the places of the lead character are candidates: markers are few in a text, and scanning all its
        // characters again for each field was most of the cost of filling.
        const QStringView text(characters());
        for (auto lead = std::lower_bound(m_leads.begin(), m_leads.end(), from); lead != m_leads.end(); ++lead) {
            const qsizetype at = *lead;
            if (at + needle.size() <= text.size() && std::equal(needle.begin(), needle.end(), text.begin() + at)
                && !overlapsInserted(at, at + needle.size()))
                return at;
        }
        return -1;
    }

    // Where the character at `index` stood in the marked-up text, or Inserted.
    qsizetype originAt(qsizetype index) const
    {
        qsizetype start = 0;
        for (const Piece &piece : m_pieces) {
            if (index < start + piece.length)
                return piece.origin == Inserted ? Inserted : piece.origin + (index - start);
            start += piece.length;
        }
        return Inserted;
    }

    // Replaces the characters by `value`, which is then never searched.
    void replace(qsizetype at, qsizetype length, const QString &value)
    {
        Text::replaceRange(m_text, at, length, value);
        // Split the pieces at both ends of the range, then put the value in place of those between.
        const qsizetype firstIndex = split(at);
        const qsizetype lastIndex = split(at + length);
        const auto first = m_pieces.begin() + firstIndex;
        const auto last = m_pieces.begin() + lastIndex;
        if (value.isEmpty()) {
            m_pieces.erase(first, last);
        } else if (first == last) {
            m_pieces.insert(first, {value.size(), Inserted});
        } else {
            *first = {value.size(), Inserted};
            m_pieces.erase(first + 1, last);
        }
        const auto firstLead = std::lower_bound(m_leads.begin(), m_leads.end(), at);
        const auto lastLead = std::lower_bound(firstLead, m_leads.end(), at + length);
        for (auto lead = lastLead; lead != m_leads.end(); ++lead)
            *lead += value.size() - length;
        m_leads.erase(firstLead, lastLead);
    }

private:
    struct Piece
    {
        qsizetype length;
        qsizetype origin;
    };

    // Makes a piece start at `index` and answers its position (the piece count at the end of the text).
    qsizetype split(qsizetype index)
    {
        qsizetype start = 0;
        for (qsizetype position = 0; position < qsizetype(m_pieces.size()); ++position) {
            Piece &piece = m_pieces[position];
            if (index == start)
                return position;
            if (index < start + piece.length) {
                const qsizetype skip = index - start;
                const Piece tail {piece.length - skip, piece.origin == Inserted ? Inserted : piece.origin + skip};
                piece.length = skip;
                m_pieces.insert(m_pieces.begin() + position + 1, tail);
                return position + 1;
            }
            start += piece.length;
        }
        return qsizetype(m_pieces.size());
    }

    bool overlapsInserted(qsizetype start, qsizetype end) const
    {
        qsizetype pieceStart = 0;
        for (const Piece &piece : m_pieces) {
            const qsizetype pieceEnd = pieceStart + piece.length;
            if (pieceStart >= end)
                break;
            if (piece.origin == Inserted && pieceEnd > start)
                return true;
            pieceStart = pieceEnd;
        }
        return false;
    }

    TextType &m_text;
    std::vector<Piece> m_pieces;
    QChar m_lead;
    // Where the lead character stands outside inserted values, in order.
    std::vector<qsizetype> m_leads;
};

// Every occurrence of the marker outside inserted values becomes the value; `replaced` hears of each one (its
// offset in the text before the replacement).
template<typename TextType>
void replaceEveryMarker(TracedText<TextType> &text, const QString &marker, const QString &value,
    const std::function<void(qsizetype)> &replaced = {})
{
    if (marker.isEmpty())
        return;
    qsizetype from = 0;
    for (qsizetype at; (at = text.find(marker, from)) >= 0;) {
        if (replaced)
            replaced(at);
        text.replace(at, marker.size(), value);
        from = at + value.size();
    }
}

// Where in the marked-up plain text something went: the offsets to move are counted without markers.
struct MarkerSpan
{
    qsizetype origin;
    qsizetype length;
};
struct Insertion
{
    qsizetype origin;
    qsizetype length;
};
// A section taken out, from its marker through its end marker; `lineBreak` when the line break after it went too.
struct Removal
{
    qsizetype origin;
    qsizetype originEnd;
    bool lineBreak;
};
// What one field did to the plain text, for moving the cursor afterwards.
struct FieldTrace
{
    std::vector<Insertion> insertions;
    std::vector<Removal> removals;
};

// Takes every occurrence of an unticked section out of the text; the content stays where the end marker is
// missing.
template<typename TextType>
void removeSection(TracedText<TextType> &text, const QString &marker, const QString &endMarker, bool adjustLinebreaks,
    std::vector<MarkerSpan> *markers, std::vector<Removal> *removals, const std::function<void()> &missingEnd)
{
    for (qsizetype at; (at = text.find(marker, 0)) >= 0;) {
        const qsizetype end = text.find(endMarker, at + marker.size());
        if (end < 0) {
            if (markers)
                markers->push_back({text.originAt(at), marker.size()});
            if (missingEnd)
                missingEnd();
            text.replace(at, marker.size(), QString(""));
            continue;
        }
        const QString &characters = text.characters();
        qsizetype stop = end + endMarker.size();
        const bool lineBreak = adjustLinebreaks && stop < characters.size() && Text::isNewline(characters.at(stop))
            && (at == 0 || Text::isNewline(characters.at(at - 1)));
        if (markers) {
            const qsizetype origin = text.originAt(at);
            const qsizetype endOrigin = text.originAt(end);
            markers->push_back({origin, marker.size()});
            markers->push_back({endOrigin, endMarker.size()});
            removals->push_back({origin, endOrigin + endMarker.size(),
                lineBreak && text.originAt(stop) != TracedText<TextType>::Inserted});
        }
        if (lineBreak)
            stop += 1;
        text.replace(at, stop - at, QString(""));
    }
}

struct Entry
{
    QString name;
    QString value;
};

struct FillFailure
{
    QString name;
    QString reason;
    QString entry;
};

// One submitted entry: the name was encoded by the form and again by the submission, the value once.
std::optional<Entry> readEntry(QString entry, FillFailure *failure)
{
    const QString submitted = entry;
    entry.replace(QLatin1Char('+'), QLatin1Char(' '));
    if (entry.isEmpty())
        entry = QStringLiteral("=");
    const qsizetype equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0) {
        *failure = {QStringLiteral("MalformedFillEntry"), QStringLiteral("Entry has no \"=\""), submitted};
        return std::nullopt;
    }
    std::optional<QString> name = createURLDecodedString(entry.left(equals));
    if (name)
        name = createURLDecodedString(*name);
    const std::optional<QString> value = createURLDecodedString(entry.mid(equals + 1).remove(QStringLiteral("%0D")));
    if (!name || !value) {
        *failure = {
            QStringLiteral("MalformedFillEntry"), QStringLiteral("Percent escapes do not decode as UTF-8"), submitted};
        return std::nullopt;
    }
    return Entry {*name, *value};
}

// Moves the cursor and selection end, offsets in the marked-up plain text without markers, into the filled
// text: field by field from the first, each step counted in the text with the fields before it filled.
void moveOffsets(const std::vector<FieldTrace> &traces, std::vector<MarkerSpan> markers, bool cursorAfterFill,
    bool selectionEndAfterFill, qsizetype &cursor, qsizetype &selectionEnd)
{
    constexpr qsizetype NotFound = VLQSExpansion::NotFound;
    if (cursor == NotFound)
        return;
    std::sort(
        markers.begin(), markers.end(), [](const MarkerSpan &a, const MarkerSpan &b) { return a.origin < b.origin; });
    std::vector<qsizetype> markerTotals {0};
    for (const MarkerSpan &marker : markers)
        markerTotals.push_back(markerTotals.back() + marker.length);
    // An offset of the marked-up text as counted without markers.
    const auto unmarked = [&](qsizetype origin) {
        const auto before = std::lower_bound(markers.begin(), markers.end(), origin,
            [](const MarkerSpan &marker, qsizetype at) { return marker.origin < at; });
        return origin - markerTotals[before - markers.begin()];
    };

    std::vector<Insertion> inserted;
    std::vector<std::pair<Removal, qsizetype>> removed;
    const auto isRemoved = [&](qsizetype origin) {
        return std::any_of(removed.begin(), removed.end(),
            [&](const auto &removal) { return origin >= removal.first.origin && origin < removal.first.originEnd; });
    };
    // Where something of the marked-up text stands once the steps so far are done.
    const auto filledOffset = [&](qsizetype origin) {
        qsizetype offset = unmarked(origin);
        for (const Insertion &insertion : inserted)
            offset += insertion.origin < origin ? insertion.length : 0;
        for (const auto &[removal, length] : removed)
            offset -= removal.originEnd <= origin ? length : 0;
        return offset;
    };

    for (const FieldTrace &trace : traces) {
        for (const Insertion &insertion : trace.insertions) {
            if (isRemoved(insertion.origin))
                continue;
            const qsizetype at = filledOffset(insertion.origin);
            if (at < cursor || (at == cursor && cursorAfterFill))
                cursor += insertion.length;
            if (selectionEnd != NotFound && (at < selectionEnd || (at == selectionEnd && selectionEndAfterFill)))
                selectionEnd += insertion.length;
            inserted.push_back(insertion);
        }
        for (const Removal &removal : trace.removals) {
            if (isRemoved(removal.origin))
                continue;
            const qsizetype start = filledOffset(removal.origin);
            const qsizetype length
                = unmarked(removal.originEnd) - unmarked(removal.origin) + (removal.lineBreak ? 1 : 0);
            if (cursor >= start && cursor < start + length) {
                cursor = NotFound;
                return;
            }
            if (cursor > start)
                cursor -= length;
            if (selectionEnd != NotFound && selectionEnd >= start && selectionEnd < start + length)
                selectionEnd = NotFound;
            else if (selectionEnd != NotFound && selectionEnd > start)
                selectionEnd -= length;
            removed.emplace_back(removal, length);
        }
    }
}

} // namespace

bool VLQSExpansionEngine::doFillReplacements(const VLQSExpansion::Ptr &expansion, const QStringList &withVariableValues,
    QString *fillPlainText, platform::AttributedString *fillFormattedText, platform::AttributedString *fillRTFDText)
{
    // No RTFD data reaches an expansion here, so there is never an RTFD text to fill.
    Q_UNUSED(fillRTFDText);

    std::vector<Entry> entries;
    entries.reserve(withVariableValues.size());
    for (const QString &submitted : withVariableValues) {
        FillFailure failure;
        std::optional<Entry> entry = readEntry(submitted, &failure);
        if (!entry) {
            platform::SystemLog::write(
                QStringLiteral("Encountered exception filling variables: %1, %2 %3")
                    .arg(failure.name, failure.reason,
                        VLQSBoundedDescription(QVariantMap {{QStringLiteral("entry"), failure.entry}})));
            return false;
        }
        entries.push_back(std::move(*entry));
    }

    QString plain = expansion->plainText().value_or(QString(""));
    std::optional<platform::AttributedString> formatted = expansion->formattedText();
    TracedText<QString> tracedPlain(plain, QLatin1Char('%'));
    std::optional<TracedText<platform::AttributedString>> tracedFormatted;
    if (formatted)
        tracedFormatted.emplace(*formatted, QLatin1Char('%'));

    const QVariantList fields = expansion->fillFieldInfo().value_or(QVariantList());
    std::vector<FieldTrace> traces(fields.size());
    std::vector<MarkerSpan> markers;
    QVariantMap values;
    const QString missingEndFormat = QStringLiteral("Missing end marker for optional section in snippet: %1");
    const std::function<void()> logMissingEnd = [&] {
        const SnippetPtr &snippet = expansion->theSnippet();
        VLQSLog(missingEndFormat.arg(snippet ? snippet->description() : expansion->description()));
    };

    // From the last field back, so that field 1 never meets the marker of field 10; entries pair from the back
    // too, which passes over the copies of fields the form shows at its top.
    qsizetype nextEntry = qsizetype(entries.size()) - 1;
    for (qsizetype index = fields.size() - 1; index >= 0; --index) {
        const QVariantMap field = fields.at(index).toMap();
        const QString name = field.value(QStringLiteral("variableName")).toString();
        QString value("");
        bool matched = false;
        if (nextEntry >= 0 && entries[nextEntry].name == name) {
            value = entries[nextEntry].value;
            matched = true;
            --nextEntry;
        }
        FieldTrace &trace = traces[index];
        const QString marker = QStringLiteral("%%") + QString::number(index);
        if (field.value(QStringLiteral("type")).toString() == QLatin1String("part")) {
            const bool ticked = matched && !value.isEmpty();
            values.insert(name, ticked);
            const QString endMarker = QStringLiteral("%end%")
                + QString::number(field.value(QStringLiteral("fillIndex"), qlonglong(index)).toULongLong());
            if (ticked) {
                for (const QString &each : {marker, endMarker}) {
                    replaceEveryMarker(tracedPlain, each, QString(""), [&](qsizetype at) {
                        markers.push_back({tracedPlain.originAt(at), each.size()});
                    });
                    if (tracedFormatted)
                        replaceEveryMarker(*tracedFormatted, each, QString(""));
                }
            } else {
                const bool adjust = m_adjustLinebreaksAfterOptionalParts;
                removeSection(tracedPlain, marker, endMarker, adjust, &markers, &trace.removals, logMissingEnd);
                if (tracedFormatted)
                    removeSection(*tracedFormatted, marker, endMarker, adjust, nullptr, nullptr, {});
            }
            continue;
        }
        values.insert(name, value);
        replaceEveryMarker(tracedPlain, marker, value, [&](qsizetype at) {
            const qsizetype origin = tracedPlain.originAt(at);
            markers.push_back({origin, marker.size()});
            trace.insertions.push_back({origin, value.size()});
        });
        if (tracedFormatted)
            replaceEveryMarker(*tracedFormatted, marker, value);
    }

    qsizetype cursor = expansion->cursorPosition();
    qsizetype selectionEnd = expansion->selectionEnd();
    moveOffsets(
        traces, std::move(markers), m_positionCursorAfterFill, m_positionSelectionEndAfterFill, cursor, selectionEnd);
    expansion->setCursorPosition(cursor);
    expansion->setSelectionEnd(selectionEnd);
    expansion->setFillValuesForJS(values);

    if (fillPlainText)
        *fillPlainText = plain;
    if (fillFormattedText && formatted)
        *fillFormattedText = *formatted;
    return true;
}

void VLQSExpansionEngine::replaceMarker(const QString &marker, const QString &withFill, QString *inString,
    platform::AttributedString *inRTF, platform::AttributedString *inRTFD, QVariantList *adjustingKeypresses)
{
    if (marker.isEmpty())
        return;
    if (inString) {
        TracedText<QString> text(*inString, marker.front());
        replaceEveryMarker(text, marker, withFill, [&](qsizetype at) {
            if (!adjustingKeypresses)
                return;
            const qsizetype delta = withFill.size() - marker.size();
            for (QVariant &record : *adjustingKeypresses) {
                QVariantMap keyPress = record.toMap();
                const qsizetype point = keyPress.value(QStringLiteral("insertionPoint")).toLongLong();
                if (point <= at)
                    continue;
                keyPress.insert(QStringLiteral("insertionPoint"), quint64(point + delta));
                record = keyPress;
            }
        });
    }
    for (platform::AttributedString *formatted : {inRTF, inRTFD}) {
        if (!formatted)
            continue;
        TracedText<platform::AttributedString> text(*formatted, marker.front());
        replaceEveryMarker(text, marker, withFill);
    }
}
