/*
 * Tests bookmarks on real folders in a temporary directory: data is made for an item, the item is
 * replaced, renamed, moved or removed, and the resolved path, stale mark or error is compared.
 * Resolving is expected to try the stored path first and then to look in the same folder for the
 * stored identity. The data is also read back by Python and checked against lstat, and malformed
 * data must be refused. A last test counts open security-scoped accesses.
 */
#include "Platform/Foundation/Files/Bookmark.h"

#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using platform::Bookmark;
using platform::Error;
using platform::SecurityScopedAccess;

namespace {

// Makes a folder with one small file in it to stand for a package. It returns void because the
// ASSERT macros can be used only in such functions.
void makePackage(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(path));
    QFile file(path + QStringLiteral("/index.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// A new item at the same path: what a crash-safe write of a package does.
void replace(const QString &path)
{
    // The new folder is made while the old one still exists, so the two cannot share an inode and
    // the replacement is sure to have another identity.
    const QString fresh = path + QStringLiteral(".new");
    makePackage(fresh);
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QDir().rename(fresh, path));
}

class BookmarkTest : public ::testing::Test
{
protected:
    QString pathOf(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Deleted with its contents when the fixture goes, so tests need not clean up after
    // themselves.
    QTemporaryDir m_dir;
};

TEST_F(BookmarkTest, ResolvesByPathThenByIdentityInItsFolder)
{
    // change gets the item's path and runs between making the bookmark and resolving it. stale is
    // compared only if the item is expected to be found.
    struct Case
    {
        const char *name;
        std::function<void(const QString &item)> change;
        QString resolvedName; // empty: the item is lost
        bool stale;
    };
    // Stale means that path and identity no longer agree with the data: a replaced item has the
    // old path and a new inode, a renamed one the old inode and a new path. The hidden name shows
    // that the search of the folder takes in dot files.
    const Case cases[] = {
        {"unchanged", [](const QString &) {}, QStringLiteral("Settings.pkg"), false},
        {"replaced at its path", replace, QStringLiteral("Settings.pkg"), true},
        {"renamed in its folder",
            [](const QString &item) { ASSERT_TRUE(QDir().rename(item, item + QStringLiteral(" 2"))); },
            QStringLiteral("Settings.pkg 2"), true},
        {"renamed into a hidden name",
            [](const QString &item) { ASSERT_TRUE(QDir().rename(item, QFileInfo(item).path() + "/.hidden")); },
            QStringLiteral(".hidden"), true},
        {"removed", [](const QString &item) { ASSERT_TRUE(QDir(item).removeRecursively()); }, QString(), false},
        {"moved to another folder",
            [](const QString &item) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(item).path() + "/sub"));
                // The new place lies below the folder searched, so this also shows that the search
                // does not go down into subfolders.
                ASSERT_TRUE(QDir().rename(item, QFileInfo(item).path() + "/sub/Settings.pkg"));
            },
            QString(), false},
    };
    int index = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case has a numbered folder of its own, so items left by earlier cases cannot be
        // found in its place.
        const QString folder = pathOf(QString::number(index++));
        const QString item = folder + QStringLiteral("/Settings.pkg");
        makePackage(item);
        Error error;
        const auto data = Bookmark::create(item, {Bookmark::PathKey}, &error);
        ASSERT_TRUE(data) << error.description().toStdString();
        testCase.change(item);

        const auto resolved = Bookmark::resolve(*data, &error);
        if (testCase.resolvedName.isEmpty()) {
            EXPECT_FALSE(resolved);
            EXPECT_EQ(error.domain(), Bookmark::ErrorDomain);
            EXPECT_EQ(error.code(), Bookmark::NoSuchFileError);
            // The error names the path the item had when the bookmark was made, not one tried
            // later.
            EXPECT_EQ(error.userInfo().value(Error::FilePathKey).toString(), item);
            continue;
        }
        ASSERT_TRUE(resolved) << error.description().toStdString();
        EXPECT_EQ(resolved->path, folder + QLatin1Char('/') + testCase.resolvedName);
        EXPECT_EQ(resolved->stale, testCase.stale);
    }
}

TEST_F(BookmarkTest, UpdatedIdentityFollowsAReplacedItem)
{
    const QString item = pathOf(QStringLiteral("Settings.pkg"));
    makePackage(item);
    const auto data = Bookmark::create(item, {}, nullptr);
    ASSERT_TRUE(data);
    // From here on, data holds the identity of the deleted package, while another one lies at its
    // path.
    replace(item);

    // Finds the item by its path and gives back data with the identity of what lies there now,
    // which is why resolving it is no longer stale.
    const auto updated = Bookmark::updatedIdentity(*data, nullptr);
    ASSERT_TRUE(updated);
    const auto resolved = Bookmark::resolve(*updated, nullptr);
    ASSERT_TRUE(resolved);
    EXPECT_FALSE(resolved->stale);

    // Now a rename is followed to the new item, not lost with the old one.
    ASSERT_TRUE(QDir().rename(item, item + QStringLiteral(" 2")));
    const auto renamed = Bookmark::resolve(*updated, nullptr);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->path, item + QStringLiteral(" 2"));

    // Now nothing is left at the old path or under the new name, so there is no item to take an
    // identity from and the call must fail.
    QDir(item + QStringLiteral(" 2")).removeRecursively();
    Error error;
    EXPECT_FALSE(Bookmark::updatedIdentity(*data, &error));
    EXPECT_EQ(error.code(), Bookmark::NoSuchFileError);
}

TEST_F(BookmarkTest, DataIsAPropertyListOfTheItemAndTheAskedValues)
{
    const QString item = pathOf(QStringLiteral("Settings.pkg"));
    makePackage(item);
    // The unknown key is asked for on purpose: it must be left out without an error, and the keys
    // compared below are the other five.
    const auto data = Bookmark::create(item,
        {Bookmark::PathKey, Bookmark::IsPackageKey, Bookmark::IsWritableKey, Bookmark::DocumentIdentifierKey,
            Bookmark::ContentModificationDateKey, QStringLiteral("noSuchKey")},
        nullptr);
    ASSERT_TRUE(data);

    // Python's plistlib reads the data independently of the platform's own reader. A date has no
    // JSON form, so a fixed text takes its place before json.dumps.
    const auto run = qstest::runPython(QStringLiteral("import plistlib, sys, json\n"
                                                      "p = plistlib.loads(sys.stdin.buffer.read())\n"
                                                      "v = p['resourceValues']\n"
                                                      "v['contentModificationDate'] = 'date'\n"
                                                      "print(json.dumps({'path': p['path'], 'inode': p['inode'],"
                                                      " 'device': p['device'], 'values': v}))\n"),
        *data);
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(run.out).object();
    struct stat info;
    // Asks the system directly, so the stored inode and device are compared with a source other
    // than the bookmark code.
    ASSERT_EQ(::lstat(QFile::encodeName(item).constData(), &info), 0);
    EXPECT_EQ(parsed.value("path").toString(), item);
    EXPECT_EQ(parsed.value("inode").toInteger(), qint64(info.st_ino));
    EXPECT_EQ(parsed.value("device").toInteger(), qint64(info.st_dev));
    const QJsonObject values = parsed.value("values").toObject();
    // QJsonObject gives its keys sorted, so the expected list is in alphabetical order and not in
    // the order asked for.
    EXPECT_EQ(values.keys(),
        (QStringList {"contentModificationDate", "documentIdentifier", "isPackage", "isWritable", "path"}));
    EXPECT_EQ(values.value("path").toString(), item);
    EXPECT_TRUE(values.value("isPackage").toBool());
    EXPECT_EQ(values.value("documentIdentifier").toInteger(), qint64(info.st_ino));
}

TEST_F(BookmarkTest, RefusesAMissingItemAndDataThatIsNoBookmark)
{
    Error error;
    EXPECT_FALSE(Bookmark::create(pathOf(QStringLiteral("missing")), {}, &error));
    // Making a bookmark of a missing item fails with the file system's code, while resolving one
    // uses the bookmark's own.
    EXPECT_EQ(error.code(), platform::FileSystem::ReadNoSuchFileError);

    // In turn: empty data, bytes that do not parse, a list instead of a dictionary, a dictionary
    // without an inode, and a path that is not absolute.
    const QByteArray notBookmarks[] = {
        QByteArray(),
        QByteArray("not a property list"),
        platform::PropertyList::writeXml(QVariantList {1}),
        platform::PropertyList::writeXml(QVariantMap {{"path", "/a"}, {"device", 1}}),
        platform::PropertyList::writeXml(QVariantMap {{"path", "relative"}, {"device", 1}, {"inode", 2}}),
    };
    for (const QByteArray &data : notBookmarks) {
        SCOPED_TRACE(data.toStdString());
        // Cleared so that the code left by the previous data cannot pass for this one's.
        error = {};
        EXPECT_FALSE(Bookmark::resolve(data, &error));
        EXPECT_EQ(error.code(), Bookmark::CorruptDataError);
    }
}

TEST(SecurityScopedAccessTest, CountsOpenAccessesUntilRefused)
{
    // The count covers the whole process, so the checks are relative to the value found here.
    const int before = SecurityScopedAccess::openCountForTesting();
    EXPECT_TRUE(SecurityScopedAccess::start(QStringLiteral("/a")));
    // Accesses to the same path add up, and each start needs a stop of its own.
    EXPECT_TRUE(SecurityScopedAccess::start(QStringLiteral("/a")));
    EXPECT_EQ(SecurityScopedAccess::openCountForTesting(), before + 2);
    SecurityScopedAccess::stop(QStringLiteral("/a"));
    // Stopping a path that was never started must change nothing: two starts and one matching stop
    // leave before + 1.
    SecurityScopedAccess::stop(QStringLiteral("/never opened"));
    EXPECT_EQ(SecurityScopedAccess::openCountForTesting(), before + 1);
    SecurityScopedAccess::stop(QStringLiteral("/a"));
    // One stop more than there were starts; the count must not drop below its first value.
    SecurityScopedAccess::stop(QStringLiteral("/a"));
    EXPECT_EQ(SecurityScopedAccess::openCountForTesting(), before);

    SecurityScopedAccess::setRefusedForTesting(true);
    EXPECT_FALSE(SecurityScopedAccess::start(QStringLiteral("/a")));
    // Lifted before the test ends, since the refusal is a process-wide setting. The refused start
    // must not have been counted.
    SecurityScopedAccess::setRefusedForTesting(false);
    EXPECT_EQ(SecurityScopedAccess::openCountForTesting(), before);
}

} // namespace
