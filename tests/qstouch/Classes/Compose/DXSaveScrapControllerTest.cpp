// The notes store: the newest change first, the selection kept in range whatever was stored, formatted notes kept
// as keyed archives, and the notes of earlier editions taken over once and durably.

#include "qstouch/Classes/Compose/DXSaveScrapController.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedStringArchive.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/ReferenceDate.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/FixedLocaleTest.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Notes are seeded and checked through this one object, so a value set here is what the next
// loaded store reads, with no trip to disk in between.
platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Asks for the shared store on each call, so no test holds a reference across resetForTesting.
DXSaveScrapController &store()
{
    return DXSaveScrapController::sharedSaveScrapController();
}

// What another process finds on disk: each stored record's keys and text, and the stored selection.
struct OnDisk
{
    QStringList texts;
    QStringList keys;
    // -1 means that the file has no selection key, which keeps a missing selection apart from a
    // stored 0.
    qint64 selection = -1;
};

// Reads the defaults file in a Python process, so the result shows the file and not this process's
// memory. With synchronize false nothing is flushed first, and only what the store has already
// written can appear.
OnDisk readWithPlistlib(bool synchronize = true)
{
    if (synchronize)
        defaults().synchronize();
    // A record without a string key is listed as <formatted>, and its keys are sorted and
    // comma-joined so that dictionary order cannot matter. If the script prints no valid JSON,
    // both lists come back empty and the selection is -1.
    const auto result = qstest::runPython(QStringLiteral(R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
scraps = d.get('savedScrapList', [])
print(json.dumps({'texts': [s.get('string', '<formatted>') for s in scraps],
                  'keys': [','.join(sorted(s.keys())) for s in scraps],
                  'selection': d.get('savedEditSelection', -1)}))
)"),
        {}, {defaults().filePath()});
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    OnDisk disk;
    for (const QJsonValue &text : object.value(QStringLiteral("texts")).toArray())
        disk.texts << text.toString();
    for (const QJsonValue &keys : object.value(QStringLiteral("keys")).toArray())
        disk.keys << keys.toString();
    disk.selection = object.value(QStringLiteral("selection")).toInteger(-1);
    return disk;
}

// datestore is in seconds on the ReferenceDate scale, which the interval check in
// LoadsTheNotesOfEarlierEditions relies on.
QVariantMap plainRecord(const QString &text, double datestore)
{
    return {{QStringLiteral("string"), text}, {QStringLiteral("datestore"), datestore}};
}

// Stores notes "n0".."n<count-1>" (newest first) as an earlier run left them, and forgets the loaded store.
void storeNotes(int count, qint64 selection)
{
    QVariantList list;
    // Dates fall by one second a note (n0 is 1000, n1 is 999), so list order and dates agree.
    for (int i = 0; i < count; ++i)
        list << plainRecord(QStringLiteral("n%1").arg(i), 1000.0 - i);
    defaults().setObject(list, QStringLiteral("savedScrapList"));
    defaults().setInteger(selection, QStringLiteral("savedEditSelection"));
    // The reset comes last, so the next store() call loads the values just set instead of keeping
    // an earlier list.
    DXSaveScrapController::resetForTesting();
}

QStringList texts()
{
    QStringList result;
    for (qint64 i = 0; i < store().count(); ++i)
        result << store().scrapAtIndex(i).value_or(QStringLiteral("<none>"));
    return result;
}

// The font attribute is what sets this apart from plain text with the same characters; the store
// has to count that difference as a change.
platform::AttributedString boldText(const QString &text)
{
    platform::Font font {QStringLiteral("Helvetica-Bold"), QStringLiteral("Helvetica"), 17, true, false};
    return platform::AttributedString(text, {{platform::AttributeName::Font, QVariant::fromValue(font)}});
}

// Keeps the logged events in order. It takes effect only once installed with
// VLQSApplicationServices::setShared, which the test must undo at its end.
class Recorder : public VLQSApplicationServices
{
public:
    QList<std::pair<QString, QVariantMap>> actions;
    void logActionWithParameters(const QString &name, const QVariantMap &params) override
    {
        actions.append({name, params});
    }
};

TEST(DXSaveScrapControllerTest, AChangedNoteMovesToTheTopAndIsStored)
{
    // Selection 3 is n3. The edit replaces its text and moves it to index 0, so n0 to n2 shift
    // down by one, n4 stays put and the count remains 5.
    storeNotes(5, 3);
    EXPECT_TRUE(store().setCurrentScrap(QStringLiteral("edited")));
    EXPECT_EQ(texts(), (QStringList {"edited", "n0", "n1", "n2", "n4"}));
    EXPECT_EQ(store().selection(), 0);
    // n3 was stored with date 997, so a value above 1000 shows that the edit gave it a new date.
    EXPECT_GT(store().currentScrapTimestamp(), 1000.0);
    const OnDisk disk = readWithPlistlib();
    EXPECT_EQ(disk.texts, texts());
    EXPECT_EQ(disk.selection, 0);

    // The same text again changes nothing and writes nothing.
    const double stamp = store().currentScrapTimestamp();
    // The clock moves on a minute so that a date written again would differ from stamp; without
    // this, an unwanted update could go unnoticed.
    platform::Clock::setNowForTesting(platform::Clock::now().addSecs(60));
    EXPECT_FALSE(store().setCurrentScrap(QStringLiteral("edited")));
    EXPECT_EQ(store().currentScrapTimestamp(), stamp);

    // A formatted note: always a change from plain; then plain text of it turns it plain again.
    EXPECT_TRUE(store().setCurrentFormattedScrap(boldText(QStringLiteral("edited"))));
    EXPECT_TRUE(store().isFormattedScrapAtIndex(0));
    EXPECT_FALSE(store().setCurrentFormattedScrap(boldText(QStringLiteral("edited"))));
    // A formatted record holds formatstore in place of string, not both.
    EXPECT_EQ(readWithPlistlib().keys.value(0), QStringLiteral("datestore,formatstore"));
    // The characters are equal, but losing the formatting counts as a change, so this answers
    // true.
    EXPECT_TRUE(store().setCurrentScrap(QStringLiteral("edited")));
    EXPECT_FALSE(store().isFormattedScrapAtIndex(0));
    EXPECT_EQ(store().count(), 5);
    // Gives the clock back, so the shifted time does not reach later tests.
    platform::Clock::setNowForTesting(QDateTime());
}

TEST(DXSaveScrapControllerTest, AFormattedNoteRoundTripsThroughItsArchive)
{
    storeNotes(1, 0);
    platform::AttributedString text = boldText(QStringLiteral("Bold "));
    text.append(platform::AttributedString(QStringLiteral("plain")));
    ASSERT_TRUE(store().setCurrentFormattedScrap(text));
    // Called for its side effect: if asking for the date left a cached form in the record, the key
    // check below would find it.
    store().scrapDateAtIndex(0);

    // A new process reads the archive; shown and dated, it is stored with no cached form.
    DXSaveScrapController::resetForTesting();
    EXPECT_EQ(store().formattedScrapAtIndex(0), text);
    EXPECT_EQ(store().scrapAtIndex(0), QStringLiteral("Bold plain"));
    // Starts false, so the true expected below can only come from the call.
    bool formatted = false;
    EXPECT_EQ(store().currentFormattedScrap({}, &formatted), text);
    EXPECT_TRUE(formatted);
    store().scrapDateAtIndex(0);
    // Adding makes the store write its list again and puts an empty note on top, so the formatted
    // note is now at index 1.
    store().addScrap();
    const OnDisk disk = readWithPlistlib();
    EXPECT_EQ(disk.keys, (QStringList {"datestore,string", "datestore,formatstore"}));

    // The store writes the platform's archive form.
    const QVariantList list = defaults().arrayForKey(QStringLiteral("savedScrapList"));
    // Decodes the stored bytes without going through the store, so a private format that only the
    // store could read back would fail here.
    const auto decoded = platform::AttributedStringArchive::attributedStringWithData(
        list.value(1).toMap().value(QStringLiteral("formatstore")).toByteArray());
    EXPECT_EQ(decoded, text);

    // An archive that does not decode answers none and stays as it was.
    QVariantList broken {QVariantMap {{QStringLiteral("formatstore"), QByteArray("not an archive")}}};
    defaults().setObject(broken, QStringLiteral("savedScrapList"));
    DXSaveScrapController::resetForTesting();
    EXPECT_EQ(store().scrapAtIndex(0), std::nullopt);
    EXPECT_EQ(store().currentFormattedScrap({}, &formatted), std::nullopt);
    // Forces a write of the list that holds the undecodable note. It moves to index 1 and still
    // has its single key, with no date or text added.
    store().addScrap();
    EXPECT_EQ(readWithPlistlib().keys.value(1), QStringLiteral("formatstore"));
}

TEST(DXSaveScrapControllerTest, AddingAndRemovingKeepTheSelectionOnItsNote)
{
    struct Case
    {
        const char *name;
        int notes;
        qint64 selection;
        qint64 removed; // -1: add a note instead
        QStringList after;
        qint64 selectionAfter;
    };
    // Removing index 2 of five while n4 is selected moves the selection from 4 to 3, still n4.
    // Removing the selected note selects the one before it, or index 0 if it was the first. Adding
    // leaves the index alone: 2 pointed to n2 and points to n1 afterwards. An index equal to the
    // count removes nothing.
    const Case cases[] = {
        {"add keeps the index", 3, 2, -1, {"", "n0", "n1", "n2"}, 2},
        {"remove the only note", 1, 0, 0, {}, 0},
        {"remove the selected first note", 3, 0, 0, {"n1", "n2"}, 0},
        {"remove before the selection", 5, 4, 2, {"n0", "n1", "n3", "n4"}, 3},
        {"remove the selected note", 3, 1, 1, {"n0", "n2"}, 0},
        {"remove after the selection", 3, 0, 2, {"n0", "n1"}, 0},
        {"remove the last, selected", 3, 2, 2, {"n0", "n1"}, 1},
        {"remove out of range", 2, 1, 2, {"n0", "n1"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case seeds and reloads the store, so no case depends on the one before.
        storeNotes(c.notes, c.selection);
        if (c.removed < 0)
            store().addScrap();
        else
            store().removeScrapAtIndex(c.removed);
        EXPECT_EQ(texts(), c.after);
        EXPECT_EQ(store().selection(), c.selectionAfter);
        EXPECT_EQ(readWithPlistlib().texts, c.after);
    }
}

TEST(DXSaveScrapControllerTest, ASelectionOutsideTheListLosesNoNote)
{
    // Stored out of range, negative, or set out of range by a caller: every change lands on a note that is there.
    for (const qint64 stored : {qint64(7), qint64(2), qint64(-3)}) {
        SCOPED_TRACE(stored);
        // Two notes allow only 0 and 1. Loading turns 7, 2 (just past the end) and -3 all into 0,
        // so the edit below replaces n0 and adds nothing.
        storeNotes(2, stored);
        EXPECT_EQ(store().selection(), 0);
        EXPECT_EQ(store().currentScrap(), QStringLiteral("n0"));
        EXPECT_TRUE(store().setCurrentScrap(QStringLiteral("typed")));
        EXPECT_EQ(texts(), (QStringList {"typed", "n1"}));
    }
    for (const qint64 set : {qint64(3), qint64(7)}) {
        SCOPED_TRACE(set);
        storeNotes(3, 0);
        // Unlike loading, the setter leaves the bad index in effect: the current note reads as
        // none and its timestamp as 0 until a change is made.
        store().setSelection(set);
        EXPECT_EQ(store().currentScrap(), std::nullopt);
        EXPECT_EQ(store().currentScrapTimestamp(), 0);
        EXPECT_FALSE(store().isFormattedScrapAtIndex(set));
        EXPECT_TRUE(store().setCurrentFormattedScrap(boldText(QStringLiteral("typed"))));
        // Still three notes: the edit replaced an existing one instead of appending.
        EXPECT_EQ(store().count(), 3);
        // Set again so that the removal also starts from an index outside the list.
        store().setSelection(set);
        store().removeScrapAtIndex(2);
        EXPECT_EQ(store().count(), 2);
        // Only the range is checked here, not which of the two remaining notes is selected.
        EXPECT_LT(store().selection(), store().count());
        EXPECT_TRUE(store().currentScrap().has_value());
    }
}

TEST(DXSaveScrapControllerTest, LoadsTheNotesOfEarlierEditions)
{
    const auto recorder = std::make_shared<Recorder>();
    VLQSApplicationServices::setShared(recorder);
    // The group's defaults are a separate set from defaults(), so the two lists can be present or
    // absent independently.
    platform::UserDefaults group(kVLQSDefaultAppGroupID);
    const QVariantList three {plainRecord("g0", 30), plainRecord("g1", 20), plainRecord("g2", 10)};

    // Nothing stored anywhere: empty, no event.
    EXPECT_EQ(store().count(), 0);
    EXPECT_EQ(store().selection(), 0);
    EXPECT_TRUE(recorder->actions.isEmpty());

    // One stored note: no event; two: one.
    storeNotes(1, 0);
    // This is the first use after the reset, so the list is loaded here, and any event would be
    // logged here.
    EXPECT_EQ(store().count(), 1);
    EXPECT_TRUE(recorder->actions.isEmpty());
    storeNotes(2, 0);
    EXPECT_EQ(store().count(), 2);
    ASSERT_EQ(recorder->actions.size(), 1);
    EXPECT_EQ(recorder->actions[0].first, QStringLiteral("NotesAccessed"));
    // The count is passed as a string, not a number.
    EXPECT_EQ(recorder->actions[0].second.value(QStringLiteral("count")), QStringLiteral("2"));
    const double interval = recorder->actions[0].second.value(QStringLiteral("intervalSinceEdit")).toDouble();
    // The newest note is dated 1000, so the interval is the present time minus 1000. The 60
    // seconds of tolerance cover the time the test takes to run.
    EXPECT_NEAR(interval, platform::ReferenceDate::secondsSince(platform::Clock::now()) - 1000.0, 60.0);

    // Our own list wins over the group's, which is then not marked as taken over.
    group.setObject(three, QStringLiteral("transferScrapList"));
    DXSaveScrapController::resetForTesting();
    EXPECT_EQ(texts(), (QStringList {"n0", "n1"}));
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("transferredNotesFromQS2")));

    // Without one the group's notes are taken over, and on disk at once: a process ended before any edit
    // finds them at its next start.
    defaults().removeObjectForKey(QStringLiteral("savedScrapList"));
    DXSaveScrapController::resetForTesting();
    EXPECT_EQ(texts(), (QStringList {"g0", "g1", "g2"}));
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("transferredNotesFromQS2")));
    // Passing false matters: a synchronize here would write the file itself and hide a store that
    // had not done so.
    EXPECT_EQ(readWithPlistlib(false).texts, (QStringList {"g0", "g1", "g2"}));
    // The takeover reads the group's list and leaves it in place.
    EXPECT_EQ(group.arrayForKey(QStringLiteral("transferScrapList")), three);
    DXSaveScrapController::resetForTesting();
    EXPECT_EQ(texts(), (QStringList {"g0", "g1", "g2"}));

    // Once taken over, the group's list is never read again.
    defaults().removeObjectForKey(QStringLiteral("savedScrapList"));
    DXSaveScrapController::resetForTesting();
    // The own list is gone but the flag is still set, so the store starts empty although the group
    // still holds three notes.
    EXPECT_EQ(store().count(), 0);
    VLQSApplicationServices::setShared(nullptr);
}

TEST(DXSaveScrapControllerTest, ConvertsTheLegacyLists)
{
    const QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    // Notes without a date get the time of loading, so the clock is fixed to make that value
    // known.
    platform::Clock::setNowForTesting(now);
    defaults().setObject(QVariantList {"a", "b", "c"}, QStringLiteral("savedEditList"));
    // Two dates for three texts: a gets 100, b gets 50, and c has none left and takes the loading
    // time.
    defaults().setObject(QVariantList {100.0, 50.0}, QStringLiteral("savedEditDates"));
    EXPECT_EQ(texts(), (QStringList {"a", "b", "c"}));
    // Dated from the list, the rest at loading; the stored timestamp comes only with the next start.
    EXPECT_EQ(store().currentScrapTimestamp(), 0);
    EXPECT_EQ(store().scrapDateAtIndex(2), DXSaveScrapController::stringFromDate(now));

    // Selects c. Editing it moves it to the top, giving c!, a, b, which is why the dates 100 and
    // 50 are expected at indexes 1 and 2.
    store().setSelection(2);
    EXPECT_TRUE(store().setCurrentScrap(QStringLiteral("c!")));
    // Once the notes are saved in the new form both old keys are gone, so a later start cannot
    // convert them a second time.
    EXPECT_FALSE(defaults().objectForKey(QStringLiteral("savedEditList")).isValid());
    EXPECT_FALSE(defaults().objectForKey(QStringLiteral("savedEditDates")).isValid());
    const QVariantList stored = defaults().arrayForKey(QStringLiteral("savedScrapList"));
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1].toMap().value(QStringLiteral("datestore")).toDouble(), 100.0);
    EXPECT_EQ(stored[2].toMap().value(QStringLiteral("datestore")).toDouble(), 50.0);
    EXPECT_EQ(readWithPlistlib().keys, (QStringList {"datestore,string", "datestore,string", "datestore,string"}));
    platform::Clock::setNowForTesting(QDateTime());
}

TEST(DXSaveScrapControllerTest, ANoteReachesTheDiskWhenTheApplicationGoesAway)
{
    storeNotes(2, 0);
    // Called only for its synchronize: the file now holds n0 and n1, so whatever differs later
    // comes from the edits.
    readWithPlistlib();
    // Many quick changes cost one write a moment later; going to the background writes at once.
    for (const QString &text : {QStringLiteral("t"), QStringLiteral("ty"), QStringLiteral("typed")})
        store().setCurrentScrap(text);
    // The defaults in memory already hold the last text, whether or not the file has caught up.
    EXPECT_EQ(defaults().arrayForKey(QStringLiteral("savedScrapList")).value(0).toMap().value("string"), "typed");
    platform::NotificationCenter::defaultCenter().postNotification(
        platform::ApplicationStateNotifications::WillResignActive);
    QCoreApplication::processEvents();
    // The result is dropped because the check below reads the file once more and reports its real
    // content if the wait ran out.
    qstest::waitUntil([] { return readWithPlistlib(false).texts.value(0) == QStringLiteral("typed"); });
    EXPECT_EQ(readWithPlistlib(false).texts, (QStringList {"typed", "n1"}));

    // Without either, the file follows shortly on its own.
    store().setCurrentScrap(QStringLiteral("later"));
    // No notification and no synchronize here, so only the store's own delayed write can bring the
    // text to disk.
    EXPECT_TRUE(qstest::waitUntil([] { return readWithPlistlib(false).texts.value(0) == QStringLiteral("later"); }));
}

// The fixed locale keeps the English words that these checks compare with.
class DXSaveScrapControllerDatesTest : public qstest::FixedLocaleTest
{ };

TEST_F(DXSaveScrapControllerDatesTest, DatesReadRelativeToToday)
{
    // Today and Yesterday depend on the current day, so the real time is taken once and both dates
    // are derived from it.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString today = DXSaveScrapController::stringFromDate(now);
    EXPECT_TRUE(today.startsWith(QStringLiteral("Today"))) << today.toStdString();
    EXPECT_TRUE(DXSaveScrapController::stringFromDate(now.addDays(-1)).startsWith(QStringLiteral("Yesterday")));
    EXPECT_FALSE(DXSaveScrapController::stringFromDate(QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC))
                     .startsWith(QStringLiteral("Today")));
}

} // namespace
