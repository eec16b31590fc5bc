/*
 * Checks how the settings are found, bookmarked, opened read-only, refused and wiped, with real
 * files and links in the settings folder and in a second temporary folder. The fixture asks
 * containerURL for the settings folder, builds the other paths from it and installs a
 * ScriptedFileSystem that can make chosen operations fail. The table-driven location tests clear
 * both folders for each case, arrange items, call locate() and compare what comes back with the
 * expected values. The installed file system, shared services, access refusal and remembered
 * container folder outlive a single test, so TearDown puts them back.
 */
#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/ApplicationGroup.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using platform::Error;
using platform::SecurityScopedAccess;

namespace {

// Relative to the home. This is where the container is expected when no group ID has been set
// since the last reset.
const QString kGroupFolder
    = QStringLiteral("Groups/group.com.veltoworks.qstouch/Library/Application Support/Quillspinner");

// Items the tests cannot make so for real as root: unwritable ones, a failing move, look-up or folder creation.
class ScriptedFileSystem : public platform::FileSystem
{
public:
    // Paths are compared as exact strings, so an entry must be spelled just as the code under test
    // asks for it; a differently written path to the same item is not matched.
    QStringList unwritable;
    // Stays in force for every move until it is reset, unlike the one-shot and counted failures
    // below.
    bool failMoves = false;
    QString failValuesOnceFor; // the next look-up of this item fails
    // How many creations of a folder named Quillspinner still fail. Each failure takes one off, so
    // 1 lets the second attempt through.
    int folderCreationFailures = 0;

    // clearFolder calls this, so a failure scripted for one case cannot leak into the next.
    void reset()
    {
        unwritable.clear();
        failMoves = false;
        failValuesOnceFor.clear();
        folderCreationFailures = 0;
    }

    std::optional<platform::ResourceValues> resourceValues(const QString &path, Error *error) override
    {
        // The trap is cleared before it fails, so a second look-up of the same item gets the real
        // values.
        if (!failValuesOnceFor.isEmpty() && path == failValuesOnceFor) {
            failValuesOnceFor.clear();
            Error::set(error, Error(ErrorDomain, ReadUnknownError, QStringLiteral("Cannot look")));
            return std::nullopt;
        }
        // The real look-up runs first and only its writable flag is changed. An item that does not
        // exist therefore still fails as usual, even when it is listed as unwritable.
        auto values = FileSystem::resourceValues(path, error);
        if (values && unwritable.contains(path))
            values->isWritable = false;
        return values;
    }
    bool moveItem(const QString &from, const QString &to, Error *error) override
    {
        if (!failMoves)
            return FileSystem::moveItem(from, to, error);
        // Nothing on disk is touched, so a test can check that the source survived.
        Error::set(error, Error(ErrorDomain, WriteNoPermissionError, QStringLiteral("Cannot move")));
        return false;
    }
    bool createDirectory(const QString &path, bool withIntermediates, Error *error) override
    {
        // The suffix limits the failure to the settings folder; creating other folders does not
        // use up the count.
        if (folderCreationFailures > 0 && path.endsWith(QLatin1String("/Quillspinner"))) {
            --folderCreationFailures;
            Error::set(error, Error(ErrorDomain, WriteNoPermissionError, QStringLiteral("Cannot create")));
            return false;
        }
        return FileSystem::createDirectory(path, withIntermediates, error);
    }
};

// Stands in for the shared application services and keeps each logged action in order, so a test
// can check its name, its parameters and the thread it came in on.
class ActionRecorder : public VLQSApplicationServices
{
public:
    struct Action
    {
        QString name;
        QVariantMap params;
        bool onMainThread;
    };
    QList<Action> actions;

    void logActionWithParameters(const QString &name, const QVariantMap &params) override
    {
        // The thread is compared during the call, since it can no longer be learned when the test
        // looks at the list.
        actions.append({name, params, QThread::currentThread() == QCoreApplication::instance()->thread()});
    }
};

void writeFile(const QString &path, const QByteArray &data = "settings")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// mkpath also succeeds for a folder that is already there and creates missing parents, so this
// proves that the folder exists, not that it is new.
void makeFolder(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(path));
}

// The destination is stored in the link as given, so it may be relative or missing. symlink fails
// when the link's name is taken, so the place must be clear first.
void makeLink(const QString &destination, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(destination).constData(), QFile::encodeName(link).constData()), 0);
}

// Empty when the error carries no path.
QString errorPath(const Error &error)
{
    return error.userInfo().value(Error::FilePathKey).toString();
}

// Where the settings can be.
struct Places
{
    QString folder, package, legacy, oldLegacy, bookmark, elsewhere;
};

// None means that no manager is expected or looked at; the other two say which kind of manager
// must come back.
enum class Kind { None, Package, Legacy };

// What a search should answer. The defaults describe no manager and no error, and the builders
// below set only what differs. `file` is where the manager must point, and `wrapper` is its
// expected bookmark wrapper path, empty when there is none.
struct Outcome
{
    Kind kind = Kind::None;
    QString file;
    QString wrapper;
    bool notFound = false;
    bool outside = false;
    QString oldPath;
    qint64 code = 0;
    QString errorPath;
};

Outcome package(const QString &file, bool outside = false, const QString &wrapper = {})
{
    Outcome outcome;
    outcome.kind = Kind::Package;
    outcome.file = file;
    outcome.outside = outside;
    outcome.wrapper = wrapper;
    return outcome;
}

// Differs from a package in one more way than its kind: the search also reports the file through
// `oldPath`.
Outcome legacy(const QString &file, bool outside = false, const QString &wrapper = {})
{
    Outcome outcome = package(file, outside, wrapper);
    outcome.kind = Kind::Legacy;
    outcome.oldPath = file;
    return outcome;
}

// Leaves the kind at None, so expectOutcome also insists that no manager came back.
Outcome failure(qint64 code, const QString &path)
{
    Outcome outcome;
    outcome.code = code;
    outcome.errorPath = path;
    return outcome;
}

// Collects the returned manager and the four out-parameters of locateSettings, so a test can pass
// a whole search result around.
struct Located
{
    VLQSSettingsFileManager::Ptr manager;
    bool notFound = false;
    bool outside = false;
    QString oldPath;
    Error error;
};

class VLQSSettingsLocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The container folder is kept once found, so a folder found under an earlier test's group
        // would otherwise be used here.
        VLQSSettingsFileManager::resetContainerURLForTesting();
        // Installed before containerURL is asked, so that creating the settings folder already
        // goes through the scripted file system.
        platform::TestingFileSystem::install(&m_fileSystem);
        Error error;
        m_places.folder = VLQSSettingsFileManager::containerURL(&error).toLocalFile();
        ASSERT_TRUE(error.isNull());
        clearFolder();
        m_places.package = m_places.folder + QStringLiteral("/Settings.quillspinnersettings");
        m_places.legacy = m_places.folder + QStringLiteral("/Settings.quillspinner");
        // Differs from `legacy` only in the capital S of the extension, so the two are separate
        // files only where the file system tells case apart.
        m_places.oldLegacy = m_places.folder + QStringLiteral("/Settings.quillSpinner");
        m_places.bookmark = m_places.folder + QStringLiteral("/Settings Location.quillspinneralias");
        m_places.elsewhere = m_elsewhere.path();
        // The count is shared beyond this test, so tests compare against this starting value and
        // not against zero.
        m_accessesBefore = SecurityScopedAccess::openCountForTesting();
    }
    void TearDown() override
    {
        // The installed pointer leads to a member of this fixture, so it must be dropped before
        // the fixture is destroyed.
        platform::TestingFileSystem::install(nullptr);
        SecurityScopedAccess::setRefusedForTesting(false);
        VLQSApplicationServices::setShared(nullptr);
        VLQSSettingsFileManager::resetContainerURLForTesting();
    }

    // Empties and recreates both folders under the same paths, so m_places stays valid. The work
    // is done with QDir and not through the scripted file system, so failures still set from the
    // last case do not get in its way.
    void clearFolder()
    {
        QDir(m_places.folder).removeRecursively();
        QDir(m_elsewhere.path()).removeRecursively();
        QDir().mkpath(m_places.folder);
        QDir().mkpath(m_elsewhere.path());
        m_fileSystem.reset();
    }

    static Located locate()
    {
        Located located;
        located.manager = VLQSSettingsFileManager::locateSettings(
            &located.notFound, &located.outside, &located.oldPath, &located.error);
        return located;
    }

    // Compares a search result with the expectation. The flags, old path and error code are
    // checked in each case, the error's path only when an error is expected, and the manager only
    // when a kind is named.
    static void expectOutcome(const Located &located, const Outcome &expected)
    {
        EXPECT_EQ(located.notFound, expected.notFound);
        EXPECT_EQ(located.outside, expected.outside);
        EXPECT_EQ(located.oldPath.toStdString(), expected.oldPath.toStdString());
        EXPECT_EQ(located.error.code(), expected.code) << located.error.description().toStdString();
        if (expected.code) {
            EXPECT_EQ(errorPath(located.error).toStdString(), expected.errorPath.toStdString());
            if (expected.kind == Kind::None) {
                EXPECT_FALSE(located.manager);
            }
        }
        if (expected.kind == Kind::None)
            return;
        ASSERT_TRUE(located.manager);
        EXPECT_EQ(located.manager->legacy(), expected.kind == Kind::Legacy);
        // legacy() is tested for both kinds, but the concrete class only for packages.
        EXPECT_TRUE(
            std::dynamic_pointer_cast<VLQSSettingsPackageManager>(located.manager) || expected.kind == Kind::Legacy);
        // Cleaned on both sides because a relative link may give a path that still contains "..",
        // which names the same place as the short form.
        EXPECT_EQ(QDir::cleanPath(located.manager->theFileURL().toLocalFile()).toStdString(),
            QDir::cleanPath(expected.file).toStdString());
        EXPECT_EQ(located.manager->theBookmarkWrapperURL().toLocalFile().toStdString(), expected.wrapper.toStdString());
    }

    // A bookmark to a package elsewhere, made as a move does.
    QString bookmarkPackageElsewhere()
    {
        const QString target = m_places.elsewhere + QStringLiteral("/Moved.quillspinnersettings");
        makeFolder(target);
        // The text is not a property list. Locating and bookmarking a package do not depend on
        // what its index says.
        writeFile(target + QStringLiteral("/index.plist"));
        VLQSSettingsPackageManager manager;
        // Creates the bookmark folder in the settings folder as a side effect; the manager itself
        // is discarded, so a later search has only the disk to go by.
        const Error error = manager.makeBookmarkTo(QUrl::fromLocalFile(target));
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(manager.theBookmarkWrapperURL().toLocalFile(), m_places.bookmark);
        return target;
    }

    // The bookmark is a folder; this file inside it holds the data that Bookmark::resolve takes.
    QString aliasPath() const { return m_places.bookmark + QStringLiteral("/bookmark.alias"); }

    ScriptedFileSystem m_fileSystem;
    QTemporaryDir m_elsewhere;
    Places m_places;
    int m_accessesBefore = 0;
};

TEST_F(VLQSSettingsLocationTest, SearchFindsWhatLiesInTheSettingsFolder)
{
    struct Case
    {
        const char *name;
        // Creates the items and answers with the expected outcome, because some expectations
        // depend on paths worked out while arranging.
        std::function<Outcome(const Places &)> arrange;
    };
    const Case cases[] = {
        {"package",
            [](const Places &p) {
                makeFolder(p.package);
                return package(p.package);
            }},
        {"single file",
            [](const Places &p) {
                writeFile(p.legacy);
                return legacy(p.legacy);
            }},
        {"package and single file",
            [](const Places &p) {
                makeFolder(p.package);
                writeFile(p.legacy);
                // With both present the package wins, and the single file is not reported through
                // `oldPath`.
                return package(p.package);
            }},
        {"nothing",
            [](const Places &p) {
                // Finding nothing is not an error: a package manager still comes back, pointing at
                // the default place, with only `notFound` telling the difference.
                Outcome outcome = package(p.package);
                outcome.notFound = true;
                return outcome;
            }},
        {"link to a package elsewhere",
            [](const Places &p) {
                const QString target = p.elsewhere + QStringLiteral("/Other.quillspinnersettings");
                makeFolder(target);
                makeLink(target, p.package);
                return package(target, true);
            }},
        {"relative link to a package elsewhere",
            [](const Places &p) {
                const QString target = p.elsewhere + QStringLiteral("/Other.quillspinnersettings");
                makeFolder(target);
                const QString relative = QDir(p.folder).relativeFilePath(target);
                makeLink(relative, p.package);
                // The expected path is the link's text joined to its folder. With folder /h/S and
                // target /t/Other the text is ../../t/Other, the join is /h/S/../../t/Other, and
                // cleaning gives /t/Other.
                return package(p.folder + QLatin1Char('/') + relative, true);
            }},
        {"link to a file elsewhere",
            [](const Places &p) {
                const QString target = p.elsewhere + QStringLiteral("/Settings.quillspinner");
                writeFile(target);
                makeLink(target, p.legacy);
                // A linked single file keeps the link as its wrapper, whereas a linked package in
                // the cases above has none.
                return legacy(target, true, p.legacy);
            }},
        {"link to a link",
            [](const Places &p) {
                makeFolder(p.elsewhere + QStringLiteral("/Real"));
                makeLink(p.elsewhere + QStringLiteral("/Real"), p.elsewhere + QStringLiteral("/Link"));
                makeLink(p.elsewhere + QStringLiteral("/Link"), p.package);
                // The error names the second link, the one at which following stopped, and not the
                // one in the settings folder.
                return failure(7, p.elsewhere + QStringLiteral("/Link"));
            }},
        {"dangling link",
            [](const Places &p) {
                makeLink(p.elsewhere + QStringLiteral("/Missing"), p.package);
                // Here the error names the link itself, as there is nothing at its destination.
                return failure(8, p.package);
            }},
        {"file named as the package",
            [](const Places &p) {
                writeFile(p.package);
                return failure(15, p.package);
            }},
        {"link from the package name to a file",
            [](const Places &p) {
                writeFile(p.elsewhere + QStringLiteral("/File"));
                makeLink(p.elsewhere + QStringLiteral("/File"), p.package);
                // Same code as for a file directly under the package's name, but the path is the
                // file the link leads to.
                return failure(15, p.elsewhere + QStringLiteral("/File"));
            }},
        {"folder named as the single file",
            [](const Places &p) {
                makeFolder(p.legacy);
                return failure(14, p.legacy);
            }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clearFolder();
        const Outcome expected = testCase.arrange(m_places);
        const Located located = locate();
        expectOutcome(located, expected);
        if (expected.code) {
            EXPECT_EQ(located.error.domain(), VLQSSCErrorDomain);
        }
    }
}

TEST_F(VLQSSettingsLocationTest, UnwritableSettingsAreRefusedWhenAbsentOrOpenedToBeRead)
{
    struct Case
    {
        const char *name;
        std::function<void(const Places &)> arrange;
        // Pointers to members of Places, so the table can name a path without holding its value.
        // This one is the item made unwritable, the next is the item the error must name.
        QString Places::*unwritable;
        QString Places::*named;
        bool readOnly; // settings that exist are read, their saves refused
    };
    const Case cases[] = {
        {"nothing there", [](const Places &) {}, &Places::folder, &Places::folder, false},
        {"package", [](const Places &p) { makeFolder(p.package); }, &Places::package, &Places::package, true},
        {"single file", [](const Places &p) { writeFile(p.legacy); }, &Places::legacy, &Places::legacy, true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clearFolder();
        testCase.arrange(m_places);
        m_fileSystem.unwritable = {m_places.*testCase.unwritable};
        const Located located = locate();
        // The same refusal arrives by two routes: settings that exist give a manager that carries
        // the error, while an absent library gives no manager and the error comes from the search.
        const Error error = testCase.readOnly && located.manager ? located.manager->readOnlyError() : located.error;
        EXPECT_EQ(bool(located.manager), testCase.readOnly);
        EXPECT_EQ(located.error.isNull(), testCase.readOnly);
        EXPECT_EQ(error.domain(), VLQSSCErrorDomain);
        EXPECT_EQ(error.code(), 16);
        EXPECT_EQ(errorPath(error), m_places.*testCase.named);
        if (located.manager) {
            // Writable again: the next save may go ahead.
            m_fileSystem.unwritable.clear();
            EXPECT_TRUE(located.manager->stillReadOnly().isNull());
            EXPECT_TRUE(located.manager->readOnlyError().isNull());
        }
    }
}

TEST_F(VLQSSettingsLocationTest, PreviousExtensionIsTakenOverAndReported)
{
    const auto recorder = std::make_shared<ActionRecorder>();
    VLQSApplicationServices::setShared(recorder);
    for (const bool moveFails : {false, true}) {
        SCOPED_TRACE(moveFails ? "move fails" : "move succeeds");
        clearFolder();
        recorder->actions.clear();
        writeFile(m_places.oldLegacy, "old");
        // Set after clearFolder, which would otherwise reset it.
        m_fileSystem.failMoves = moveFails;

        const Located located = locate();
        // Lets a report that was queued for the main thread arrive before the recorder is
        // examined.
        QCoreApplication::processEvents();
        ASSERT_EQ(recorder->actions.size(), 1);
        EXPECT_EQ(recorder->actions[0].name, QStringLiteral("automatic_323_conversion"));
        EXPECT_TRUE(recorder->actions[0].onMainThread);
        if (moveFails) {
            EXPECT_FALSE(located.manager);
            EXPECT_EQ(located.error.domain(), platform::FileSystem::ErrorDomain);
            EXPECT_EQ(located.error.code(), platform::FileSystem::WriteNoPermissionError);
            // Although the old file is there, a failed takeover counts as not found, and an error
            // is returned as well.
            EXPECT_TRUE(located.notFound);
            EXPECT_EQ(recorder->actions[0].params, (QVariantMap {{"result", "error_513"}}));
            EXPECT_EQ(readFile(m_places.oldLegacy), "old");
        } else {
            // The reported old path is the file under its new name, not the name it was moved
            // from.
            expectOutcome(located, legacy(m_places.legacy));
            EXPECT_EQ(recorder->actions[0].params, (QVariantMap {{"result", "success"}}));
            EXPECT_EQ(readFile(m_places.legacy), "old");
            EXPECT_FALSE(QFile::exists(m_places.oldLegacy));
        }
    }
}

TEST_F(VLQSSettingsLocationTest, BookmarkedPackageIsFoundWithAccessOpen)
{
    const QString target = bookmarkPackageElsewhere();
    // Hidden entries are listed too, so a temporary file left beside the two would make this fail.
    EXPECT_EQ(QDir(m_places.bookmark).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList {"bookmark.alias", "path.txt"}));
    EXPECT_EQ(readFile(m_places.bookmark + QStringLiteral("/path.txt")), target.toUtf8());

    const Located located = locate();
    expectOutcome(located, package(target, true, m_places.bookmark));
    ASSERT_TRUE(located.manager);
    EXPECT_TRUE(located.manager->needsSecureAccess());
    EXPECT_TRUE(located.manager->accessingSecurely());
    // The search opens access to the target and leaves it open for the caller. The test closes it
    // with stop(), which keeps the count balanced.
    EXPECT_EQ(SecurityScopedAccess::openCountForTesting(), m_accessesBefore + 1);
    SecurityScopedAccess::stop(target);

    // A bookmarked package that cannot be written is opened to be read.
    m_fileSystem.unwritable = {target};
    const Located unwritable = locate();
    EXPECT_TRUE(unwritable.error.isNull());
    ASSERT_TRUE(unwritable.manager);
    EXPECT_EQ(unwritable.manager->readOnlyError().code(), 16);
    // The second search opened access once more, even for a package that can only be read, so it
    // needs its own stop.
    SecurityScopedAccess::stop(target);
}

TEST_F(VLQSSettingsLocationTest, StaleBookmarkIsRefreshedWhenItCanBe)
{
    struct Case
    {
        const char *name;
        std::function<QString(const QString &target)> change; // answers where the package is now
        // When set, the search must still find the package but leave the stale bookmark data as it
        // was.
        bool refreshFails;
    };
    // Made before the old one goes, so that it cannot get the old inode.
    const auto replace = [](const QString &target) {
        makeFolder(target + QStringLiteral(".new"));
        EXPECT_TRUE(QDir(target).removeRecursively());
        EXPECT_TRUE(QDir().rename(target + QStringLiteral(".new"), target));
        return target;
    };
    const Case cases[] = {
        {"replaced", replace, false},
        {"renamed",
            [](const QString &target) {
                const QString renamed = QFileInfo(target).path() + QStringLiteral("/Renamed.quillspinnersettings");
                EXPECT_TRUE(QDir().rename(target, renamed));
                return renamed;
            },
            false},
        {"replaced, refresh fails", replace, true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clearFolder();
        // The bookmark is made first and the package changed afterwards, which is what makes the
        // bookmark stale.
        const QString now = testCase.change(bookmarkPackageElsewhere());
        // Read before the search, so that it is the data a failed refresh must leave untouched.
        const QByteArray before = readFile(aliasPath());
        // Set only now, so that making the bookmark does not use up the single failure. The search
        // below must get over it and still answer with the package.
        if (testCase.refreshFails)
            m_fileSystem.failValuesOnceFor = now;

        const Located located = locate();
        expectOutcome(located, package(now, true, m_places.bookmark));
        SecurityScopedAccess::stop(now);
        const auto resolved = platform::Bookmark::resolve(readFile(aliasPath()), nullptr);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->path, now);
        // Resolving the file again shows whether it was rewritten: refreshed data is no longer
        // stale, while data whose refresh failed still is.
        EXPECT_EQ(resolved->stale, testCase.refreshFails);
        if (testCase.refreshFails) {
            EXPECT_EQ(readFile(aliasPath()), before);
        }
    }
}

TEST_F(VLQSSettingsLocationTest, UnusableBookmarkEndsTheSearch)
{
    struct Case
    {
        const char *name;
        // An empty optional leaves path.txt as it is, while an empty array overwrites it with
        // nothing; the two lead to different paths in the error.
        std::optional<QByteArray> pathText; // none: keep what was written
        qint64 code;
        bool refuseAccess;
    };
    const Case cases[] = {
        {"gone, named by path.txt", std::nullopt, 9, false},
        {"gone, path.txt empty", QByteArray(), 9, false},
        {"gone, path.txt not UTF-8", QByteArray("\xff\xfe"), 9, false},
        {"access refused", std::nullopt, 11, true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clearFolder();
        const QString target = bookmarkPackageElsewhere();
        if (testCase.pathText)
            writeFile(m_places.bookmark + QStringLiteral("/path.txt"), *testCase.pathText);
        // For the refusal the package stays in place, so the bookmark resolves and only opening
        // access fails. In the other cases the package is deleted, so resolving fails.
        if (testCase.refuseAccess)
            SecurityScopedAccess::setRefusedForTesting(true);
        else
            QDir(target).removeRecursively();

        const Located located = locate();
        // Lifted before the checks, so that it does not outlast the search it was meant for.
        SecurityScopedAccess::setRefusedForTesting(false);
        EXPECT_FALSE(located.manager);
        // An unresolved bookmark leaves the settings not found; a resolved one found them.
        EXPECT_EQ(located.notFound, !testCase.refuseAccess);
        EXPECT_EQ(located.outside, testCase.refuseAccess);
        EXPECT_EQ(located.error.domain(), VLQSSCErrorDomain);
        EXPECT_EQ(located.error.code(), testCase.code);
        // A readable path.txt lets the error name the lost package. When its text is empty or not
        // UTF-8, the error falls back to the bookmark folder.
        EXPECT_EQ(errorPath(located.error), testCase.pathText ? m_places.bookmark : target);
        if (testCase.code == 9) {
            // The settings error wraps the bookmark's own error, which tells that the item is
            // gone. A refused access has no such check here.
            const auto underlying = located.error.userInfo().value(Error::UnderlyingErrorKey).value<Error>();
            EXPECT_EQ(underlying.domain(), platform::Bookmark::ErrorDomain);
            EXPECT_EQ(underlying.code(), platform::Bookmark::NoSuchFileError);
        }
        // A search that fails must not leave access open, since without a manager the caller has
        // nothing to close it for.
        EXPECT_EQ(SecurityScopedAccess::openCountForTesting(), m_accessesBefore);
    }
}

TEST_F(VLQSSettingsLocationTest, BookmarkFolderIsReplacedAndRemoved)
{
    // Something else under the bookmark's name gives way.
    writeFile(m_places.bookmark, "not a folder");
    bookmarkPackageElsewhere();
    EXPECT_TRUE(QFileInfo(m_places.bookmark).isDir());

    VLQSSettingsPackageManager manager;
    // This manager did not make the bookmark, so it has to be told where the bookmark folder is
    // before it can remove it.
    manager.setTheBookmarkWrapperURL(QUrl::fromLocalFile(m_places.bookmark));
    EXPECT_TRUE(manager.removeBookmark().isNull());
    EXPECT_TRUE(manager.theBookmarkWrapperURL().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_places.bookmark));
    // The bookmark is already gone, and removing it again still counts as success.
    EXPECT_TRUE(VLQSSettingsFileManager::classRemoveBookmark().isNull());
}

TEST_F(VLQSSettingsLocationTest, BookmarkMakesAMissingPackageAndFollowsItsWrites)
{
    // Nothing at the target yet: an empty package is made there first.
    const QString target = m_places.elsewhere + QStringLiteral("/New.quillspinnersettings");
    auto manager = std::make_shared<VLQSSettingsPackageManager>();
    const Error made = manager->makeBookmarkTo(QUrl::fromLocalFile(target));
    ASSERT_TRUE(made.isNull()) << made.description().toStdString();
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(QDir(m_places.bookmark).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList {"bookmark.alias", "path.txt"}));

    // A write swaps a new folder in under the same name; the bookmark still knows it as the same item.
    manager->setTheFileURL(QUrl::fromLocalFile(target));
    // Looks the item up afresh on each call. The result is dereferenced unchecked, so the target
    // must exist at that moment.
    const auto inode = [&] { return m_fileSystem.attributesOfItem(target, nullptr)->inode(); };
    const quint64 oldInode = inode();
    Error failure;
    // Writes a minimal index with an empty list of groups. The checks right after it rely on the
    // write having finished when writeData returns.
    manager->writeData(
        {{QStringLiteral("index"),
            platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("groupsQS5"), QVariantList {}}})}},
        std::nullopt, [](const QDateTime &) {}, [&](const Error &error) { failure = error; });
    ASSERT_TRUE(failure.isNull()) << failure.description().toStdString();
    EXPECT_NE(inode(), oldInode);
    Error error;
    const auto resolved = platform::Bookmark::resolve(readFile(aliasPath()), &error);
    ASSERT_TRUE(resolved) << error.description().toStdString();
    EXPECT_EQ(resolved->path, target);
    // A folder swapped in by hand under the same name makes a bookmark stale, as
    // StaleBookmarkIsRefreshedWhenItCanBe shows. After the manager's own write it must not be.
    EXPECT_FALSE(resolved->stale);
}

TEST_F(VLQSSettingsLocationTest, WipeRemovesThePackageAndTheBookmarkOnly)
{
    // Nothing has been created yet, so this shows that wiping an empty settings folder is a
    // success.
    EXPECT_TRUE(VLQSSettingsFileManager::wipeSettings().isNull());

    bookmarkPackageElsewhere();
    makeFolder(m_places.package);
    writeFile(m_places.legacy);
    EXPECT_TRUE(VLQSSettingsFileManager::wipeSettings().isNull());
    EXPECT_FALSE(QFileInfo::exists(m_places.package));
    EXPECT_FALSE(QFileInfo::exists(m_places.bookmark));
    // The single file is outside what a wipe covers and must survive it.
    EXPECT_TRUE(QFileInfo::exists(m_places.legacy));
}

TEST_F(VLQSSettingsLocationTest, DefaultManagersFollowALinkAndNeedAWritablePlace)
{
    const QString target = m_places.elsewhere + QStringLiteral("/Other.quillspinnersettings");
    makeFolder(target);
    makeLink(target, m_places.package);
    Error error;
    const auto package = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
    ASSERT_TRUE(package);
    // The default manager points at the link's destination and not at the link.
    EXPECT_EQ(package->theFileURL().toLocalFile(), target);

    const auto legacy = VLQSSettingsFileManager::defaultLegacyManagerWithError(&error);
    ASSERT_TRUE(legacy);
    // No single file exists here; the manager simply points at the place where it would be
    // written.
    EXPECT_EQ(legacy->theFileURL().toLocalFile(), m_places.legacy);

    // As the single file does not exist, the folder decides whether it can be made, and the folder
    // is what the error names.
    m_fileSystem.unwritable = {m_places.folder};
    EXPECT_FALSE(VLQSSettingsFileManager::defaultLegacyManagerWithError(&error));
    EXPECT_EQ(error.code(), 16);
    EXPECT_EQ(errorPath(error), m_places.folder);
}

TEST_F(VLQSSettingsLocationTest, SettingsFolderLiesInTheGroupContainerOrTheHome)
{
    const QString home = platform::HomeDirectory::path();
    const QString fallback = home + QStringLiteral("/Library/Application Support/Quillspinner");
    EXPECT_EQ(m_places.folder, home + QLatin1Char('/') + kGroupFolder);

    // The group given first holds the folder; no group, or none to be had, means the home.
    struct Case
    {
        const char *name;
        // An empty optional sets no group at all, whereas an empty string sets one explicitly and
        // means no group.
        std::optional<QString> group;
        bool unavailable;
        QString folder;
    };
    const Case cases[] = {
        {"another group", QStringLiteral("group.other"), false,
            home + QStringLiteral("/Groups/group.other/Library/Application Support/Quillspinner")},
        {"no group", QString(), false, fallback},
        {"group that leads elsewhere", QStringLiteral(".."), false, fallback},
        {"groups unavailable", std::nullopt, true, fallback},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        VLQSSettingsFileManager::resetContainerURLForTesting();
        if (testCase.group)
            VLQSSettingsFileManager::initContainerURLWithAppGroupID(*testCase.group);
        // Must come before containerURL, which decides on the folder at its first call after a
        // reset.
        platform::ApplicationGroup::setUnavailableForTesting(testCase.unavailable);
        Error error;
        EXPECT_EQ(VLQSSettingsFileManager::containerURL(&error).toLocalFile(), testCase.folder);
        EXPECT_TRUE(error.isNull());
        EXPECT_TRUE(QFileInfo(testCase.folder).isDir());
        platform::ApplicationGroup::setUnavailableForTesting(false);
        // Kept once found.
        VLQSSettingsFileManager::initContainerURLWithAppGroupID(kVLQSDefaultAppGroupID);
        // The default group is offered only after the folder was found, so it no longer changes
        // the answer. Without a remembered folder this would give the group's path instead.
        EXPECT_EQ(VLQSSettingsFileManager::containerURL(nullptr).toLocalFile(), testCase.folder);
    }

    // A folder that could not be made is tried again.
    VLQSSettingsFileManager::resetContainerURLForTesting();
    // One failure for two calls: the first still answers with the path but reports the error, and
    // the second creates the folder.
    m_fileSystem.folderCreationFailures = 1;
    Error error;
    EXPECT_EQ(VLQSSettingsFileManager::containerURL(&error).toLocalFile(), m_places.folder);
    EXPECT_EQ(error.code(), platform::FileSystem::WriteNoPermissionError);
    EXPECT_EQ(VLQSSettingsFileManager::containerURL(&error).toLocalFile(), m_places.folder);
    // The variable still held the first call's error, so this also shows that a successful call
    // clears it.
    EXPECT_TRUE(error.isNull());
}

TEST_F(VLQSSettingsLocationTest, StoreURLsNameTheirFilesInTheSettingsFolder)
{
    const auto store = VLQSSnippetsController::snippetsController();
    // The controller is shared, so its group ID is put back once the cases are done.
    const QString saved = store->appGroupID();
    // The two IDs that begin with "group." lead to Keyboard.quillspinner; the empty one and the
    // one without that prefix lead to Settings.quillspinner.
    const std::pair<QString, QString> cases[] = {
        {QString(), "Settings.quillspinner"},
        {"com.veltoworks.qstouch.compose", "Settings.quillspinner"},
        {"group.com.veltoworks.qstouch", "Keyboard.quillspinner"},
        {"group.com.veltoworks.beta.qstouch", "Keyboard.quillspinner"},
    };
    for (const auto &[group, name] : cases) {
        SCOPED_TRACE(group.toStdString());
        store->setAppGroupID(group);
        // Only the file name follows the store's group ID; the folder stays the one found in
        // SetUp.
        EXPECT_EQ(store->settingsURL(), QUrl::fromLocalFile(m_places.folder + QLatin1Char('/') + name));
    }
    store->setAppGroupID(saved);
    EXPECT_EQ(store->groupsProxyURL(), QUrl::fromLocalFile(m_places.folder + QStringLiteral("/Groups.proxy")));
    // Unlike the URLs above, this one and the package manager's legacy URL lie under Documents in
    // the home, outside the settings folder.
    EXPECT_EQ(store->dropboxURL(),
        QUrl::fromLocalFile(platform::HomeDirectory::filePath("Documents/Settings from Dropbox.quillspinner")));
    EXPECT_EQ(VLQSSettingsPackageManager().legacySettingsURL(),
        QUrl::fromLocalFile(platform::HomeDirectory::filePath("Documents/Settings.quillspinner")));
}

} // namespace
