/*
 * Keeps text and its formatting in step: a string plus a sorted list of runs, where a run stores
 * only its start and ends where the next one begins, or at the end of the text. Edits follow one
 * path: check the range, split runs at both its ends so that the edit falls on whole runs, change
 * or swap those runs, then merge equal neighbours. Between splitting and merging, equal neighbours
 * may exist, so an edit must not stop halfway. Empty text has no runs, which lookups by position
 * have to rule out first.
 */
#include "Platform/Foundation/Text/AttributedString.h"

#include "Platform/Foundation/System/Assertion.h"

#include <algorithm>

namespace platform {

AttributedString::AttributedString(const QString &string, const QVariantMap &attributes)
    : m_string(string)
{
    // Attributes given with an empty string are dropped: a run at 0 would cover no character.
    if (!m_string.isEmpty())
        m_runs.push_back(Run {0, attributes});
}

bool AttributedString::checkRange(const Range &range, const char *operation) const
{
    // Testing location first keeps length() - location from going negative, and subtracting avoids
    // the overflow that location + length could hit. With length 5, {5, 0} passes and {5, 1} does
    // not.
    if (range.location >= 0 && range.length >= 0 && range.location <= length()
        && range.length <= length() - range.location)
        return true;
    QS_ASSERTION_FAILURE(QStringLiteral("%1: range {%2, %3} out of bounds; length %4")
                             .arg(QLatin1String(operation))
                             .arg(range.location)
                             .arg(range.length)
                             .arg(length()));
    return false;
}

qsizetype AttributedString::runIndexAt(qsizetype index) const
{
    // Finds the first run starting after index and steps back one. With starts 0, 3, 7, index 3
    // finds the run at 7 and answers 1. Without runs the answer is -1, so callers make sure there
    // is text.
    const auto after = std::upper_bound(
        m_runs.begin(), m_runs.end(), index, [](qsizetype value, const Run &run) { return value < run.start; });
    return qsizetype(after - m_runs.begin()) - 1;
}

Range AttributedString::runRange(qsizetype runIndex) const
{
    const qsizetype start = m_runs[runIndex].start;
    const qsizetype stop = runIndex + 1 < qsizetype(m_runs.size()) ? m_runs[runIndex + 1].start : length();
    return Range {start, stop - start};
}

QVariantMap AttributedString::attributesAtIndex(qsizetype index, Range *effectiveRange) const
{
    // An index equal to length() is refused too, as no character stands there.
    if (index < 0 || index >= length()) {
        QS_ASSERTION_FAILURE(
            QStringLiteral("attributesAtIndex: index %1 out of bounds; length %2").arg(index).arg(length()));
        if (effectiveRange)
            *effectiveRange = Range {Range::NotFound, 0};
        return {};
    }
    const qsizetype run = runIndexAt(index);
    if (effectiveRange)
        *effectiveRange = runRange(run);
    return m_runs[run].attributes;
}

QVariantMap AttributedString::attributesAtIndex(
    qsizetype index, Range *longestEffectiveRange, const Range &rangeLimit) const
{
    Range range;
    QVariantMap attributes = attributesAtIndex(index, &range);
    // A failed lookup's NotFound range is passed on unclipped, so the caller can still recognise
    // it.
    if (longestEffectiveRange)
        *longestEffectiveRange = range.location == Range::NotFound ? range : range.intersection(rangeLimit);
    return attributes;
}

QVariant AttributedString::attributeAtIndex(const QString &name, qsizetype index, Range *effectiveRange) const
{
    // Runs are split on any attribute, so widen the range over neighbours holding the same value.
    Range range;
    const QVariantMap attributes = attributesAtIndex(index, &range);
    const QVariant value = attributes.value(name);
    if (effectiveRange && range.location != Range::NotFound) {
        qsizetype first = runIndexAt(range.location);
        qsizetype last = first;
        // An absent attribute gives an invalid value, and invalid values compare equal, so the
        // range then covers the whole stretch lacking that name.
        while (first > 0 && m_runs[first - 1].attributes.value(name) == value)
            --first;
        while (last + 1 < qsizetype(m_runs.size()) && m_runs[last + 1].attributes.value(name) == value)
            ++last;
        range.location = m_runs[first].start;
        range.length = runRange(last).end() - range.location;
    }
    if (effectiveRange)
        *effectiveRange = range;
    return value;
}

qsizetype AttributedString::splitAt(qsizetype index)
{
    // No run may start at the end of the text; the run count serves there as an exclusive upper
    // bound.
    if (index >= length())
        return qsizetype(m_runs.size());
    const qsizetype run = runIndexAt(index);
    if (m_runs[run].start == index)
        return run;
    // The new run copies the attributes of the one it is cut from, leaving equal neighbours until
    // coalesce is called.
    m_runs.insert(m_runs.begin() + run + 1, Run {index, m_runs[run].attributes});
    return run + 1;
}

void AttributedString::coalesce(qsizetype firstRun, qsizetype lastRun)
{
    // Merge equal neighbours among runs firstRun..lastRun (inclusive, clamped).
    qsizetype i = std::max<qsizetype>(firstRun, 0) + 1;
    qsizetype stop = std::min<qsizetype>(lastRun, qsizetype(m_runs.size()) - 1);
    while (i <= stop) {
        if (m_runs[i].attributes == m_runs[i - 1].attributes) {
            // The following run slides into position i, so i stays put and that run is compared
            // with the same predecessor.
            m_runs.erase(m_runs.begin() + i);
            --stop;
        } else {
            ++i;
        }
    }
}

template<typename Change>
void AttributedString::changeAttributes(const Range &range, const char *operation, Change change)
{
    if (!checkRange(range, operation) || range.length == 0)
        return;
    // The lower end is split first, because a later split there would shift stop by one. One run
    // over 10 characters and range {3, 4} give starts 0, 3, 7, with first 1 and stop 2.
    const qsizetype first = splitAt(range.location);
    const qsizetype stop = splitAt(range.end());
    for (qsizetype i = first; i < stop; ++i)
        change(m_runs[i].attributes);
    // The runs just outside the range take part, since the change can make either of them equal to
    // its neighbour inside.
    coalesce(first - 1, stop);
}

void AttributedString::setAttributes(const QVariantMap &attributes, const Range &range)
{
    // The whole dictionary is replaced, so names missing from attributes disappear from the range.
    changeAttributes(range, "setAttributes", [&](QVariantMap &runAttributes) { runAttributes = attributes; });
}

void AttributedString::addAttribute(const QString &name, const QVariant &value, const Range &range)
{
    changeAttributes(range, "addAttribute", [&](QVariantMap &runAttributes) { runAttributes.insert(name, value); });
}

void AttributedString::addAttributes(const QVariantMap &attributes, const Range &range)
{
    changeAttributes(range, "addAttributes", [&](QVariantMap &runAttributes) {
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            runAttributes.insert(it.key(), it.value());
    });
}

void AttributedString::removeAttribute(const QString &name, const Range &range)
{
    changeAttributes(range, "removeAttribute", [&](QVariantMap &runAttributes) { runAttributes.remove(name); });
}

// Expects a checked range, and run starts counted from the beginning of text. With starts 0 and 6
// in 10 characters, replacing {2, 3} by 5 characters splits to 0, 2, 5, 6, drops the run at 2,
// moves the later starts to 7 and 8 and puts the new run at 2.
void AttributedString::replace(const Range &range, const QString &text, const std::vector<Run> &runs)
{
    // Both splits must come before m_string changes, since they measure against the old length().
    const qsizetype first = splitAt(range.location);
    const qsizetype stop = splitAt(range.end());
    const qsizetype delta = text.size() - range.length;
    m_runs.erase(m_runs.begin() + first, m_runs.begin() + stop);
    for (auto it = m_runs.begin() + first; it != m_runs.end(); ++it)
        it->start += delta;
    std::vector<Run> inserted = runs;
    for (Run &run : inserted)
        run.start += range.location;
    m_runs.insert(m_runs.begin() + first, inserted.begin(), inserted.end());
    m_string.replace(range.location, range.length, text);
    coalesce(first - 1, first + qsizetype(inserted.size()));
}

void AttributedString::replaceCharacters(const Range &range, const QString &text)
{
    if (!checkRange(range, "replaceCharacters"))
        return;
    std::vector<Run> runs;
    if (!text.isEmpty() && !m_runs.empty()) {
        // Inserting at 4 reads the run of character 3. Stepping back also keeps an insertion at
        // the end of the text on an existing character.
        qsizetype source = range.location;
        if (range.length == 0 && source > 0)
            source -= 1;
        runs.push_back(Run {0, m_runs[runIndexAt(source)].attributes});
    } else if (!text.isEmpty()) {
        runs.push_back(Run {0, {}});
    }
    replace(range, text, runs);
}

void AttributedString::replaceCharacters(const Range &range, const AttributedString &text)
{
    if (!checkRange(range, "replaceCharacters"))
        return;
    // The given runs are read after m_runs has been altered, so text inserted into itself has to
    // be copied first.
    if (&text == this) {
        const AttributedString copy = text;
        replace(range, copy.m_string, copy.m_runs);
        return;
    }
    replace(range, text.m_string, text.m_runs);
}

void AttributedString::insert(qsizetype index, const AttributedString &text)
{
    replaceCharacters(Range {index, 0}, text);
}

void AttributedString::deleteCharacters(const Range &range)
{
    if (!checkRange(range, "deleteCharacters"))
        return;
    replace(range, QString(), {});
}

void AttributedString::append(const AttributedString &text)
{
    replaceCharacters(Range {length(), 0}, text);
}

void AttributedString::append(const QString &text, const QVariantMap &attributes)
{
    replaceCharacters(Range {length(), 0}, AttributedString(text, attributes));
}

AttributedString AttributedString::attributedSubstring(const Range &range) const
{
    AttributedString result;
    if (!checkRange(range, "attributedSubstring") || range.length == 0)
        return result;
    result.m_string = m_string.mid(range.location, range.length);
    // The first run may begin before the range, so its start is raised to 0: range {4, 5} over
    // starts 0 and 6 gives 0 and 2. Neighbours already differ in the source, so nothing needs
    // merging.
    for (qsizetype i = runIndexAt(range.location); i < qsizetype(m_runs.size()) && m_runs[i].start < range.end(); ++i)
        result.m_runs.push_back(Run {std::max(m_runs[i].start - range.location, qsizetype(0)), m_runs[i].attributes});
    return result;
}

bool AttributedString::operator==(const AttributedString &other) const
{
    return m_string == other.m_string && m_runs == other.m_runs;
}

} // namespace platform
