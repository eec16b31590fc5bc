#include "Common/Library/VLQSAbbreviationIndex.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace {

using SnippetPtr = std::shared_ptr<VLQSSnippet>;
using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
using GroupList = VLQSAbbreviationIndex::GroupList;

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

struct Transaction
{
    Transaction() { store()->beginSettingsTransaction(); }
    ~Transaction() { store()->completeTransactionNoSave(); }
};

// Abbreviations that overlap as suffixes of one another, differ only in case, lower-case to other lengths
// (U+0130), change with context (final sigma), or hold surrogate pairs and combining marks.
const QStringList kAbbreviations = {
    QStringLiteral("sig"),
    QStringLiteral("Sig"),
    QStringLiteral("SIG"),
    QStringLiteral("xsig"),
    QStringLiteral("g"),
    QStringLiteral("ig"),
    QStringLiteral("-sig"),
    QStringLiteral(";sig"),
    QStringLiteral("addr"),
    QStringLiteral("Addr"),
    QStringLiteral("ty"),
    QStringLiteral("brb"),
    QStringLiteral("b"),
    QStringLiteral("A"),
    QStringLiteral("\u0130st"), // İst
    QStringLiteral("i\u0307st"),
    QStringLiteral("\u0131x"), // ıx
    QStringLiteral("gro\u00df"), // groß
    QStringLiteral("GRO\u1E9E"),
    QStringLiteral("\u03a3\u0391\u03a3"), // ΣΑΣ
    QStringLiteral("\u03c3\u03b1\u03c2"), // σας
    QStringLiteral("\u00e9t\u00e9"),
    QStringLiteral("e\u0301"),
    QStringLiteral("\U0001D49Cb"), // 𝒜b
    QStringLiteral("\U0001F600"), // 😀
    QStringLiteral("x\U0001F600"),
    QStringLiteral("9sig"),
    QStringLiteral("Stra\u00dfe"),
};

// What may precede an abbreviation in typed text: spaces, line ends, the enter character, letters and digits,
// punctuation, non-ASCII letters and astral characters (whose low surrogate sits just before the abbreviation).
const QStringList kPrefixPieces = {
    QStringLiteral(" "),
    QStringLiteral("\n"),
    QStringLiteral("\u0003"),
    QStringLiteral("\u00a0"),
    QStringLiteral("x"),
    QStringLiteral("X"),
    QStringLiteral("9"),
    QStringLiteral("-"),
    QStringLiteral("."),
    QStringLiteral("\u00e9"),
    QStringLiteral("\u0130"),
    QStringLiteral("\u03a3"),
    QStringLiteral("\U0001F600"),
    QStringLiteral("\U0001D49C"),
    QStringLiteral("\u0301"),
    QStringLiteral("hello "),
};

class RandomLibrary
{
public:
    explicit RandomLibrary(unsigned seed)
        : m_random(seed)
    { }

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }
    template<typename List> auto pick(const List &list) { return list.at(below(int(list.size()))); }

    QString randomAbbreviation()
    {
        if (chance(10))
            return QString();
        QString abbreviation = pick(kAbbreviations);
        if (chance(15))
            abbreviation = pick(kPrefixPieces).trimmed() + abbreviation;
        return abbreviation;
    }

    SnippetPtr makeSnippet()
    {
        auto snippet = VLQSSnippet::create();
        static const QList<qint32> modes = {0, 0, 1, 1, 2, -1, 3};
        snippet->setSnippetAbbreviationMode(pick(modes));
        snippet->setAbbreviation(randomAbbreviation());
        return snippet;
    }

    GroupPtr makeGroup()
    {
        auto group = VLQSSnippetGroup::create();
        static const QList<quint32> modes = {0, 0, 1, 2, 5};
        group->setExpandAfterMode(pick(modes));
        for (int i = below(12); i > 0; --i)
            add(group);
        return group;
    }

    void add(const GroupPtr &group)
    {
        auto snippet = makeSnippet();
        if (chance(70)) {
            snippet->setGroup(group);
            group->addSnippet(snippet);
        } else {
            group->insertSnippets({snippet}, below(int(group->snippetCount()) + 1));
        }
    }

    // A text that ends in a known abbreviation (in any case) after a random prefix, or plain noise.
    QString typedText(const GroupList &groups)
    {
        QString text;
        for (int i = below(4); i > 0; --i)
            text += pick(kPrefixPieces);
        QString ending = pick(kAbbreviations);
        if (chance(60)) {
            const auto group = groups.isEmpty() ? nullptr : pick(groups);
            if (group && group->snippetCount() > 0)
                ending = pick(group->snippets())->abbreviation();
        }
        switch (below(4)) {
        case 0:
            ending = ending.toUpper();
            break;
        case 1:
            ending = ending.toLower();
            break;
        default:
            break;
        }
        if (chance(10))
            ending = pick(kPrefixPieces);
        return text + ending;
    }

    // One random change to the library, as the screens, the readers and the settings make them.
    void edit(GroupList &groups)
    {
        const auto group = groups.isEmpty() ? nullptr : pick(groups);
        const auto snippet = group && group->snippetCount() ? pick(group->snippets()) : nullptr;
        switch (below(11)) {
        case 0:
        case 1:
            if (group)
                add(group);
            break;
        case 2:
            if (snippet)
                group->deleteSnippet(snippet);
            break;
        case 3:
            if (snippet)
                group->removeSnippetsAt(group->snippets().indexOf(snippet));
            break;
        case 4:
        case 5:
            if (snippet)
                snippet->setAbbreviation(randomAbbreviation());
            break;
        case 6:
            if (snippet)
                snippet->setAbbreviationMode(below(4) - 1);
            break;
        case 7:
            if (group)
                group->redoCaches();
            break;
        case 8:
            if (group)
                group->setExpandAfterMode(quint32(below(3)));
            break;
        case 9: {
            // "IgnoreCase" flips: the override changes and every group rebuilds.
            VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(!VLQSSnippet::globalAbbreviationModeIgnoresCase());
            for (const auto &each : std::as_const(groups))
                each->redoCaches();
            break;
        }
        case 10:
            // The group list itself: a group added, removed, moved or replaced by a fresh one.
            switch (below(4)) {
            case 0:
                groups.insert(below(int(groups.size()) + 1), makeGroup());
                break;
            case 1:
                if (!groups.isEmpty())
                    groups.removeAt(below(int(groups.size())));
                break;
            case 2:
                if (groups.size() > 1)
                    groups.move(below(int(groups.size())), below(int(groups.size())));
                break;
            default:
                if (!groups.isEmpty())
                    groups[below(int(groups.size()))] = makeGroup();
                break;
            }
            break;
        }
    }

private:
    std::mt19937 m_random;
};

QStringList describe(const VLQSAbbreviationIndex::SnippetList &snippets)
{
    QStringList result;
    for (const auto &snippet : snippets)
        result.append(snippet->abbreviation() + QLatin1Char('/') + snippet->UIDString());
    return result;
}

class VLQSAbbreviationIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Assertion::resetForTesting();
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
    }
    void TearDown() override { VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false); }
};

// Compares the index with asking every group, for many texts, exact and not, with and without excluded groups.
int expectSameAnswers(RandomLibrary &random, const VLQSAbbreviationIndex &index, const GroupList &groups)
{
    QSet<QString> excludedUIDs;
    for (const auto &group : groups) {
        if (random.chance(20))
            excludedUIDs.insert(group->UIDString());
    }
    const VLQSAbbreviationIndex::GroupExclusion excluded
        = [&excludedUIDs](const VLQSSnippetGroup &group) { return excludedUIDs.contains(group.UIDString()); };
    int found = 0;
    for (int i = 0; i < 40; ++i) {
        const QString text = random.typedText(groups);
        for (bool exact : {false, true}) {
            for (const auto &exclusion : {VLQSAbbreviationIndex::GroupExclusion(), excluded}) {
                const auto expected
                    = VLQSAbbreviationIndex::literalSnippetsForAbbreviation(groups, text, exact, exclusion);
                const auto actual = index.snippetsForAbbreviation(groups, text, exact, exclusion);
                EXPECT_EQ(actual, expected) << "text " << qPrintable(text) << " exact " << exact << "\n  index   "
                                            << qPrintable(describe(actual).join(u' ')) << "\n  literal "
                                            << qPrintable(describe(expected).join(u' '));
                found += expected.isEmpty() ? 0 : 1;
            }
        }
    }
    return found;
}

} // namespace

TEST_F(VLQSAbbreviationIndexTest, AnswersLikeAskingEveryGroupThroughRandomEdits)
{
    Transaction transaction;
    int found = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        RandomLibrary random(seed);
        GroupList groups;
        for (int i = 3 + random.below(10); i > 0; --i)
            groups.append(random.makeGroup());
        VLQSAbbreviationIndex index;
        index.setGroups(groups);
        for (int round = 0; round < 25; ++round) {
            found += expectSameAnswers(random, index, groups);
            for (int i = random.below(6); i >= 0; --i)
                random.edit(groups);
            index.setGroups(groups);
        }
        EXPECT_EQ(index.literalFallbackCount(), 0u);
        if (HasFailure())
            return;
    }
    // The texts must exercise the hits, not only misses.
    EXPECT_GT(found, 2000);
}

TEST_F(VLQSAbbreviationIndexTest, EmptyTextAndEmptyLibraryAnswerNothing)
{
    Transaction transaction;
    VLQSAbbreviationIndex index;
    EXPECT_TRUE(index.snippetsForAbbreviation({}, QStringLiteral("sig"), false).isEmpty());
    RandomLibrary random(7);
    GroupList groups {random.makeGroup()};
    auto snippet = VLQSSnippet::create();
    snippet->setAbbreviation(QStringLiteral("sig"));
    snippet->setGroup(groups.first());
    groups.first()->addSnippet(snippet);
    index.setGroups(groups);
    EXPECT_TRUE(index.snippetsForAbbreviation(groups, QString(), false).isEmpty());
    EXPECT_EQ(index.snippetsForAbbreviation(groups, QStringLiteral("sig"), true),
        VLQSAbbreviationIndex::SnippetList {snippet});
}

TEST_F(VLQSAbbreviationIndexTest, DetachedGroupsAreForgottenAndAnUnsyncedListIsWalkedLiterally)
{
    Transaction transaction;
    RandomLibrary random(3);
    const auto makeWith = [](const QString &abbreviation) {
        auto group = VLQSSnippetGroup::create();
        group->setExpandAfterMode(2);
        auto snippet = VLQSSnippet::create();
        snippet->setAbbreviation(abbreviation);
        snippet->setGroup(group);
        group->addSnippet(snippet);
        return group;
    };
    const auto first = makeWith(QStringLiteral("sig"));
    const auto second = makeWith(QStringLiteral("sig"));
    const auto third = makeWith(QStringLiteral("xsig"));
    GroupList groups {first, second};

    auto index = std::make_unique<VLQSAbbreviationIndex>();
    index->setGroups(groups);
    EXPECT_EQ(index->keyCount(), 1);
    const auto answer = index->snippetsForAbbreviation(groups, QStringLiteral("a sig"), false);
    ASSERT_EQ(answer.size(), 2);
    EXPECT_EQ(answer.at(0), first->snippets().first());

    // A list changed without telling the index is still answered right, the slow way, and counted.
    groups.prepend(third);
    EXPECT_EQ(index->snippetsForAbbreviation(groups, QStringLiteral("xsig"), false),
        VLQSAbbreviationIndex::SnippetList {third->snippets().first()});
    EXPECT_EQ(index->literalFallbackCount(), 1u);

    // A group listed twice is answered twice, as the literal walk does.
    groups = {second, first, second};
    index->setGroups(groups);
    EXPECT_EQ(index->snippetsForAbbreviation(groups, QStringLiteral("sig"), true).size(), 3);

    // Dropped groups no longer report here; their later changes do not reach the index.
    groups = {third};
    index->setGroups(groups);
    EXPECT_EQ(index->keyCount(), 1);
    first->snippets().first()->setAbbreviation(QStringLiteral("new"));
    EXPECT_EQ(index->keyCount(), 1);
    EXPECT_TRUE(index->snippetsForAbbreviation(groups, QStringLiteral("new"), true).isEmpty());

    // An index that goes away leaves its groups without a dangling listener.
    index.reset();
    third->redoCaches();
    third->snippets().first()->setAbbreviation(QStringLiteral("other"));
    EXPECT_TRUE(third->agnosticAbbrevs().isEmpty() && third->sensitiveAbbrevs().contains(QStringLiteral("other")));
}

// Look-ups side by side on the access queue while barrier blocks change the library: run under the TSan build,
// this shows that the barrier discipline is enough and the keystroke path needs no lock.
TEST_F(VLQSAbbreviationIndexTest, LookUpsRunSideBySideWithBarrierChanges)
{
    const auto accessQ = platform::DispatchQueue::concurrent(QStringLiteral("test.abbreviationIndex.accessQ"));
    RandomLibrary random(11);
    GroupList groups;
    VLQSAbbreviationIndex index;
    accessQ.barrierSync([&] {
        Transaction transaction;
        for (int i = 0; i < 6; ++i)
            groups.append(random.makeGroup());
        index.setGroups(groups);
    });
    // The barrier blocks draw from `random`; the texts come from a generator of their own.
    RandomLibrary texts(12);
    std::atomic<int> lookUps {0};
    constexpr int kRounds = 100;
    constexpr int kReadsPerRound = 8;
    for (int round = 0; round < kRounds; ++round) {
        for (int read = 0; read < kReadsPerRound; ++read) {
            const QString text = texts.typedText({});
            const bool exact = texts.chance(30);
            accessQ.async([&index, &groups, &lookUps, text, exact] {
                index.snippetsForAbbreviation(groups, text, exact);
                ++lookUps;
            });
        }
        accessQ.barrierAsync([&] {
            Transaction transaction;
            random.edit(groups);
            index.setGroups(groups);
        });
    }
    accessQ.barrierSync([] {});
    EXPECT_EQ(lookUps.load(), kRounds * kReadsPerRound);
}
