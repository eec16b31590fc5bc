/*
 * Draws groups, names and texts from one seeded generator that is passed by reference through the
 * helpers, so the order of the draws shapes the result. The other functions turn a library into
 * material for measurements: a listing of names and identifiers, and the searched strings gathered
 * beforehand so that bareScan times string matching alone.
 */
#pragma once

// The generated library the benchmarks read, write and start with: groups of 1,000 snippets with realistic
// abbreviations, labels and texts, the same on every run.

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

namespace benchlibrary {

using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
using GroupList = QList<GroupPtr>;

inline constexpr int kSnippetsPerGroup = 1000;
// The number of entries sets the range of the draw in makeText, so adding or removing a word
// changes the generated texts.
inline const QStringList kWords = {QStringLiteral("Grüße"), QStringLiteral("meeting"), QStringLiteral("café"),
    QStringLiteral("Montag"), QStringLiteral("naïve"), QStringLiteral("résumé"), QStringLiteral("please"),
    QStringLiteral("send"), QStringLiteral("Straße"), QStringLiteral("your"), QStringLiteral("notes"),
    QStringLiteral("before"), QStringLiteral("noon"), QStringLiteral("thanks"), QStringLiteral("日本語"),
    QStringLiteral("regards"), QStringLiteral("from"), QStringLiteral("our"), QStringLiteral("office — ✓")};

inline QVariantList listingOf(const GroupList &groups)
{
    QVariantList list;
    for (const auto &group : groups)
        list.append(
            QVariantMap {{QStringLiteral("name"), group->name()}, {QStringLiteral("uuidString"), group->UIDString()}});
    return list;
}

inline QString makeText(std::mt19937 &random, int words)
{
    // Both ends of the range are included, hence the size less one.
    std::uniform_int_distribution<qsizetype> word(0, kWords.size() - 1);
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts.append(kWords[word(random)]);
    return parts.join(QLatin1Char(' '));
}

// Abbreviations as people make them: a marker or none, a short word, a number to keep them apart.
inline QString makeAbbreviation(std::mt19937 &random, int serial)
{
    static const QStringList markers = {QString(), QStringLiteral(";"), QStringLiteral(","), QStringLiteral("/")};
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> length(2, 5);
    std::uniform_int_distribution<qsizetype> marker(0, markers.size() - 1);
    QString abbreviation = markers[marker(random)];
    for (int i = length(random); i > 0; --i)
        abbreviation.append(QLatin1Char(char('a' + letter(random))));
    // The letters are never digits, so the trailing digits are exactly the serial and different
    // serials cannot give equal abbreviations: ";abc" with serial 1204 becomes ";abc1204".
    return abbreviation + QString::number(serial);
}

inline GroupList makeLibrary(int snippetCount, int snippetsPerGroup = kSnippetsPerGroup)
{
    // A fixed seed; the added or reordered draw of a later edit would shift what follows it.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> words(3, 40);
    GroupList groups;
    // The last group takes the remainder: 2500 snippets by 1000 make groups of 1000, 1000 and 500.
    // The group size must be positive, or the loop would not advance.
    for (int first = 0; first < snippetCount; first += snippetsPerGroup) {
        auto group = VLQSSnippetGroup::create();
        group->setName(QStringLiteral("Gruppe %1 — %2").arg(groups.size() + 1).arg(makeText(random, 2)));
        // The serial runs on across groups, which keeps abbreviations distinct in the whole
        // library and not just within a group.
        for (int serial = first; serial < std::min(snippetCount, first + snippetsPerGroup); ++serial) {
            auto snippet = VLQSSnippet::create();
            snippet->setAbbreviation(makeAbbreviation(random, serial));
            snippet->setLabel(makeText(random, 3));
            snippet->setPlainText(makeText(random, words(random)));
            snippet->setGroup(group);
            group->addSnippet(snippet);
        }
        groups.append(group);
    }
    return groups;
}

// The three texts the snippet searches look at (abbreviation, one-line text, label), read once, beside their
// snippets.
struct SearchTexts
{
    // Entry i here belongs to entry i of the texts; append to both or neither.
    QList<std::shared_ptr<VLQSSnippet>> snippets;
    QList<std::array<QString, 3>> texts;
};

inline SearchTexts searchTextsOf(const QList<std::shared_ptr<VLQSSnippet>> &snippets)
{
    SearchTexts result;
    for (const auto &snippet : snippets) {
        result.snippets.append(snippet);
        // The one-line text is produced here once, so its cost stays out of the scan.
        result.texts.append(
            {snippet->abbreviation(), snippet->plainSnippetReplacementWithSimplifications(), snippet->label()});
    }
    return result;
}

// Case-sensitive `contains` of the query over the texts, no folding: the floor of any search.
inline QList<std::shared_ptr<VLQSSnippet>> bareScan(const SearchTexts &searched, const QString &query)
{
    QList<std::shared_ptr<VLQSSnippet>> matches;
    for (qsizetype i = 0; i < searched.texts.size(); ++i) {
        const std::array<QString, 3> &t = searched.texts.at(i);
        // One test for the three texts, so a snippet matching in several is listed once. An empty
        // query matches every snippet.
        if (t[0].contains(query) || t[1].contains(query) || t[2].contains(query))
            matches.append(searched.snippets.at(i));
    }
    return matches;
}

} // namespace benchlibrary
