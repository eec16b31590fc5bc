/*
 * Checks user defaults kept as one property list file per domain: typed reads, which writes touch
 * the file, refusal of values that a property list cannot hold, registered defaults and whole-file
 * replacement. Tests that need a second process start this program again through runChild, which
 * selects the helper test and hands it a mode and the home folder in environment variables. The
 * keys and values the parent stores must stay in step with what the helper's "read" branch
 * expects. Python's plistlib serves as a reader and writer of the same files that shares no code
 * with the class.
 */
#include "Platform/Foundation/System/UserDefaults.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "tests/TestSupport.h"
#include "tests/support/TestCase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using platform::UserDefaults;

namespace {

const QString kSuite = QStringLiteral("group.com.veltoworks.qstouch");
const QString kLoggingDomain = QStringLiteral("com.veltoworks.quillspinner");
// These two variables carry the orders from parent to child. The mode is unset in an ordinary run,
// which is how the helper test knows to skip.
const char *const kChildMode = "QS_DEFAULTS_CHILD";
const char *const kChildHome = "QS_DEFAULTS_CHILD_HOME";

// Used by the storing test and by the child, which is the same program. QDateTime compares
// instants, so the date may come back in another time zone and still be equal.
const QDateTime kDate(QDate(2016, 3, 1), QTime(12, 30, 15), QTimeZone::utc());

// Runs this test program again, as a second process on the same home folder,
// with only the helper test below; it does what `mode` names.
qstest::ProcessResult runChild(const QString &mode)
{
    // Names the program that is running now, so the child has the same constants and expectations
    // compiled in.
    qstest::ProcessResult result = qstest::runProgram(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=UserDefaultsChildProcess.Run")}, {},
        {QString::fromLatin1(kChildMode) + QLatin1Char('=') + mode,
            QString::fromLatin1(kChildHome) + QLatin1Char('=') + platform::HomeDirectory::path()});
    // A filter that matches nothing also exits with 0.
    if (!result.out.contains("[  PASSED  ] 1 test."))
        result.exitCode = -1;
    // A child that skipped its test gets -1 too, since gtest then reports 0 passed tests.
    return result;
}

// Works out the path at each call, so it follows the home in use at that time.
QString preferencesFolder()
{
    return platform::HomeDirectory::filePath(QStringLiteral("Library/Preferences"));
}

} // namespace

// The child's half of the tests that call runChild. It takes its mode from the environment and
// either checks what the parent stored or writes a value for the parent to find.
TEST(UserDefaultsChildProcess, Run)
{
    const QString mode = qEnvironmentVariable(kChildMode);
    if (mode.isEmpty())
        GTEST_SKIP() << "started by the other tests as a second process";
    // Comes before the first UserDefaults below, so that the preferences are looked up in the
    // parent's home and both processes work on the same files.
    qputenv("QUILLSPINNER_HOME", qgetenv(kChildHome));

    if (mode == QLatin1String("read")) {
        UserDefaults &standard = UserDefaults::standardUserDefaults();
        EXPECT_EQ(standard.stringForKey(QStringLiteral("startLocation")), QStringLiteral("groups/é"));
        EXPECT_TRUE(standard.boolForKey(QStringLiteral("BonjourSendEnabled")));
        EXPECT_EQ(standard.integerForKey(QStringLiteral("SyncMethod")), 3);
        EXPECT_EQ(standard.doubleForKey(QStringLiteral("Ratio")), 0.25);
        // The length is given because the data starts with a zero byte; taken as a C string it
        // would be empty.
        EXPECT_EQ(standard.dataForKey(QStringLiteral("Blob")), QByteArray("\x00\x01\xff", 3));
        EXPECT_EQ(standard.dateForKey(QStringLiteral("LastDropboxSync")), kDate);
        EXPECT_EQ(standard.arrayForKey(QStringLiteral("OutstandingUserNotifications")),
            QVariantList({QStringLiteral("a"), qint64(2)}));
        EXPECT_EQ(standard.dictionaryForKey(QStringLiteral("Nested")).value(QStringLiteral("k")).toString(),
            QStringLiteral("v"));
        // The domains do not leak into each other: the suite's key is absent from the standard
        // domain, and below the standard domain's key is absent from the suite.
        EXPECT_FALSE(standard.objectForKey(QStringLiteral("CapitalKeyCaps")).isValid());
        UserDefaults suite(kSuite);
        EXPECT_TRUE(suite.boolForKey(QStringLiteral("CapitalKeyCaps")));
        EXPECT_FALSE(suite.objectForKey(QStringLiteral("SyncMethod")).isValid());
        EXPECT_EQ(UserDefaults(kLoggingDomain).objectForKey(QStringLiteral("VLQSLogChatty")), QVariant(true));
    } else if (mode == QLatin1String("write")) {
        // The handle is a temporary and nothing here calls synchronize(), so the setter or the end
        // of the process has to bring the value to the file.
        UserDefaults(kSuite).setInteger(42, QStringLiteral("FromChild"));
    } else {
        // Keeps a misspelt mode from passing as a test that checks nothing.
        FAIL() << "unknown mode " << mode.toStdString();
    }
}

// Stores values of many kinds in three domains and lets a second process check them. The child
// shares no memory with this one, so it can find only what reached the files.
TEST(UserDefaultsTest, ValuesSurviveARestartOfTheProcess)
{
    UserDefaults &standard = UserDefaults::standardUserDefaults();
    standard.setObject(QStringLiteral("groups/é"), QStringLiteral("startLocation"));
    standard.setBool(true, QStringLiteral("BonjourSendEnabled"));
    standard.setInteger(3, QStringLiteral("SyncMethod"));
    standard.setDouble(0.25, QStringLiteral("Ratio"));
    standard.setObject(QByteArray("\x00\x01\xff", 3), QStringLiteral("Blob"));
    // The same instant written in another zone: 12:30:15 UTC becomes 13:30:15 at an offset of 3600
    // seconds, and the child compares it with the UTC constant.
    standard.setObject(kDate.toTimeZone(QTimeZone(3600)), QStringLiteral("LastDropboxSync"));
    standard.setObject(QVariantList {QStringLiteral("a"), 2}, QStringLiteral("OutstandingUserNotifications"));
    standard.setObject(QVariantMap {{QStringLiteral("k"), QStringLiteral("v")}}, QStringLiteral("Nested"));
    UserDefaults(kSuite).setBool(true, QStringLiteral("CapitalKeyCaps"));
    UserDefaults(kLoggingDomain).setBool(true, QStringLiteral("VLQSLogChatty"));

    // No synchronize() comes before this, so the setters alone must have written the files by now.
    const auto child = runChild(QStringLiteral("read"));
    EXPECT_TRUE(child.ok()) << child.out.toStdString() << child.err.toStdString();
}

// One handle lives through writes made by two other programs. It must take in their keys without
// losing its own, whether it is asked to synchronize or simply writes again.
TEST(UserDefaultsTest, AnotherProcessesWriteIsSeenAfterSynchronizeAndKeptByLaterWrites)
{
    UserDefaults suite(kSuite);
    suite.setInteger(1, QStringLiteral("Mine"));
    // Shows that the key is absent before the child runs, so the 42 read later is the child's.
    EXPECT_FALSE(suite.objectForKey(QStringLiteral("FromChild")).isValid());

    const auto child = runChild(QStringLiteral("write"));
    ASSERT_TRUE(child.ok()) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(suite.synchronize());
    EXPECT_EQ(suite.integerForKey(QStringLiteral("FromChild")), 42);
    // Synchronizing merges: reading the child's value in does not drop the one set through this
    // handle.
    EXPECT_EQ(suite.integerForKey(QStringLiteral("Mine")), 1);

    // A program we did not write changes the file; our next write keeps its key.
    const auto python = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                                         "p = sys.argv[1]\n"
                                                         "d = plistlib.load(open(p, 'rb'))\n"
                                                         "d['FromPython'] = 'hi'\n"
                                                         "plistlib.dump(d, open(p, 'wb'))\n"),
        {}, {suite.filePath()});
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // There is no synchronize() after Python's change. The setter itself has to take in the new
    // file contents, or replacing the file would lose FromPython.
    suite.setInteger(2, QStringLiteral("AfterBoth"));
    EXPECT_EQ(suite.stringForKey(QStringLiteral("FromPython")), QStringLiteral("hi"));

    // Looks at the file instead of asking the handle, whose memory could hold keys that were never
    // written. A missing key would print as None and fail the comparison.
    const auto check = qstest::runPython(
        QStringLiteral("import plistlib, sys\n"
                       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                       "print([(k, d.get(k)) for k in ('AfterBoth', 'FromChild', 'FromPython', 'Mine')])\n"),
        {}, {suite.filePath()});
    ASSERT_TRUE(check.ok()) << check.err.toStdString();
    EXPECT_EQ(
        check.out.trimmed(), QByteArray("[('AfterBoth', 2), ('FromChild', 42), ('FromPython', 'hi'), ('Mine', 1)]"));
}

// The file's inode: every write replaces the file, so a new inode means a write.
ino_t inodeOf(const QString &path)
{
    struct stat info;
    // 0 stands for a file that could not be examined. The test rules it out first, since two
    // failures would otherwise look like an unchanged file.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

TEST(UserDefaultsTest, AnUnchangedValueIsNotWrittenUnlessAnotherProcessChangedTheFile)
{
    UserDefaults defaults(QStringLiteral("com.example.unchanged"));
    defaults.setObject(QStringLiteral("GroupView"), QStringLiteral("startLocation"));
    defaults.setInteger(1, QStringLiteral("Count"));
    const ino_t written = inodeOf(defaults.filePath());
    ASSERT_NE(written, ino_t(0));

    defaults.setObject(QStringLiteral("GroupView"), QStringLiteral("startLocation"));
    // Removing a key that is not there changes nothing either, so it must not replace the file.
    defaults.removeObjectForKey(QStringLiteral("Absent"));
    EXPECT_EQ(inodeOf(defaults.filePath()), written);
    // The same number as another type is a change.
    defaults.setDouble(1.0, QStringLiteral("Count"));
    EXPECT_NE(inodeOf(defaults.filePath()), written);

    // Another program changes the key: setting our value again writes it back.
    const auto python = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                                         "p = sys.argv[1]\n"
                                                         "d = plistlib.load(open(p, 'rb'))\n"
                                                         "d['startLocation'] = 'ComposeView'\n"
                                                         "plistlib.dump(d, open(p, 'wb'))\n"),
        {}, {defaults.filePath()});
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // The handle itself last stored GroupView. Compared with its own memory alone, this call would
    // look like no change and Python's ComposeView would stay in the file.
    defaults.setObject(QStringLiteral("GroupView"), QStringLiteral("startLocation"));
    // The file is read directly because the handle could answer GroupView even if nothing had been
    // written.
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(platform::PropertyList::read(file.readAll()).toMap().value(QStringLiteral("startLocation")),
        QVariant(QStringLiteral("GroupView")));
}

// Stores a different text under the same key in each of three domains, mostly through temporary
// handles, and reads them back through new ones. A mix-up between domains would show as the wrong
// text.
TEST(UserDefaultsTest, DomainsAreSeparateFilesAndHandlesOnOneDomainShareValues)
{
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("standard"), QStringLiteral("Where"));
    UserDefaults(kSuite).setObject(QStringLiteral("suite"), QStringLiteral("Where"));
    UserDefaults(kLoggingDomain).setObject(QStringLiteral("logging"), QStringLiteral("Where"));

    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("Where")), QStringLiteral("standard"));
    // A null domain name reaches the same values as standardUserDefaults().
    EXPECT_EQ(UserDefaults(QString()).stringForKey(QStringLiteral("Where")), QStringLiteral("standard"));
    EXPECT_EQ(UserDefaults(kSuite).stringForKey(QStringLiteral("Where")), QStringLiteral("suite"));
    EXPECT_EQ(UserDefaults(kLoggingDomain).stringForKey(QStringLiteral("Where")), QStringLiteral("logging"));

    // Asks only that the three expected files are among those in the folder; others may be there
    // as well.
    const QStringList files = QDir(preferencesFolder()).entryList(QDir::Files, QDir::Name);
    for (const QString &expected : {QStringLiteral("com.veltoworks.qstouch.plist"), kSuite + QStringLiteral(".plist"),
             kLoggingDomain + QStringLiteral(".plist")})
        EXPECT_TRUE(files.contains(expected)) << expected.toStdString();
}

// Each row stores one value and reads it as four types. The table states the conversion rules: a
// string gives the number it starts with, a fraction is cut towards zero, and data and arrays
// answer false, 0 and a null string.
TEST(UserDefaultsTest, TypedReadsConvertLikeThePlatform)
{
    struct Case
    {
        // An invalid value removes the key, so the first row tests reads of an absent key.
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString;
    };
    // Reading as a bool and as a number are separate rules: "YES" is true but gives 0. In "
    // -3.5kg" the leading space is skipped and the trailing letters are ignored, which gives -3.5
    // as a double and -3 as an integer.
    const Case cases[] = {
        {QVariant(), false, 0, 0.0, QString()},
        {true, true, 1, 1.0, QStringLiteral("1")},
        {false, false, 0, 0.0, QStringLiteral("0")},
        {qint64(0), false, 0, 0.0, QStringLiteral("0")},
        {qint64(-7), true, -7, -7.0, QStringLiteral("-7")},
        {2.75, true, 2, 2.75, QStringLiteral("2.75")},
        {QStringLiteral("YES"), true, 0, 0.0, QStringLiteral("YES")},
        {QStringLiteral("true"), true, 0, 0.0, QStringLiteral("true")},
        {QStringLiteral("NO"), false, 0, 0.0, QStringLiteral("NO")},
        {QStringLiteral("1"), true, 1, 1.0, QStringLiteral("1")},
        {QStringLiteral("0"), false, 0, 0.0, QStringLiteral("0")},
        {QStringLiteral(" -3.5kg"), true, -3, -3.5, QStringLiteral(" -3.5kg")},
        // Beyond 64 bits an integer read gives the nearest limit.
        {QStringLiteral("99999999999999999999"), true, std::numeric_limits<qint64>::max(), 1e20,
            QStringLiteral("99999999999999999999")},
        {QByteArray("1"), false, 0, 0.0, QString()},
        {QVariantList {true}, false, 0, 0.0, QString()},
    };
    UserDefaults defaults(QStringLiteral("com.example.conversions"));
    const QString key = QStringLiteral("Value");
    for (const Case &c : cases) {
        defaults.setObject(c.stored, key);
        // The type is part of the label because rows can share their text: the integer 0 and the
        // string "0" differ only there.
        const std::string label
            = c.stored.toString().toStdString() + " (" + (c.stored.isValid() ? c.stored.typeName() : "absent") + ")";
        EXPECT_EQ(defaults.boolForKey(key), c.asBool) << label;
        EXPECT_EQ(defaults.integerForKey(key), c.asInteger) << label;
        EXPECT_EQ(defaults.doubleForKey(key), c.asDouble) << label;
        EXPECT_EQ(defaults.stringForKey(key), c.asString) << label;
        // QString's == treats null and empty as equal, so a read that gives an empty string where
        // a null one is due needs this separate check.
        EXPECT_EQ(defaults.stringForKey(key).isNull(), c.asString.isNull()) << label;
    }

    // The container reads answer only their own type.
    defaults.setObject(QStringLiteral("text"), key);
    EXPECT_TRUE(defaults.dataForKey(key).isNull());
    EXPECT_TRUE(defaults.arrayForKey(key).isEmpty());
    EXPECT_TRUE(defaults.dictionaryForKey(key).isEmpty());
    EXPECT_FALSE(defaults.dateForKey(key).isValid());
    defaults.setObject(QStringList {QStringLiteral("a"), QStringLiteral("b")}, key);
    // A QStringList comes back as a list of variants, the one list type that arrayForKey answers
    // with.
    EXPECT_EQ(defaults.arrayForKey(key), QVariantList({QStringLiteral("a"), QStringLiteral("b")}));
    defaults.setObject(int(5), key);
    // Integers are kept as 64-bit values whatever their size when set, so objectForKey does not
    // return the int that went in.
    EXPECT_EQ(defaults.objectForKey(key).typeId(), QMetaType::LongLong);
}

// A refused value makes one assertion report and leaves the key's earlier value in place.
TEST(UserDefaultsTest, NonPropertyListValuesAreRefused)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    UserDefaults defaults(QStringLiteral("com.example.refused"));
    defaults.setObject(QStringLiteral("kept"), QStringLiteral("Value"));
    // The counter runs on through the process, so the checks compare it with its value from before
    // the refused calls.
    const int failures = platform::Assertion::failureCount();
    defaults.setObject(QUrl(QStringLiteral("https://example.com")), QStringLiteral("Value"));
    // One element that cannot be stored refuses the whole list, with a single report. Together
    // with the URL above that makes the 2 expected below.
    defaults.setObject(QVariantList {1, QUrl()}, QStringLiteral("Value"));
    EXPECT_EQ(platform::Assertion::failureCount(), failures + 2);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("Value")), QStringLiteral("kept"));

    // An invalid variant is not a refused value but a removal, so "kept" is gone afterwards.
    defaults.setObject(QVariant(), QStringLiteral("Value"));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("Value")).isValid());
}

namespace {
// A value holding `levels` containers, one inside the other.
QVariant nested(int levels)
{
    // Built from the inside out, with maps at even steps and lists at odd ones: nested(3) is a map
    // holding a list holding a map with the text.
    QVariant value = QStringLiteral("inner");
    for (int i = 0; i < levels; ++i)
        value = i % 2 ? QVariant(QVariantList {value}) : QVariant(QVariantMap {{QStringLiteral("k"), value}});
    return value;
}
} // namespace

// The file's own dictionary counts as a level: 1 + 511 = 512 is accepted, 1 + 512 = 513 is
// refused. The refusal has to come before the value is taken in, because each write stores the
// whole domain.
TEST(UserDefaultsTest, ARefusedValueLeavesTheFileAsItWas)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    UserDefaults defaults(QStringLiteral("com.example.deep"));
    defaults.setObject(QStringLiteral("kept"), QStringLiteral("Earlier"));
    // Inside the file's dictionary 511 levels still fit; 512 are deeper than any reader takes.
    defaults.setObject(nested(511), QStringLiteral("Deepest"));
    const int failures = platform::Assertion::failureCount();
    defaults.setObject(nested(512), QStringLiteral("TooDeep"));
    // This key already holds a good value, so the refusal must also keep what was there;
    // nested(511) is expected back below.
    defaults.setObject(nested(600), QStringLiteral("Deepest"));
    EXPECT_EQ(platform::Assertion::failureCount(), failures + 2);
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("TooDeep")).isValid());
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("Deepest")), nested(511));

    // Later changes are written with every earlier preference.
    defaults.setInteger(7, QStringLiteral("Later"));
    // A refused value left in memory would spoil this write too. Comparing the complete dictionary
    // afterwards shows that the earlier keys are there and TooDeep is not.
    EXPECT_TRUE(defaults.synchronize());
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(platform::PropertyList::read(file.readAll()),
        QVariant(QVariantMap {{QStringLiteral("Earlier"), QStringLiteral("kept")},
            {QStringLiteral("Deepest"), nested(511)}, {QStringLiteral("Later"), qint64(7)}}));
    // Walks down through key 'k' of a map or the first element of a list until it meets the text,
    // counting the steps. The expected 511 shows that another reader accepts the deepest value.
    const auto python = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                                         "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                                         "depth, v = 0, d['Deepest']\n"
                                                         "while not isinstance(v, str):\n"
                                                         "    v = v['k'] if isinstance(v, dict) else v[0]\n"
                                                         "    depth += 1\n"
                                                         "print(sorted(d), d['Earlier'], d['Later'], depth)\n"),
        {}, {defaults.filePath()});
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    EXPECT_EQ(python.out.trimmed(), QByteArray("['Deepest', 'Earlier', 'Later'] kept 7 511"));
}

// Registered values lie behind the stored ones: Level reads as 5 while that is stored and as 2
// again once it is removed.
TEST(UserDefaultsTest, RegisteredDefaultsFillAbsentKeysAndAreNotStored)
{
    UserDefaults defaults(QStringLiteral("com.example.registered"));
    defaults.registerDefaults({{QStringLiteral("KRLoggingOutputDisk"), true}, {QStringLiteral("Level"), 2}});
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("KRLoggingOutputDisk")));
    defaults.setInteger(5, QStringLiteral("Level"));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Level")), 5);
    defaults.removeObjectForKey(QStringLiteral("Level"));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Level")), 2);

    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file exists because setting and removing Level wrote it. It is empty although
    // KRLoggingOutputDisk reads as true, since that value was only registered.
    EXPECT_EQ(platform::PropertyList::read(file.readAll()), QVariant(QVariantMap()));
}

// A second thread keeps parsing the file while this one replaces it. Every value written has the
// same size, so any other size means that the reader met an incomplete file.
TEST(UserDefaultsTest, ReadersNeverSeeAPartlyWrittenFile)
{
    UserDefaults defaults(QStringLiteral("com.example.atomic"));
    // Written before the thread starts, because a file that is missing or without Big counts as a
    // bad read.
    defaults.setObject(QByteArray(256 * 1024, 'a'), QStringLiteral("Big"));
    // The thread works from the path alone and parses the file itself, so it does not share the
    // UserDefaults object with the writer.
    const QString path = defaults.filePath();

    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::atomic<int> badReads = 0;
    std::thread reader([&] {
        while (!stop) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // Replacing the file must not leave a moment in which its name is missing, so a
                // failed open is a fault as well.
                ++badReads;
                continue;
            }
            const QVariant contents = platform::PropertyList::read(file.readAll());
            if (contents.toMap().value(QStringLiteral("Big")).toByteArray().size() != 256 * 1024)
                ++badReads;
            ++reads;
        }
    });
    // The letter changes from round to round because an unchanged value is not written. Round 0
    // repeats the 'a' stored above; the other 39 rounds each replace the file.
    for (int i = 0; i < 40; ++i)
        defaults.setObject(QByteArray(256 * 1024, char('a' + i % 26)), QStringLiteral("Big"));
    // The writes may be over before the reader has done much. Waiting for 20 reads keeps zero bad
    // reads from meaning that hardly anything was read.
    while (reads < 20)
        std::this_thread::yield();
    stop = true;
    // The thread uses this function's local variables by reference, so it must end before they go,
    // and before the count is judged.
    reader.join();

    EXPECT_EQ(badReads, 0);
    // The pattern also matches names that merely begin with the domain, so a temporary file named
    // after it would appear in the list.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("com.example.atomic*")}, QDir::Files),
        QStringList {QStringLiteral("com.example.atomic.plist")})
        << "no temporary file is left behind";
}
