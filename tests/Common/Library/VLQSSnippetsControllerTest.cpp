/*
 * Drives the snippets controller through look-ups, transactions, saves, change notes, settings,
 * sort order and conflict checks, and compares the results with fixed expectations. Every test
 * works on the one instance that store() answers, so the fixture flushes pending saves, empties
 * the library and hooks the settings writer and notifications before a test, and undoes this
 * afterwards. A test installs groups, changes them inside barrier() on the access queue, then
 * drains fileQ() to see what was saved and calls deliver() to see what was posted. Saves collect
 * in m_written under a mutex and notifications in m_posted. Draining in that order matters: a save
 * or note that is still queued looks the same as one that never came.
 */
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/support/StoreLibrary.h"
#include "tests/support/TestCase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using SnippetPtr = std::shared_ptr<VLQSSnippet>;
using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
using namespace std::chrono_literals;

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Mode 0 compares the abbreviation with its case, mode 1 ignores case. The shared default text
// means that two snippets made with the same abbreviation count as duplicates unless a test gives
// them different texts.
SnippetPtr makeSnippet(const QString &abbreviation, qint32 mode = 0, const QString &text = QStringLiteral("text"))
{
    auto snippet = VLQSSnippet::create();
    snippet->setSnippetAbbreviationMode(mode);
    snippet->setAbbreviation(abbreviation);
    snippet->setPlainText(text);
    return snippet;
}

// The mode says what may stand before an abbreviation: under 0 a preceding letter stops the match,
// under 2 it does not. The group is not part of the library until a test installs it.
GroupPtr makeGroup(quint32 expandAfterMode, const QList<SnippetPtr> &snippets)
{
    auto group = VLQSSnippetGroup::create();
    group->setExpandAfterMode(expandAfterMode);
    for (const auto &snippet : snippets) {
        // Both directions of the link are set, since tests go from a snippet to its group as well
        // as from a group to its snippets.
        snippet->setGroup(group);
        group->addSnippet(snippet);
    }
    return group;
}

// Comparing UID lists checks the order as well as the members, so a look-up that finds the right
// snippets in the wrong order fails.
QStringList uidsOf(const QList<SnippetPtr> &snippets)
{
    QStringList uids;
    for (const auto &snippet : snippets)
        uids.append(snippet->UIDString());
    return uids;
}

// Runs the block alone on the access queue, as every change does, and waits for it.
template<typename Block> void barrier(Block block)
{
    // Returning only after the block has run lets callers capture locals by reference. With an
    // empty block this also serves as a wait for work queued earlier on the access queue.
    store()->exclusive(block);
}

// The arguments of one call to the settings writer, kept so that a test can examine them once the
// file queue is idle.
struct Written
{
    // Keyed by "index" and by "group_" plus a group's UID. A group that was not rebuilt has its
    // key with a null byte array.
    QVariantMap blobs;
    // Has no value when a group could not be written. Otherwise it holds the provisional
    // transaction number and the mark of each group under the group's blob key.
    std::optional<QVariantMap> partialWriteInfo;
    platform::Error error;
};

struct Posted
{
    QString name;
    QVariantMap userInfo;
};

// gtest makes a new fixture for each test, so the members below start fresh, while the controller
// behind store() carries its state over and has to be reset by hand.
class VLQSSnippetsControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first, before the observers and the writer are in place, so that leftovers of an
        // earlier test are flushed without being recorded in this one.
        settle();
        platform::Assertion::resetForTesting();
        // The flag belongs to the snippet class rather than to the store, so installing an empty
        // library does not reset it.
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
        qstest::installLibrary(*store(), {});
        barrier([] { store()->setLastTransactionTime(QDateTime::currentDateTimeUtc()); });
        for (const QString &name : {VLQSSnippetsUpdatedNotification, VLQSSettingsUpdatedNotification,
                 VLQSSyncUpdatedNotification, VLQSAuxStuffUpdatedNotification}) {
            // The observer captures this fixture, so its token has to be kept: if it were not
            // removed in TearDown(), a later notification would call into a destroyed object.
            m_tokens.append(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification &note) {
                    m_posted.append({note.name, note.userInfo});
                }));
        }
        // The store and its count outlive a test, so the count at the start is remembered and
        // savesSinceStart() answers the difference.
        m_saves = VLQSSnippetsControllerTesting::saveCount(*store());
        VLQSSnippetsControllerTesting::setSettingsWriter(*store(),
            [this](const QVariantMap &blobs, const std::optional<QVariantMap> &info, const platform::Error &error) {
                // The save step may call this while the test thread copies the list in written().
                std::lock_guard lock(m_writtenLock);
                m_written.append({blobs, info, error});
            });
    }

    void TearDown() override
    {
        for (auto token : m_tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        VLQSSnippetsControllerTesting::setSaveObserver(*store(), {});
        VLQSSnippetsControllerTesting::setSettingWriteHook(*store(), {});
        // The observers and hooks go before settle(), because the save it forces would otherwise
        // be recorded here or run into a write hook that throws.
        VLQSSnippetsControllerTesting::setSettingsWriter(*store(), {});
        settle();
        // Leaves the store without settings, groups or sort descriptors, so the next test cannot
        // read values of this one by accident.
        barrier([] {
            store()->clearSettings();
            store()->setSnippetGroups({});
            store()->setSortDescriptors(std::nullopt);
        });
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
        // Charges a lock that was left held to the test that took it, not to whichever test next
        // waits for it.
        EXPECT_FALSE(store()->settingsAreLocked());
    }

    // Saves whatever is pending at once, so no timer of this test fires in another.
    static void settle()
    {
        // The save timer is armed on the file queue, so a save that was just asked for may not
        // show yet. Draining the queue once makes the second question below reliable.
        if (!store()->saveIsOutstanding())
            store()->fileQ().sync([] {});
        if (store()->saveIsOutstanding()) {
            barrier([] {
                // An otherwise empty transaction is enough: saving now takes the place of the
                // armed timer and writes what is pending at once.
                store()->beginSettingsTransaction();
                store()->completeTransactionSaveAndNotify(kSettingsChangeSaveNow);
            });
        }
        // Waits for the save step itself, which runs on the file queue after the transaction has
        // been completed.
        store()->fileQ().sync([] {});
        // The condition is never true, so the main queue runs for the full time and the
        // notifications of the forced save are gone before a test listens.
        platform::MainQueue::runUntil([] { return false; }, 20);
    }

    // What the save steps since the start handed on, once the file queue is idle.
    QList<Written> written()
    {
        // Drained before the mutex is taken. The writer needs the same mutex, so waiting for the
        // file queue while holding it could deadlock.
        store()->fileQ().sync([] {});
        std::lock_guard lock(m_writtenLock);
        return m_written;
    }

    int savesSinceStart() const { return VLQSSnippetsControllerTesting::saveCount(*store()) - m_saves; }

    // Lets the main queue deliver what is queued.
    void deliver()
    {
        // Runs for the full time even when nothing is queued, so a test can also use it to show
        // that nothing was posted.
        platform::MainQueue::runUntil([] { return false; }, 50);
    }

    // Names come in order of delivery, which the tests compare too.
    QStringList postedNames() const
    {
        QStringList names;
        for (const auto &posted : m_posted)
            names.append(posted.name);
        return names;
    }

    // A key left out of the settings is missing, which is not the same as false: without
    // "IgnoreCase", for example, new snippets ignore case.
    void install(const QList<GroupPtr> &groups, const QVariantMap &settings = {})
    {
        qstest::installLibrary(*store(), groups, settings);
    }

    // Goes through read() because the model reports look-ups made off the access queue by a caller
    // without the settings lock.
    QList<SnippetPtr> lookUp(const QString &text, bool exact)
    {
        QList<SnippetPtr> found;
        store()->read([&] { found = store()->snippetsForAbbreviation(text, exact); });
        return found;
    }

    QList<platform::NotificationCenter::Token> m_tokens;
    QList<Posted> m_posted;
    int m_saves = 0;
    // Guards m_written, the one member here that the save step and the test thread both touch.
    std::mutex m_writtenLock;
    QList<Written> m_written;
};

// Look-up.

TEST_F(VLQSSnippetsControllerTest, LookUpTable)
{
    const auto sig = makeSnippet(QStringLiteral("sig"));
    const auto xsig = makeSnippet(QStringLiteral("xsig"));
    const auto sig2 = makeSnippet(QStringLiteral("sig"));
    const auto ignoring = makeSnippet(QStringLiteral("sig"), 1);
    const auto g1 = makeGroup(0, {sig});
    const auto g2 = makeGroup(0, {xsig});
    const auto g3 = makeGroup(0, {sig2});
    const auto g4 = makeGroup(0, {ignoring});

    struct Case
    {
        const char *what;
        QList<GroupPtr> groups;
        // A QVariant so that a case can pass a value of the wrong type. An invalid one leaves the
        // setting out altogether.
        QVariant excluded;
        QString typed;
        bool exact;
        QList<SnippetPtr> expected;
    };
    // In the first case "hello xsig" ends in both abbreviations, but "sig" there follows the
    // letter x, so g1 under mode 0 refuses it and only xsig answers. In "hello sig" a space comes
    // before it and sig answers. A bare string as the exclusion excludes nothing, so sig and sig2
    // both answer in group order. Typed as "SIG", the mode 0 snippet is passed over and the mode 1
    // one is found.
    const QList<Case> cases {
        {"sig after a letter fails expand-after 0", {g1, g2}, {}, QStringLiteral("hello xsig"), false, {xsig}},
        {"sig alone", {g1, g2}, {}, QStringLiteral("hello sig"), false, {sig}},
        {"same abbreviation: group order", {g1, g3}, {}, QStringLiteral(" sig"), false, {sig, sig2}},
        {"excluded group never asked", {g1, g3}, QVariantList {g1->UIDString()}, QStringLiteral(" sig"), false, {sig2}},
        {"exclusion not an array", {g1, g3}, g1->UIDString(), QStringLiteral(" sig"), false, {sig, sig2}},
        {"exact does not take a suffix", {g1}, {}, QStringLiteral("xsig"), true, {}},
        {"exact whole text", {g1}, {}, QStringLiteral("sig"), true, {sig}},
        {"SIG against a case-sensitive sig", {g1}, {}, QStringLiteral("SIG"), true, {}},
        {"SIG against a case-ignoring sig", {g1, g4}, {}, QStringLiteral("SIG"), true, {ignoring}},
        {"empty text", {g1, g2}, {}, QString(), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap settings;
        if (c.excluded.isValid())
            settings.insert(QStringLiteral("iOSNonExpandingGroups"), c.excluded);
        install(c.groups, settings);
        EXPECT_EQ(uidsOf(lookUp(c.typed, c.exact)), uidsOf(c.expected));
    }

    // Under expand-after 2 both sig and xsig answer; only the longer one stays.
    g1->setExpandAfterMode(2);
    // Installed again so that the look-up works from the changed mode.
    install({g1, g2});
    QList<SnippetPtr> byGroups;
    // The look-up by groups has to drop the shorter match just as the ordinary look-up on the line
    // after next does.
    store()->read([&] { byGroups = store()->snippetsForAbbreviationByGroups(QStringLiteral("hello xsig"), false); });
    EXPECT_EQ(uidsOf(byGroups), uidsOf({xsig}));
    EXPECT_EQ(uidsOf(lookUp(QStringLiteral("hello xsig"), false)), uidsOf({xsig}));
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

// The model answers only the access queue and the holder of the settings lock; any other caller is reported.
TEST_F(VLQSSnippetsControllerTest, LookUpOffTheAccessQueueWithoutTheLockIsReported)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the model checks its callers in debug builds";
#endif
    const auto sig = makeSnippet(QStringLiteral("sig"));
    install({makeGroup(0, {sig})});
    // A serial queue that is not the access queue, to tell who is asking from whether the lock is
    // held.
    const auto other = platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.test.other"));
    struct Case
    {
        const char *what;
        std::function<QList<SnippetPtr>()> lookUp;
        bool reported;
    };
    // Calls the store without read(), so the look-up runs on whatever queue or thread calls this.
    const auto find = [] { return store()->snippetsForAbbreviation(QStringLiteral("sig"), true); };
    const QList<Case> cases {
        {"on the access queue", [&] { return lookUp(QStringLiteral("sig"), true); }, false},
        {"another queue holding the lock",
            [&] {
                QList<SnippetPtr> found;
                // Locking, looking up and unlocking share one block because the lock belongs to
                // the queue that took it.
                other.sync([&] {
                    store()->lockSettings();
                    found = find();
                    store()->unlockSettingsNotifying(kSettingsChangeNothing);
                });
                return found;
            },
            false},
        {"another queue without the lock",
            [&] {
                QList<SnippetPtr> found;
                other.sync([&] { found = find(); });
                return found;
            },
            true},
        {"a plain thread", find, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts counting from zero, so a report made by one case cannot satisfy the
        // next.
        platform::Assertion::resetForTesting();
        EXPECT_EQ(uidsOf(c.lookUp()), uidsOf({sig})); // reported, never stopped
        // Only whether a report was made is compared, not how many there were.
        EXPECT_EQ(platform::Assertion::failureCount() > 0, c.reported);
        if (c.reported) {
            EXPECT_EQ(platform::Assertion::lastMessage(),
                "VLQSSnippetsModel::abbreviationIndex called off the access queue without the settings lock");
        }
    }
    // The store's own reads take the access queue from anywhere.
    platform::Assertion::resetForTesting();
    // The longest abbreviation is "sig", hence 3. The call comes from a foreign queue without the
    // lock and is still not reported.
    other.sync([] { EXPECT_EQ(store()->longestAbbreviation(), 3u); });
    EXPECT_EQ(store()->snippetGroups().size(), 1);
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

// The names "Group" and "Group1" are both taken here, which is what the unique name check further
// down counts on.
TEST_F(VLQSSnippetsControllerTest, CachesUidLookUpsAndGroupNames)
{
    const auto a = makeSnippet(QStringLiteral("a"));
    const auto b = makeSnippet(QStringLiteral("bbb"));
    const auto g1 = makeGroup(0, {a});
    const auto g2 = makeGroup(0, {b});
    g1->setName(QStringLiteral("Group"));
    g2->setName(QStringLiteral("Group1"));
    install({g1, g2});

    EXPECT_EQ(store()->longestAbbreviation(), 3u);
    EXPECT_EQ(store()->snippetByUUID(b->UIDString()), b);
    EXPECT_EQ(store()->snippetByUUID(QStringLiteral("nobody")), nullptr);
    QHash<QString, SnippetPtr> cache;
    // Asking for a with an empty cache fills it from the whole library, so b is in it as well.
    // Later look-ups through the same cache need no new pass over the groups.
    EXPECT_EQ(store()->snippetByUUID(a->UIDString(), &cache), a);
    EXPECT_EQ(cache.size(), 2);
    // "Group" and "Group1" exist, so the number goes up to "Group2". Passing g1 leaves that
    // group's own name out of the comparison, which lets it keep "Group".
    EXPECT_EQ(store()->makeUniqueGroupName(QStringLiteral("Group"), 0, nullptr), "Group2");
    EXPECT_EQ(store()->makeUniqueGroupName(QStringLiteral("Group"), 0, g1), "Group");

    // Added before the cache is built: the build includes it once.
    const auto c = makeSnippet(QStringLiteral("c"));
    barrier([&] {
        store()->beginSettingsTransaction();
        // With the cache emptied before c joins its group, the build that follows already finds c
        // in the library, and addToAllSnippets() must not append it a second time.
        store()->invalAllSnippetsCache();
        c->setGroup(g2);
        g2->addSnippet(c);
        store()->addToAllSnippets(c);
        store()->completeTransactionNoSave();
    });
    EXPECT_EQ(uidsOf(store()->allSnippets()), uidsOf({a, b, c}));
    // Takes b out of the cache only; the group g2 still holds it.
    store()->removeFromAllSnippets(b->UIDString());
    EXPECT_EQ(uidsOf(store()->allSnippets()), uidsOf({a, c}));

    // Removing an empty group keeps the cache; an unknown UID answers false.
    const auto empty = makeGroup(0, {});
    barrier([&] {
        store()->beginSettingsTransaction();
        store()->setSnippetGroups({g1, g2, empty});
        // Builds the cache so that removing b from it on the next line leaves a trace. Since b is
        // still in g2, a rebuild would bring it back, and its absence below shows that removing
        // the empty group kept the cache.
        store()->allSnippets();
        store()->removeFromAllSnippets(b->UIDString());
        EXPECT_TRUE(store()->removeGroupWithUUID(empty->UIDString()));
        EXPECT_FALSE(store()->removeGroupWithUUID(QStringLiteral("nobody")));
        store()->completeTransactionNoSave();
    });
    EXPECT_EQ(store()->snippetGroups(), QList<GroupPtr>({g1, g2}));
    EXPECT_EQ(uidsOf(store()->allSnippets()), uidsOf({a, c})); // kept, not rebuilt
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

// With an empty library the first suggestion has to make the group as well, while the second must
// find that group by its fixed UID and add to it.
TEST_F(VLQSSnippetsControllerTest, SuggestedSnippetsMakeTheirGroupOnce)
{
    install({});
    const QString first = store()->createSuggestedSnippetFor(QStringLiteral("some text"));
    const QString second = store()->createSuggestedSnippetFor(QStringLiteral("more text"));
    const auto group = store()->groupByUUID(kVLQSSuggestedSnippetsGroupUID);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), "Suggested Snippets");
    EXPECT_EQ(uidsOf(group->snippets()), QStringList({first, second}));
    EXPECT_EQ(group->snippets().first()->storedAbbreviationMode(), 1); // "IgnoreCase" missing
    deliver();
    // One notification for each call. The first names only the new group, whose snippet came with
    // it; the second names the snippet and the group it went into.
    ASSERT_EQ(m_posted.size(), 2);
    EXPECT_EQ(m_posted.at(0).userInfo.value(kSnipNoteAddedGroup), kVLQSSuggestedSnippetsGroupUID);
    EXPECT_FALSE(m_posted.at(0).userInfo.contains(kSnipNoteAddedSnippet));
    EXPECT_EQ(m_posted.at(1).userInfo.value(kSnipNoteAddedSnippet), second);
    EXPECT_EQ(m_posted.at(1).userInfo.value(kSnipNoteWithinGroup), kVLQSSuggestedSnippetsGroupUID);
}

// Search filter.

TEST_F(VLQSSnippetsControllerTest, FilterParsingTable)
{
    using Field = VLQSSnippetPredicate::Field;
    // A single term gives three clauses, one for each field. A snippet matches when every term of
    // at least one clause is found.
    const auto one = [](const QString &term) {
        return VLQSSnippetPredicate(
            {{{Field::Abbreviation, term}}, {{Field::PlainText, term}}, {{Field::Label, term}}});
    };
    // Only plain text and label are split into words. The abbreviation is compared with the whole
    // filter, blanks included.
    const auto words = [](const QString &whole, const QStringList &parts) {
        VLQSSnippetPredicate::Clause plain, label;
        for (const QString &part : parts) {
            plain.append({Field::PlainText, part});
            label.append({Field::Label, part});
        }
        return VLQSSnippetPredicate({{{Field::Abbreviation, whole}}, plain, label});
    };
    // Outer blanks are trimmed, but a filter of nothing but blanks stays as typed. An opening
    // quote is dropped, and a closing one only when it is the same sign at the very end: 'sig
    // gives sig, "ab"cd gives ab"cd, and 'it's' gives it's. A lone quote stays, and a pair with
    // nothing between leaves one. Two blanks between words give an empty word in the middle. An
    // empty filter gives no predicate.
    const QList<std::pair<QString, std::optional<VLQSSnippetPredicate>>> cases {
        {QString(), std::nullopt},
        {QStringLiteral("sig"), one(QStringLiteral("sig"))},
        {QStringLiteral(" sig\t"), one(QStringLiteral("sig"))},
        {QStringLiteral("\"thank you\""), one(QStringLiteral("thank you"))},
        {QStringLiteral("thank you"), words(QStringLiteral("thank you"), {"thank", "you"})},
        {QStringLiteral("a  b"), words(QStringLiteral("a  b"), {"a", "", "b"})},
        {QStringLiteral("   "), one(QStringLiteral("   "))},
        {QStringLiteral("'sig"), one(QStringLiteral("sig"))},
        {QStringLiteral("'"), one(QStringLiteral("'"))},
        {QStringLiteral("\"\""), one(QStringLiteral("\""))},
        {QStringLiteral("\"ab\"cd"), one(QStringLiteral("ab\"cd"))},
        {QStringLiteral("'it's'"), one(QStringLiteral("it's"))},
    };
    for (const auto &[filter, expected] : cases) {
        SCOPED_TRACE(filter.toStdString());
        EXPECT_EQ(VLQSSnippetsController::predicateForFilter(filter), expected);
    }

    const auto snippet = makeSnippet(QStringLiteral("xSIGx"), 0, QStringLiteral("Thank you, café owner"));
    snippet->setLabel(QStringLiteral("you can thank"));
    const auto matches = [&snippet](const QString &filter) {
        // Dereferences the result without asking, so this must not be given an empty filter.
        return VLQSSnippetsController::predicateForFilter(filter)->evaluate(*snippet);
    };
    // Found inside "xSIGx": the term may stand anywhere in the field and case does not count.
    EXPECT_TRUE(matches(QStringLiteral("sig")));
    // Found in "café", so accents do not count either.
    EXPECT_TRUE(matches(QStringLiteral("cafe")));
    EXPECT_TRUE(matches(QStringLiteral("you thank"))); // every word of the label
    // The label has "can" between the two words and the plain text has them the other way round,
    // so neither contains the phrase.
    EXPECT_FALSE(matches(QStringLiteral("\"you thank\""))); // as one phrase
    // One word found is not enough, as every word has to be in the same field.
    EXPECT_FALSE(matches(QStringLiteral("thank nobody")));

    store()->setFilter(QStringLiteral("sig"));
    EXPECT_EQ(store()->filter(), "sig");
    EXPECT_EQ(store()->searchPredicate(), one(QStringLiteral("sig")));
}

// Transactions.

TEST_F(VLQSSnippetsControllerTest, NestedTransactionsSaveAndNotifyOnceWithTheUnionOfTheFlags)
{
    const auto s = makeSnippet(QStringLiteral("s"));
    const auto g = makeGroup(0, {s});
    install({g});
    // Two levels are opened and one is closed. The inner completion only adds its flags and note
    // to what the outermost completion will use.
    barrier([&] {
        store()->beginSettingsTransaction();
        store()->beginSettingsTransaction();
        store()->completeTransactionSaveAndNotify(kSettingsChangeSnippets | kSettingsChangeSettings,
            QVariantMap {{kSnipNoteAddedSnippet, s->UIDString()}, {kSnipNoteWithinGroup, g->UIDString()}});
        EXPECT_TRUE(store()->isWithinTransaction());
    });
    // Neither a save nor an armed timer nor a notification may come from the inner level.
    EXPECT_TRUE(written().isEmpty());
    deliver();
    EXPECT_FALSE(store()->saveIsOutstanding());
    EXPECT_TRUE(m_posted.isEmpty());

    // Closes the outer level from a later block, which works because the transaction belongs to
    // the access queue and not to one block. This completion only asks for the save at once; both
    // notifications below come from the flags of the nested one.
    barrier([] { store()->completeTransactionSaveAndNotify(kSettingsChangeSaveNow); });
    store()->fileQ().sync([] {});
    deliver();
    EXPECT_FALSE(store()->settingsAreLocked());
    ASSERT_EQ(written().size(), 1);
    // The nested snippet flag marked the group as changed, so its blob is part of the package.
    EXPECT_TRUE(written().first().blobs.contains(QStringLiteral("group_") + g->UIDString()));
    ASSERT_EQ(postedNames(), QStringList({VLQSSnippetsUpdatedNotification, VLQSSettingsUpdatedNotification}));
    // The nested note, completed with the group list.
    EXPECT_EQ(m_posted.first().userInfo.value(kSnipNoteAddedSnippet), s->UIDString());
    EXPECT_EQ(m_posted.first().userInfo.value(kSnipNoteGroupIDs).toStringList(), QStringList({g->UIDString()}));

    // Notes on both sides: receivers reload everything.
    m_posted.clear();
    // Two notes for one notification cannot be merged into a single description of the change, so
    // the user info goes out empty.
    barrier([&] {
        store()->beginSettingsTransaction();
        store()->beginSettingsTransaction();
        store()->completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, s->UIDString()}});
        store()->completeSnippetTransactionSaveWithNote({{kSnipNoteEditedGroup, g->UIDString()}});
    });
    deliver();
    ASSERT_EQ(postedNames(), QStringList({VLQSSnippetsUpdatedNotification}));
    EXPECT_TRUE(m_posted.first().userInfo.isEmpty());

    // An abandoned outer level keeps the nested flags for the next outermost completion.
    m_posted.clear();
    // The inner completion sets the aux flag and the outer level ends without saving, so nothing
    // goes out yet.
    barrier([] {
        store()->beginSettingsTransaction();
        store()->beginSettingsTransaction();
        store()->completeTransactionSaveAndNotify(kSettingsChangeAux);
        store()->completeTransactionNoSave();
    });
    deliver();
    EXPECT_TRUE(m_posted.isEmpty());
    barrier([] {
        store()->beginSettingsTransaction();
        store()->completeTransactionSaveAndNotify(kSettingsChangeSync);
    });
    deliver();
    // The aux flag was set in the earlier transaction and still comes last, so the order of
    // posting does not follow the order in which flags were collected.
    EXPECT_EQ(postedNames(), QStringList({VLQSSyncUpdatedNotification, VLQSAuxStuffUpdatedNotification}));
}

// The two values differ in one way: zero also marks the index as changed, while
// kSettingsChangeNothing leaves its number alone.
TEST_F(VLQSSnippetsControllerTest, FlagsNothingAndZeroArmTheSaveButPostNothing)
{
    for (const quint32 flags : {kSettingsChangeNothing, 0u}) {
        barrier([flags] {
            // Any number but 0 counts as unchanged since that transaction, and 0 means changed, so
            // 7 shows whether the completion touched the mark.
            VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 7);
            store()->beginSettingsTransaction();
            store()->completeTransactionSaveAndNotify(flags);
        });
        // The timer is armed on the file queue, so asking for an outstanding save before this
        // could come too early.
        store()->fileQ().sync([] {});
        deliver();
        EXPECT_TRUE(store()->saveIsOutstanding());
        EXPECT_EQ(store()->indexCleanFrom(), flags == 0 ? 0 : 7);
        EXPECT_TRUE(m_posted.isEmpty());
    }
}

// Time stands still for the save timer while the clock is fixed, so the delays are exact and nothing sleeps.
class FixedClock
{
public:
    FixedClock() { platform::Clock::setNowForTesting(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)); }
    // An invalid date-time ends the fixed time. Doing it in the destructor covers a test that
    // returns early from a failed ASSERT, so no later test runs with a stopped clock.
    ~FixedClock() { platform::Clock::setNowForTesting(QDateTime()); }
    // Moves the clock on and waits for what fell due on the file queue, and for the cancel handler that a fired
    // save timer queues behind it.
    void advance(std::chrono::milliseconds by)
    {
        // A timer armed on the file queue after the clock moved would wait for the next move.
        store()->fileQ().sync([] {});
        // Moves the fixed clock by hand, so a timer is due exactly when the sum of the steps
        // reaches its delay.
        platform::Clock::advanceForTesting(by);
        store()->fileQ().sync([] {});
        store()->fileQ().sync([] {});
    }
};

// Shows that a further completion puts the pending save off instead of adding another one.
TEST_F(VLQSSnippetsControllerTest, TwoCompletionsOneSecondApartSaveOnceTwoSecondsAfterTheSecond)
{
    FixedClock clock;
    const auto complete = [] {
        barrier([] {
            store()->beginSettingsTransaction();
            store()->completeTransactionSaveAndNotify(kSettingsChangeSettings);
        });
        // Makes sure the timer is armed at the present clock time before the test moves the clock.
        store()->fileQ().sync([] {});
    };
    complete();
    clock.advance(1s);
    complete();
    // The completions came at 0 s and 1 s, so this brings the clock to 2.999 s. That is past the 2
    // s at which the first timer would have fired and one millisecond short of the 3 s due for the
    // second.
    clock.advance(1999ms);
    EXPECT_EQ(savesSinceStart(), 0) << "the second completion put the save off";
    EXPECT_TRUE(store()->saveIsOutstanding());
    clock.advance(1ms);
    EXPECT_EQ(savesSinceStart(), 1);
    EXPECT_FALSE(store()->saveIsOutstanding());
    // Long enough for a leftover first timer to show up as a second save.
    clock.advance(10s);
    EXPECT_EQ(savesSinceStart(), 1);
}

// The ordinary completion arms a timer and saves nothing by itself. The second one has to write at
// once and take that timer away.
TEST_F(VLQSSnippetsControllerTest, SaveNowSavesAtOnceAndCancelsTheArmedTimer)
{
    FixedClock clock;
    barrier([] {
        store()->beginSettingsTransaction();
        store()->completeTransactionSaveAndNotify(kSettingsChangeSettings);
    });
    store()->fileQ().sync([] {});
    EXPECT_TRUE(store()->saveIsOutstanding());
    EXPECT_EQ(savesSinceStart(), 0);
    barrier([] {
        store()->beginSettingsTransaction();
        store()->completeTransactionSaveAndNotify(kSettingsChangeSaveNow);
    });
    store()->fileQ().sync([] {});
    EXPECT_EQ(savesSinceStart(), 1);
    EXPECT_FALSE(store()->saveIsOutstanding());
    // Past the two-second delay, so a timer that was not cancelled would have raised the count to
    // 2.
    clock.advance(3s);
    EXPECT_EQ(savesSinceStart(), 1);
}

// The save step builds the package from the library under the settings lock and hands it on with the marks it
// set: a changed group is marked as being written, a clean one keeps its number; when a group cannot be written
// nothing is handed on as written and the changed group stays dirty.
TEST_F(VLQSSnippetsControllerTest, SaveStepHandsOnThePackageAndKeepsTheMarksOfAFailedOne)
{
    // Belongs to the group that is changed below; its abbreviation is looked for later in that
    // group's blob.
    const auto edited = makeSnippet(QStringLiteral("b"));
    const auto clean = makeGroup(0, {makeSnippet(QStringLiteral("a"))});
    const auto dirty = makeGroup(0, {edited});
    install({clean, dirty}, {{"PlaySound", true}});
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a group that cannot be written" : "every group writable");
        if (failing) {
            const auto bad = makeSnippet(QStringLiteral("bad"));
            // An invalid date-time among the extra values is what makes the group impossible to
            // write.
            bad->setExtraInfo(QVariantMap {{QStringLiteral("when"), QDateTime()}});
            barrier([&] {
                bad->setGroup(dirty);
                dirty->addSnippet(bad);
            });
        }
        // Both groups start out unchanged since transaction 5, so any other number afterwards was
        // set by the completions or by the save step.
        clean->setCleanFromTrans(5);
        dirty->setCleanFromTrans(5);
        {
            std::lock_guard lock(m_writtenLock);
            // The writer appends, so the save of the first pass has to go before the second pass
            // counts to one.
            m_written.clear();
        }
        barrier([&] {
            // The first transaction marks the group of the edited snippet and arms the timer. The
            // second saves at once and replaces that timer, so one save carries the change.
            store()->beginSettingsTransaction();
            store()->completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, edited->UIDString()}});
            store()->beginSettingsTransaction();
            store()->completeTransactionSaveAndNotify(kSettingsChangeSaveNow);
        });
        const QList<Written> saves = written();
        ASSERT_EQ(saves.size(), 1);
        const Written &save = saves.first();
        EXPECT_FALSE(store()->settingsAreLocked());
        // Holds in both passes: a group that was not changed is neither rebuilt nor renumbered,
        // even when another group fails.
        EXPECT_EQ(clean->cleanFromTrans(), 5);
        const QString cleanKey = QStringLiteral("group_") + clean->UIDString();
        const QString dirtyKey = QStringLiteral("group_") + dirty->UIDString();
        if (failing) {
            EXPECT_EQ(save.error.code(), 2);
            EXPECT_FALSE(save.partialWriteInfo);
            EXPECT_FALSE(save.blobs.contains(QStringLiteral("index")));
            // Back at 0, the changed group still counts as unsaved. A negative mark left here
            // would claim that a write is under way.
            EXPECT_EQ(dirty->cleanFromTrans(), 0);
            continue;
        }
        EXPECT_TRUE(save.error.isNull());
        ASSERT_TRUE(save.partialWriteInfo);
        // The number of the write under way. Being above zero, its negative can be confused
        // neither with 0 for changed nor with the positive number of an unchanged group.
        const qint64 provisional = save.partialWriteInfo->value(QStringLiteral("provisionalTransNo")).toLongLong();
        EXPECT_GT(provisional, 0);
        EXPECT_EQ(save.partialWriteInfo->value(cleanKey).toLongLong(), 5);
        // With a provisional number of n the changed group is marked -n, both in the info handed
        // on and on the group itself, while the unchanged group keeps 5.
        EXPECT_EQ(save.partialWriteInfo->value(dirtyKey).toLongLong(), -provisional);
        EXPECT_EQ(dirty->cleanFromTrans(), -provisional);
        EXPECT_TRUE(save.blobs.value(cleanKey).toByteArray().isNull()); // not rebuilt
        EXPECT_TRUE(save.blobs.value(dirtyKey).toByteArray().contains("<string>b</string>"));
        EXPECT_TRUE(save.blobs.value(QStringLiteral("index")).toByteArray().contains("<key>PlaySound</key>"));
    }
}

// Every case sends one note through actionsForSnippetsNote() and checks the four things it can do:
// complete the note, mark groups and index, clear warnings and empty or amend the cache of all
// snippets.
TEST_F(VLQSSnippetsControllerTest, NoteProcessingTable)
{
    const auto s1 = makeSnippet(QStringLiteral("one"));
    const auto s2 = makeSnippet(QStringLiteral("two"));
    const auto added = makeSnippet(QStringLiteral("added"));
    const auto marker = makeSnippet(QStringLiteral("marker"));
    const auto g1 = makeGroup(0, {s1});
    const auto g2 = makeGroup(0, {s2});
    const QStringList groupIDs {g1->UIDString(), g2->UIDString()};

    struct Case
    {
        const char *what;
        // No value means that the change came without a note, so nothing is known about what
        // changed.
        std::optional<QVariantMap> note;
        bool reloading;
        QVariantMap expectedNote;
        // The groups whose number must have gone to 0. Those not listed must still have theirs.
        QList<GroupPtr> dirtyGroups;
        bool indexDirty;
        bool warningsKept;
        bool cacheEmptied;
    };
    // The narrower the note, the less is marked. An edited snippet marks only its own group, which
    // is filled in as the surrounding group. A UID that is not found, or no note at all, marks
    // both groups and empties the cache. A deleted group marks only the index, since the remaining
    // groups did not change. A changed sort order marks groups and index but keeps the warnings,
    // as it cannot create a conflict.
    const QList<Case> cases {
        {"edited snippet", QVariantMap {{kSnipNoteEditedSnippet, s1->UIDString()}}, false,
            {{kSnipNoteEditedSnippet, s1->UIDString()}, {kSnipNoteWithinGroup, g1->UIDString()},
                {kSnipNoteGroupIDs, groupIDs}},
            {g1}, false, false, false},
        {"no conflict change", QVariantMap {{kSnipNoteEditedSnippet, s1->UIDString()}, {kSnipNoteNoConflictChange, ""}},
            false,
            {{kSnipNoteEditedSnippet, s1->UIDString()}, {kSnipNoteNoConflictChange, ""},
                {kSnipNoteWithinGroup, g1->UIDString()}, {kSnipNoteGroupIDs, groupIDs}},
            {g1}, false, true, false},
        {"snippet gone", QVariantMap {{kSnipNoteEditedSnippet, QStringLiteral("gone")}}, false,
            {{kSnipNoteEditedSnippet, QStringLiteral("gone")}, {kSnipNoteGroupIDs, groupIDs}}, {g1, g2}, false, false,
            true},
        {"no note", std::nullopt, false, {{kSnipNoteReloadModel, ""}, {kSnipNoteGroupIDs, groupIDs}}, {g1, g2}, false,
            false, true},
        {"sort changed", QVariantMap {{kSnipNoteSortChanged, ""}}, false,
            {{kSnipNoteSortChanged, ""}, {kSnipNoteGroupIDs, groupIDs}}, {g1, g2}, true, true, true},
        {"added snippet within a group",
            QVariantMap {{kSnipNoteAddedSnippet, added->UIDString()}, {kSnipNoteWithinGroup, g2->UIDString()}}, false,
            {{kSnipNoteAddedSnippet, added->UIDString()}, {kSnipNoteWithinGroup, g2->UIDString()},
                {kSnipNoteGroupIDs, groupIDs}},
            {g2}, false, false, false},
        {"deleted group", QVariantMap {{kSnipNoteDeletedGroup, QStringLiteral("old")}}, false,
            {{kSnipNoteDeletedGroup, QStringLiteral("old")}, {kSnipNoteGroupIDs, groupIDs}}, {}, true, false, true},
        {"edited group", QVariantMap {{kSnipNoteEditedGroup, g2->UIDString()}}, false,
            {{kSnipNoteEditedGroup, g2->UIDString()}, {kSnipNoteGroupIDs, groupIDs}}, {g2}, true, false, false},
        {"reload marks no group", QVariantMap {{kSnipNoteEditedSnippet, s1->UIDString()}}, true,
            {{kSnipNoteEditedSnippet, s1->UIDString()}, {kSnipNoteWithinGroup, g1->UIDString()},
                {kSnipNoteGroupIDs, groupIDs}},
            {}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install({g1, g2});
        barrier([&] {
            store()->beginSettingsTransaction();
            // The groups are shared by all cases, so the snippet of the added case is taken out
            // again before the next one runs.
            if (g2->snippetCount() > 1)
                g2->deleteSnippet(added);
            // The case is chosen by the beginning of its description, here and near the end of the
            // loop, so rewording that text would change what is tested.
            if (QString(c.what).startsWith("added")) {
                added->setGroup(g2);
                g2->addSnippet(added);
            }
            store()->completeTransactionNoSave();
        });
        // Counted before the marker goes in, as the base for the size check at the end.
        const int cachedBefore = int(store()->allSnippets().size());
        store()->addToAllSnippets(marker); // gone when the cache is emptied
        for (const auto &group : {g1, g2})
            group->setCleanFromTrans(5);
        // With groups and index all at 5, a 0 afterwards can only have been set by the note.
        VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 5);
        // Gives both snippets a cached warning to lose. The answer for s1 shows whether the note
        // cleared the warnings.
        for (const auto &snippet : {s1, s2})
            snippet->setWarning(QVariantMap {{"abbreviation", "x"}});

        QVariantMap note;
        barrier([&] {
            store()->beginSettingsTransaction();
            // Called inside a transaction so that the settings lock is held while marks and cache
            // change. Ending it without a save keeps the timer out of this test.
            note = store()->actionsForSnippetsNote(c.note, false, c.reloading);
            store()->completeTransactionNoSave();
        });
        EXPECT_EQ(note, c.expectedNote);
        // Compares both ways, so a group that is marked but not listed fails just like one that is
        // listed but not marked.
        for (const auto &group : {g1, g2})
            EXPECT_EQ(group->cleanFromTrans() == 0, c.dirtyGroups.contains(group)) << group->name().toStdString();
        EXPECT_EQ(store()->indexCleanFrom() == 0, c.indexDirty);
        EXPECT_EQ(s1->warning().has_value(), c.warningsKept);
        const auto cached = store()->allSnippets();
        EXPECT_EQ(!cached.contains(marker), c.cacheEmptied);
        if (QString(c.what).startsWith("added")) { // amended in place by one element
            // One of the two is the marker put in by hand, the other the snippet that the note
            // named.
            EXPECT_EQ(cached.size(), cachedBefore + 2);
        }
    }
}

// The same kind of flags would mark groups and index when they come from a change. The reload flag
// turns that off and leaves the notifications.
TEST_F(VLQSSnippetsControllerTest, UnlockAfterAReloadNotifiesButMarksNothing)
{
    const auto g = makeGroup(0, {makeSnippet(QStringLiteral("a"))});
    install({g});
    // Groups, index and statistics all get the number 5, so a mark set on any of them shows as a
    // different value.
    g->setCleanFromTrans(5);
    VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 5);
    VLQSSnippetsControllerTesting::setStatisticsClean(*store(), 5);
    barrier([] {
        store()->lockSettings();
        store()->unlockSettingsNotifying(kSettingsChangeReload | 0x40f);
    });
    deliver();
    EXPECT_EQ(postedNames(),
        QStringList(
            {VLQSSnippetsUpdatedNotification, VLQSSettingsUpdatedNotification, VLQSAuxStuffUpdatedNotification}));
    // With 0 here the save step would build this group again although it was only loaded.
    EXPECT_EQ(g->cleanFromTrans(), 5);
    EXPECT_EQ(store()->indexCleanFrom(), 5);
    EXPECT_EQ(store()->statisticsClean(), 5);
    EXPECT_FALSE(store()->settingsAreLocked());
    EXPECT_TRUE(written().isEmpty());
}

// The owner holds a transaction on its own queue while the test thread tries both ways of
// releasing it. Two promises keep the order: one says that the lock is taken, the other lets the
// owner go on.
TEST_F(VLQSSnippetsControllerTest, ReleasingFromAQueueThatDoesNotHoldTheLockLeavesItWithItsOwner)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    std::promise<void> held;
    std::promise<void> release;
    // A shared future can be copied into the block, which a plain one cannot.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ownerStillHeld {false};
    const auto owner = platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.test.owner"));
    owner.async([&held, released, &ownerStillHeld] {
        store()->beginSettingsTransaction();
        bool alreadyHeld = false;
        // The holder may ask for its own lock again: it is answered yes and told that it already
        // had it.
        EXPECT_TRUE(store()->tryToLockSettings(&alreadyHeld));
        EXPECT_TRUE(alreadyHeld);
        held.set_value();
        released.wait();
        // Read only after both foreign releases were tried, so it shows whether they took the
        // transaction away.
        ownerStillHeld = store()->isWithinTransaction();
        store()->completeTransactionNoSave();
    });
    // Without this wait the calls below could run before the lock is taken and would prove
    // nothing.
    held.get_future().wait();

    EXPECT_TRUE(store()->settingsAreLocked());
    EXPECT_FALSE(store()->isWithinTransaction());
    // Reported and otherwise ignored. The settings flag passed here must not lead to a
    // notification either, which the last check of this test confirms.
    store()->unlockSettingsNotifying(kSettingsChangeSettings);
    EXPECT_EQ(platform::Assertion::lastMessage(), "wrong locking queue");
    store()->completeTransactionNoSave();
    EXPECT_EQ(platform::Assertion::lastMessage(), "wrong transaction queue");
    EXPECT_EQ(platform::Assertion::failureCount(), 2);

    // The lock is still the owner's: another queue is answered NO without waiting, *alreadyHeld untouched.
    bool alreadyHeld = true;
    EXPECT_FALSE(store()->tryToLockSettings(&alreadyHeld));
    EXPECT_TRUE(alreadyHeld);
    EXPECT_TRUE(store()->settingsAreLocked());

    release.set_value();
    // Waits for the owner's block on its serial queue. The block refers to locals of this test, so
    // it has to end before they do.
    owner.sync([] {});
    EXPECT_TRUE(ownerStillHeld);
    EXPECT_FALSE(store()->settingsAreLocked());
    deliver();
    EXPECT_TRUE(m_posted.isEmpty());
}

// A change that throws half way must still give the lock back, or every later transaction would
// wait for it.
TEST_F(VLQSSnippetsControllerTest, SingleValueTransactionsReleaseTheLockEvenWhenTheChangeThrows)
{
    // Throws for one key only, so the ordinary change further down runs under the same hook.
    VLQSSnippetsControllerTesting::setSettingWriteHook(*store(), [](const QString &key) {
        if (key == QLatin1String("Boom"))
            throw std::runtime_error("no room");
    });
    store()->singleValueTransaction(1, QStringLiteral("Boom"), kSettingsChangeSettings);
    // The transaction is queued on the access queue, so the checks have to wait for it.
    barrier([] {});
    EXPECT_FALSE(store()->settingsAreLocked());
    store()->fileQ().sync([] {});
    // The change did not take place, so it must not have armed a save.
    EXPECT_FALSE(store()->saveIsOutstanding());

    store()->singleValueTransaction(false, QStringLiteral("ExpandImmediately"), kSettingsChangeSettings);
    barrier([] {});
    deliver();
    // A stored false for "ExpandImmediately" gives mode 1, while a missing value leaves the mode
    // at 0.
    EXPECT_EQ(store()->expansionMode(), 1);
    EXPECT_EQ(postedNames(), QStringList({VLQSSettingsUpdatedNotification}));
    EXPECT_FALSE(store()->settingsAreLocked());
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

// Settings values and sort order.

TEST_F(VLQSSnippetsControllerTest, TypedReadersAndTheirDefaults)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    // Values of mixed types, as each reader has to cope with a type it does not expect.
    install({},
        {{"one", "1"}, {"yes", "YES"}, {"array", QVariantList {1}}, {"number", 3}, {"text", "x"}, {"padded", " -42px"},
            {"hugeText", "99999999999999999999"}, {"hugeNumber", qint64(1) << 40}});
    EXPECT_TRUE(store()->boolForSetting(QStringLiteral("one")));
    EXPECT_TRUE(store()->boolForSetting(QStringLiteral("yes")));
    // An array is no truth value, so each reader falls back to its own default: false here and
    // true for the default-yes reader below, the same as for a missing key.
    EXPECT_FALSE(store()->boolForSetting(QStringLiteral("array")));
    EXPECT_FALSE(store()->boolForSetting(QStringLiteral("missing")));
    EXPECT_TRUE(store()->boolForDefaultYesSetting(QStringLiteral("array")));
    EXPECT_TRUE(store()->boolForDefaultYesSetting(QStringLiteral("missing")));
    EXPECT_EQ(store()->integerForSetting(QStringLiteral("number")), 3);
    EXPECT_EQ(store()->integerForSetting(QStringLiteral("one")), 1);
    // Leading blanks are skipped and reading stops at the first sign that is no digit, so " -42px"
    // gives -42. With no digits at all, as in "x", the answer is 0.
    EXPECT_EQ(store()->integerForSetting(QStringLiteral("padded")), -42);
    EXPECT_EQ(store()->integerForSetting(QStringLiteral("text")), 0);
    // Beyond 32 bits a value stops at the limit instead of wrapping.
    EXPECT_EQ(store()->integerForSetting(QStringLiteral("hugeText")), INT32_MAX);
    // 2 to the power of 40 is 1099511627776, far above the limit of 2147483647. Cutting it to its
    // lower 32 bits would have given 0.
    EXPECT_EQ(store()->integerForSetting(QStringLiteral("hugeNumber")), INT32_MAX);
    // The string reader does not convert: a number answers a null string, and likewise text is no
    // array for the next reader.
    EXPECT_EQ(store()->stringForSetting(QStringLiteral("number")), QString());
    EXPECT_FALSE(store()->arrayForSetting(QStringLiteral("text")).has_value());
    EXPECT_EQ(store()->expansionMode(), 0);

    // "IgnoreCase" missing: the global flag is off, yet new snippets ignore case.
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
    barrier([] { store()->handleIgnoreCaseChange(); });
    EXPECT_FALSE(VLQSSnippet::globalAbbreviationModeIgnoresCase());
    EXPECT_EQ(store()->defaultAbbreviationMode(), 1);
    EXPECT_TRUE(store()->boolForDefaultYesSetting(QStringLiteral("IgnoreCase")));

    // Written in a transaction, "IgnoreCase" re-indexes the groups after the block.
    const auto upper = makeSnippet(QStringLiteral("SIG"));
    install({makeGroup(0, {upper})});
    store()->singleValueTransaction(true, QStringLiteral("IgnoreCase"), kSettingsChangeSettings);
    barrier([] {}); // the transaction
    barrier([] {}); // the re-indexing it queued
    EXPECT_TRUE(VLQSSnippet::globalAbbreviationModeIgnoresCase());
    EXPECT_EQ(store()->defaultAbbreviationMode(), 1);
    // The snippet has mode 0, so it is found through the global flag alone, and only once the
    // groups have been indexed again under it.
    EXPECT_EQ(uidsOf(lookUp(QStringLiteral("sig"), true)), uidsOf({upper}));
    EXPECT_EQ(platform::Assertion::failureCount(), 0);

    // Cleared settings are not the same as an empty map: reading them is reported as coming before
    // the load. This stands after the failure count was checked because it is meant to add to it.
    barrier([] { store()->clearSettings(); });
    store()->valueForSetting(QStringLiteral("any"));
    EXPECT_EQ(platform::Assertion::lastMessage(), "Accessing settings value before we have loaded them");
}

// The sort order lives in the user defaults and is copied into the settings as a sort key and a
// direction.
TEST_F(VLQSSnippetsControllerTest, SortOrderFromTheUserDefault)
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Without the user default the order falls back to ascending by abbreviation, which the next
    // checks expect.
    defaults.removeObjectForKey(QStringLiteral("SortSnippets"));
    VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 5);
    barrier([] { store()->updateSortOrder(); });
    const auto byAbbreviation = VLQSSortDescriptor(
        QStringLiteral("abbreviation"), true, VLQSSortDescriptor::Comparison::LocalizedCaseInsensitive);
    EXPECT_EQ(store()->sortDescriptors(), QList<VLQSSortDescriptor>({byAbbreviation}));
    QVariantMap settings = store()->settings();
    EXPECT_EQ(settings.value("primarySortKey"), "abbreviation");
    EXPECT_EQ(settings.value("primaryAscending"), true);
    EXPECT_FALSE(settings.contains("secondarySortKey"));
    EXPECT_EQ(store()->indexCleanFrom(), 5); // not a transaction: nothing is marked
    deliver();
    ASSERT_EQ(m_posted.size(), 1);
    EXPECT_TRUE(m_posted.first().userInfo.contains(kSnipNoteSortChanged));

    // Changed through the settings screens' notification; another key changes nothing.
    defaults.setObject(QStringLiteral("None"), QStringLiteral("SortSnippets"));
    // The default already says "None", but the notification names another key, so the old order
    // has to stay.
    platform::NotificationCenter::defaultCenter().postNotification(
        VLQSDefaultSettingsChangedNotification, QStringLiteral("PlaySound"));
    deliver();
    // Two waits are needed: the main queue first delivers the notification, then the access queue
    // runs the update that it started.
    barrier([] {});
    EXPECT_EQ(store()->sortDescriptors(), QList<VLQSSortDescriptor>({byAbbreviation}));
    platform::NotificationCenter::defaultCenter().postNotification(
        VLQSDefaultSettingsChangedNotification, QStringLiteral("SortSnippets"));
    deliver();
    barrier([] {});
    // "None" means no sort order at all, so the descriptors are gone and the sort key is taken out
    // of the settings.
    EXPECT_FALSE(store()->sortDescriptors().has_value());
    EXPECT_FALSE(store()->settings().contains("primarySortKey"));
    // The user defaults are not part of the store and TearDown() does not touch them, so the key
    // is removed here.
    defaults.removeObjectForKey(QStringLiteral("SortSnippets"));

    // A stored "lastUsed" ascending sorts newest first.
    barrier([] {
        // Dropping the descriptors makes the next request build them from the stored keys, which
        // is the path under test.
        store()->setSortDescriptors(std::nullopt);
        store()->setSettings(QVariantMap {{"primarySortKey", "lastUsed"}, {"primaryAscending", true}});
    });
    const auto rebuilt = store()->sortDescriptors();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->first(), VLQSSortDescriptor(QStringLiteral("lastUsed"), false));
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

// Writing the sort keys takes the settings lock unless the calling queue already has it, and
// afterwards the lock is as it was before.
TEST_F(VLQSSnippetsControllerTest, SortKeysWaitForTheSettingsLockAndLeaveItAsFound)
{
    // The display name "By Label" stands for the key "labelForSort". The result is dereferenced at
    // once, so the name has to be one that is known.
    const QList<VLQSSortDescriptor> byLabel {*VLQSSnippetsController::sortDescForKey("By Label", true)};
    // Inside this queue's transaction: written in place, the transaction goes on.
    barrier([&] {
        store()->beginSettingsTransaction();
        // Taking the lock here must not wait for this queue's own transaction, nor end it when the
        // keys have been written.
        store()->setSortDescriptors(byLabel);
        EXPECT_TRUE(store()->isWithinTransaction());
        store()->completeTransactionNoSave();
    });
    EXPECT_EQ(store()->settings().value("primarySortKey"), "labelForSort");

    // While another queue holds the lock, the write waits for it.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto owner = platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.test.owner"));
    owner.async([&held, released] {
        store()->lockSettings();
        held.set_value();
        released.wait();
        store()->unlockSettingsNotifying(kSettingsChangeNothing);
    });
    held.get_future().wait();
    // Hides the fixture's written() in this test. It tells whether the queued block got past
    // setSortDescriptors().
    std::atomic<bool> written {false};
    // Queued without waiting. A barrier() here would block the test thread, which is the one that
    // has to let the owner go.
    store()->exclusiveAsync([&written] {
        store()->setSortDescriptors(std::nullopt);
        written = true;
    });
    // Gives the block time to reach the lock. On a slow machine the pause may prove less, but it
    // cannot make a correct store fail.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(written);
    release.set_value();
    // Returns after the queued block, which in turn can end only once the owner has given up the
    // lock.
    barrier([] {});
    EXPECT_TRUE(written);
    EXPECT_FALSE(store()->settingsAreLocked());
    EXPECT_FALSE(store()->settings().contains("primarySortKey"));
    store()->fileQ().sync([] {});
    // Writing the sort keys outside a transaction must not ask for a save.
    EXPECT_FALSE(store()->saveIsOutstanding());
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

// Conflict checks.

TEST_F(VLQSSnippetsControllerTest, ConflictCheckTable)
{
    // One snippet of a case's library. The test builds them in order, and that order decides which
    // message comes out.
    struct Entry
    {
        QString abbreviation;
        qint32 mode;
        QString text;
    };
    struct Case
    {
        const char *what;
        QList<Entry> library;
        bool immediate;
        bool globalIgnoreCase;
        int tested; // index into the library
        // A null string means that no problem is expected.
        QString message;
        // Positions in the library, like the tested one. Duplicates share abbreviation and text;
        // conflicts differ in text or only interfere.
        QList<int> duplicates;
        QList<int> conflicts;
    };
    const QString exists = QStringLiteral("Warning: The snippet \";sig\" seems to already exist.");
    const QString inUse = QStringLiteral("Error: The abbreviation \";sig\" is already in use!");
    const auto interfere = [](const QString &a, const QString &b) {
        return QStringLiteral("Error: The abbreviations \"%1\" and \"%2\" interfere with each other!").arg(a, b);
    };
    // While expansion is immediate, ";s" would expand before ";sig" could be typed to the end, so
    // they interfere whichever is tested. After a delimiter both can be typed and there is no
    // message. In the last case ";si" interferes first, then the other ";sig" has the same text:
    // the exact match replaces the message with "in use", and the lists still keep them apart as
    // duplicate 1 and conflict 0.
    const QList<Case> cases {
        {"duplicates", {{";sig", 0, "hi"}, {";sig", 0, "hi"}}, true, false, 0, exists, {1}, {}},
        {"same abbreviation, other text", {{";sig", 0, "hi"}, {";sig", 0, "ho"}}, true, false, 0, inUse, {}, {1}},
        {"prefix while immediate", {{";s", 0, "a"}, {";sig", 0, "b"}}, true, false, 0, interfere(";s", ";sig"), {},
            {1}},
        {"prefix the other way", {{";s", 0, "a"}, {";sig", 0, "b"}}, true, false, 1, interfere(";sig", ";s"), {}, {0}},
        {"prefix after a delimiter", {{";s", 0, "a"}, {";sig", 0, "b"}}, false, false, 0, QString(), {}, {}},
        {"case differs, both exact", {{";Sig", 0, "a"}, {";sig", 0, "b"}}, true, false, 0, QString(), {}, {}},
        {"case differs, one ignores case", {{";Sig", 0, "a"}, {";sig", 1, "b"}}, true, false, 0,
            interfere(";Sig", ";sig"), {}, {1}},
        {"case differs, global ignore-case", {{";Sig", 0, "a"}, {";sig", 0, "b"}}, true, true, 0,
            interfere(";Sig", ";sig"), {}, {1}},
        {"alone", {{";sig", 0, "a"}}, true, false, 0, QString(), {}, {}},
        {"exact match overrides an earlier interference", {{";sig", 0, "b"}, {";s", 0, "a"}, {";s", 0, "c"}}, true,
            false, 2, QStringLiteral("Error: The abbreviation \";s\" is already in use!"), {}, {0, 1}},
        {"a duplicate after another message is no warning", {{";si", 0, "x"}, {";sig", 0, "a"}, {";sig", 0, "a"}}, true,
            false, 2, inUse, {1}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<SnippetPtr> snippets;
        for (const Entry &entry : c.library)
            snippets.append(makeSnippet(entry.abbreviation, entry.mode, entry.text));
        install({makeGroup(0, snippets)}, {{"ExpandImmediately", c.immediate}});
        // Takes "ExpandImmediately" from the installed settings over into the controller, where
        // the check reads it.
        barrier([] { store()->updatePropertiesWithSettings(); });
        // Set after the settings were taken over, so that the value of the case is the one in
        // force during the check.
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(c.globalIgnoreCase);

        const auto tested = snippets.at(c.tested);
        const auto result = store()->qsSnippetAbbreviationError(tested);
        if (c.message.isNull()) {
            EXPECT_FALSE(result.has_value());
            // A check without a finding is stored as a marker of its own, so that it differs from
            // a snippet not checked yet, whose warning has no value.
            EXPECT_EQ(tested->warning(), VLQSSnippet::computedNoWarning());
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->value("message").toString(), c.message);
        EXPECT_EQ(result->value("abbreviation").toString(), tested->abbreviation());
        EXPECT_EQ(result->value("uid").toString(), tested->UIDString());
        QStringList duplicates, conflicts;
        for (int i : c.duplicates)
            duplicates.append(snippets.at(i)->UIDString());
        for (int i : c.conflicts)
            conflicts.append(snippets.at(i)->UIDString());
        EXPECT_EQ(result->value("duplicates").toStringList(), duplicates);
        EXPECT_EQ(result->value("conflicts").toStringList(), conflicts);
        // The answer is kept on the snippet and reused until it is cleared.
        EXPECT_EQ(tested->warning(), result);
    }
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);

    // An empty abbreviation answers the marker and caches nothing; a cleared cache is checked again.
    const auto empty = makeSnippet(QString(""));
    const auto a = makeSnippet(QStringLiteral("ab"));
    install({makeGroup(0, {empty, a})});
    barrier([] { store()->updatePropertiesWithSettings(); });
    EXPECT_EQ(store()->qsSnippetAbbreviationError(empty), VLQSSnippet::emptyAbbreviationWarning());
    EXPECT_FALSE(empty->warning().has_value());
    EXPECT_FALSE(store()->qsSnippetAbbreviationError(a).has_value());
    const auto b = makeSnippet(QStringLiteral("ab"));
    // Now b collides with a, but a keeps the answer stored on it, as installing a library does not
    // clear it.
    install({makeGroup(0, {empty, a, b})});
    EXPECT_FALSE(store()->qsSnippetAbbreviationError(a).has_value()); // still the cached answer
    a->clearWarning();
    EXPECT_TRUE(store()->qsSnippetAbbreviationError(a).has_value());

    // A proposed abbreviation and content from the editor, without a snippet.
    std::optional<QVariantMap> info;
    const QString message
        = store()->createQSSnippetErrorForAbbreviation(QStringLiteral("ab"), 0, nullptr, QStringLiteral("text"), &info);
    // The second exact match puts "in use" over the first one's warning.
    EXPECT_EQ(message, "Error: The abbreviation \"ab\" is already in use!");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("baseContent"), "text");
    // There is no snippet behind the proposal, so no UID can be given, and none is left out of the
    // comparison: both a and b are listed.
    EXPECT_FALSE(info->contains("uid"));
    EXPECT_EQ(info->value("duplicates").toStringList(), QStringList({a->UIDString(), b->UIDString()}));
}

// The indexed check reads only the snippets that can collide; over a library of near misses it answers exactly
// what the scan of every snippet answers, message and lists in the same order, and stays in step as snippets are
// renamed, added and deleted and groups come and go.
TEST_F(VLQSSnippetsControllerTest, TheIndexedConflictCheckAnswersWhatTheScanAnswers)
{
    const QList<SnippetPtr> first {makeSnippet(";sig", 0, "hi"), makeSnippet(";Sig", 1, "hi"),
        makeSnippet(";signature", 0, "x"), makeSnippet(";s", 0, "y"), makeSnippet(";sig", 0, "hi"),
        makeSnippet("STRASSE", 1, "a"), makeSnippet("", 0, "empty"), makeSnippet("\u0130stanbul", 1, "b")};
    const QList<SnippetPtr> second {makeSnippet(";SIG", 0, "hi"), makeSnippet(";si", 1, "z"),
        makeSnippet("straße", 1, "c"), makeSnippet("i\u0307stanbul", 0, "d"), makeSnippet("x;sig", 0, "e"),
        makeSnippet(";sig", 0, "other")};
    // Besides stored abbreviations these include a bare prefix, longer forms that have a stored
    // abbreviation at their start, an empty text and one that matches nothing.
    const QStringList probes {";sig", ";SIG", ";Sig", ";s", ";", ";signatures", ";sigx", "STRASSE", "strasse", "straße",
        "\u0130stanbul", "i\u0307stanbul", "istanbul", "x;sig", "x", "", "nothing"};

    const auto compareAll = [&](const QList<SnippetPtr> &library) {
        for (const QString &probe : probes) {
            for (const qint32 mode : {0, 1}) {
                // The snippet being edited, or none. The first and the fifth agree in
                // abbreviation, mode and text, so only identity tells them apart and a check that
                // leaves out the wrong one shows up.
                for (const SnippetPtr &existing : QList<SnippetPtr> {nullptr, library.value(0), library.value(4)}) {
                    for (const std::optional<QString> &content :
                        {std::optional<QString>(), std::optional<QString>("hi")}) {
                        SCOPED_TRACE(QStringLiteral("%1 mode %2 existing %3 content %4")
                                         .arg(probe)
                                         .arg(mode)
                                         .arg(existing ? existing->abbreviation() : QStringLiteral("none"))
                                         .arg(content.value_or(QStringLiteral("none")))
                                         .toStdString());
                        std::optional<QVariantMap> indexed, scanned;
                        QString indexedMessage, scannedMessage;
                        // Both checks run in one read, so the library cannot change between them.
                        // The trace above names the combination if they differ.
                        store()->read([&] {
                            indexedMessage = store()->createQSSnippetErrorForAbbreviation(
                                probe, mode, existing, content, &indexed);
                            scannedMessage = store()->literalQSSnippetErrorForAbbreviation(
                                probe, mode, existing, content, &scanned);
                        });
                        EXPECT_EQ(indexedMessage, scannedMessage);
                        // Compares the whole info, so lists in a different order count as a
                        // difference.
                        EXPECT_EQ(indexed, scanned);
                    }
                }
            }
        }
    };

    for (const bool immediate : {true, false}) {
        SCOPED_TRACE(immediate ? "immediate" : "after a delimiter");
        install({makeGroup(0, first), makeGroup(0, second)}, {{"ExpandImmediately", immediate}});
        barrier([] { store()->updatePropertiesWithSettings(); });
        compareAll(first + second);
    }

    // In step without being told: a rename, an added and a deleted snippet, a group added and one removed.
    install({makeGroup(0, first), makeGroup(0, second)}, {{"ExpandImmediately", true}});
    barrier([] { store()->updatePropertiesWithSettings(); });
    compareAll(first + second);
    // Taken after a full round, when the index is up to date, so that the second round can show it
    // is reused.
    const int rebuilds = store()->abbreviationConflictIndex().rebuildCount();
    compareAll(first + second);
    EXPECT_EQ(store()->abbreviationConflictIndex().rebuildCount(), rebuilds); // unchanged library: no rebuild
    barrier([&] {
        store()->beginSettingsTransaction();
        // Turns ";s" into ";SIGN". The snippet stays the same object in the same group, so the
        // index has to notice the changed text by itself.
        first.at(3)->setSnippetAbbreviation(";SIGN");
        const auto added = makeSnippet(";sign", 1, "new");
        added->setGroup(second.at(0)->group());
        second.at(0)->group()->addSnippet(added);
        // The cache of all snippets has to be told about each addition and removal, while the
        // conflict index is told nothing.
        store()->addToAllSnippets(added);
        second.at(0)->group()->deleteSnippet(second.at(1));
        store()->removeFromAllSnippets(second.at(1)->UIDString());
        store()->completeTransactionNoSave();
    });
    compareAll(first + second);
    std::optional<QVariantMap> info;
    // Two checks that both missed the rename would still agree, so the indexed one is also asked
    // directly whether it finds the renamed snippet.
    store()->read([&] { store()->createQSSnippetErrorForAbbreviation(";SIGN", 0, nullptr, std::nullopt, &info); });
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->value("conflicts").toStringList().contains(first.at(3)->UIDString()));
    const auto third = makeGroup(0, {makeSnippet(";sig", 0, "hi")});
    barrier([&] {
        store()->beginSettingsTransaction();
        // A group list put together from the present one plus a further group, which brings
        // another ";sig" with the text "hi".
        store()->setSnippetGroups(store()->snippetGroups() + VLQSSnippetsController::GroupList {third});
        store()->completeTransactionNoSave();
    });
    compareAll(first + second);
}

} // namespace

// A library large enough to be let go side by side: the replaced groups are freed, a group kept in the new list
// and a group still held elsewhere survive, and look-ups answer from the new list only.
TEST_F(VLQSSnippetsControllerTest, ReplacingALargeLibraryFreesTheOldGroups)
{
    // Four of the five groups are left out of the new list below. Together they hold 4 * (k / 4 +
    // 1) snippets, which exceeds the threshold k for every k: with k = 10 that is 4 * 3 = 12.
    const qsizetype perGroup = VLQSSnippetsController::kParallelReleaseSnippets / 4 + 1;
    QList<GroupPtr> old;
    for (int g = 0; g < 5; ++g) {
        QList<SnippetPtr> snippets;
        // Names such as "g1s7" are unique in the library and show at the end which groups still
        // answer.
        for (qsizetype i = 0; i < perGroup; ++i)
            snippets.append(makeSnippet(QStringLiteral("g%1s%2").arg(g).arg(i)));
        old.append(makeGroup(2, snippets));
    }
    install(old);
    const GroupPtr kept = old.at(1);
    const GroupPtr heldElsewhere = old.at(2);
    // Weak pointers watch the groups without keeping them alive. The two groups above are held by
    // strong ones on purpose.
    std::vector<std::weak_ptr<VLQSSnippetGroup>> freed {old.at(0), old.at(3), old.at(4)};
    const std::weak_ptr<VLQSSnippet> freedSnippet = old.at(0)->snippets().first();
    // The test's own list has to go as well, or the replaced groups would survive whatever the
    // store does.
    old.clear();

    const GroupPtr added = makeGroup(2, {makeSnippet(QStringLiteral("new"))});
    install({added, kept});

    // Asked right after installing and without a wait, so the old groups have to be gone by the
    // time the new list is in place.
    for (const auto &group : freed)
        EXPECT_TRUE(group.expired());
    // The snippet goes with its group, so the link back from snippet to group does not keep the
    // pair alive.
    EXPECT_TRUE(freedSnippet.expired());
    EXPECT_EQ(heldElsewhere->snippets().size(), perGroup);
    EXPECT_EQ(lookUp(QStringLiteral("new"), true).size(), 1);
    EXPECT_EQ(lookUp(QStringLiteral("g1s7"), true).size(), 1);
    EXPECT_TRUE(lookUp(QStringLiteral("g0s7"), true).isEmpty());
    // This group still exists through heldElsewhere, but being alive is not enough: only groups in
    // the installed list answer.
    EXPECT_TRUE(lookUp(QStringLiteral("g2s7"), true).isEmpty());
}
