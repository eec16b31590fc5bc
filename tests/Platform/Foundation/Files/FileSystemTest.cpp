/*
 * Runs file operations on real temporary folders and checks the result, the error and the tree
 * left behind. The operations go through FileSystem::current(); later tests install a
 * TestingFileSystem there, which still works on the real files but can refuse changes, fold case,
 * run out of space or fail renames on request. For comparison tree() turns a folder into sorted
 * lines, and with() and without() derive the expected lines from Original. SetUp builds the very
 * tree that Original describes, so the two have to be changed together.
 */
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::FileSystem;
using platform::TestingFileSystem;

namespace {

// Every item under a folder by relative path, with its contents or link destination.
QStringList tree(const QString &root)
{
    QStringList items;
    // Hidden brings in the dot names and System the links whose destination is missing, so
    // leftovers of either sort show up. Links to folders are listed but not entered.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString item = QDir(root).relativeFilePath(path);
        // Links are asked for first because isFile() follows them: "link" would otherwise come out
        // as "link = abc". The destination is given as an absolute path, and only its last part is
        // kept so that the line does not depend on the temporary folder.
        if (info.isSymLink())
            item += QStringLiteral(" -> ") + info.symLinkTarget().section(u'/', -1);
        else if (info.isFile()) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            item += QStringLiteral(" = ") + QString::fromUtf8(file.readAll());
        }
        // A folder is listed by its name alone, so empty folders are compared too.
        items.append(item);
    }
    // The iterator promises no order, and the expected lists are sorted.
    items.sort();
    return items;
}

// file = "abc", folder/inner = "x", folder/.hidden = "", link -> file.
const QStringList Original {QStringLiteral("file = abc"), QStringLiteral("folder"), QStringLiteral("folder/.hidden = "),
    QStringLiteral("folder/inner = x"), QStringLiteral("link -> file")};

// Sorted again after adding, to match tree(): "copy = abc" moves ahead of "file = abc".
QStringList with(QStringList items, const QStringList &added)
{
    items += added;
    items.sort();
    return items;
}

// The prefix is plain text and not a path: "folder" drops "folder" itself, "folder/.hidden = " and
// "folder/inner = x", and would drop a "folder2" as well. The order of the rest is kept, so the
// list stays sorted.
QStringList without(QStringList items, const QString &prefix)
{
    items.removeIf([&](const QString &item) { return item.startsWith(prefix); });
    return items;
}

class FileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder has to exist before the writes below, since write() creates no parents.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
        write(QStringLiteral("file"), "abc");
        write(QStringLiteral("folder/inner"), "x");
        write(QStringLiteral("folder/.hidden"), "");
        // The destination is relative, so the link names the "file" beside it wherever the
        // temporary folder lies.
        ASSERT_EQ(::symlink("file", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    }
    void write(const QString &name, const QByteArray &data)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

// One row of the table: an operation, the error code it must give and the lines tree() must return
// afterwards.
struct Case
{
    const char *name;
    // Receives a function that makes a full path from a name, because the row is written before
    // its temporary folder exists.
    std::function<bool(FileSystem &, const std::function<QString(const char *)> &, Error *)> operation;
    qint64 code; // 0: succeeds
    QStringList after;
};

// Each operation on a fresh tree: its error code and what the folder holds afterwards. A failure changes nothing.
TEST_F(FileSystemTest, OperationsAndTheirErrors)
{
    // The code depends on the operation as well as the cause: a missing source is
    // ReadNoSuchFileError for a copy but NoSuchFileError for a move or removal. A missing parent
    // is NoSuchFileError too. A destination that is taken gives WriteFileExistsError, be it a file
    // or a folder; only creating a folder with intermediates accepts an existing one.
    const std::vector<Case> cases = {
        {"copy file", [](auto &fs, auto p, Error *e) { return fs.copyItem(p("file"), p("copy"), e); }, 0,
            with(Original, {QStringLiteral("copy = abc")})},
        {"copy folder with hidden entries",
            [](auto &fs, auto p, Error *e) { return fs.copyItem(p("folder"), p("copy"), e); }, 0,
            with(Original,
                {QStringLiteral("copy"), QStringLiteral("copy/.hidden = "), QStringLiteral("copy/inner = x")})},
        {"copy link as link", [](auto &fs, auto p, Error *e) { return fs.copyItem(p("link"), p("copy"), e); }, 0,
            with(Original, {QStringLiteral("copy -> file")})},
        {"copy missing", [](auto &fs, auto p, Error *e) { return fs.copyItem(p("missing"), p("copy"), e); },
            FileSystem::ReadNoSuchFileError, Original},
        {"copy onto existing", [](auto &fs, auto p, Error *e) { return fs.copyItem(p("file"), p("folder/inner"), e); },
            FileSystem::WriteFileExistsError, Original},
        {"copy into missing folder", [](auto &fs, auto p, Error *e) { return fs.copyItem(p("file"), p("no/copy"), e); },
            FileSystem::NoSuchFileError, Original},
        {"copy folder into itself",
            [](auto &fs, auto p, Error *e) { return fs.copyItem(p("folder"), p("folder/copy"), e); },
            FileSystem::WriteUnknownError, Original},
        {"move folder", [](auto &fs, auto p, Error *e) { return fs.moveItem(p("folder"), p("moved"), e); }, 0,
            with(without(Original, QStringLiteral("folder")),
                {QStringLiteral("moved"), QStringLiteral("moved/.hidden = "), QStringLiteral("moved/inner = x")})},
        {"move missing", [](auto &fs, auto p, Error *e) { return fs.moveItem(p("missing"), p("moved"), e); },
            FileSystem::NoSuchFileError, Original},
        {"move onto existing", [](auto &fs, auto p, Error *e) { return fs.moveItem(p("file"), p("folder"), e); },
            FileSystem::WriteFileExistsError, Original},
        {"remove folder", [](auto &fs, auto p, Error *e) { return fs.removeItem(p("folder"), e); }, 0,
            without(Original, QStringLiteral("folder"))},
        {"remove link, not what it names", [](auto &fs, auto p, Error *e) { return fs.removeItem(p("link"), e); }, 0,
            without(Original, QStringLiteral("link"))},
        {"remove missing", [](auto &fs, auto p, Error *e) { return fs.removeItem(p("missing"), e); },
            FileSystem::NoSuchFileError, Original},
        {"create folder", [](auto &fs, auto p, Error *e) { return fs.createDirectory(p("new"), false, e); }, 0,
            with(Original, {QStringLiteral("new")})},
        {"create existing folder", [](auto &fs, auto p, Error *e) { return fs.createDirectory(p("folder"), false, e); },
            FileSystem::WriteFileExistsError, Original},
        {"create existing folder with intermediates",
            [](auto &fs, auto p, Error *e) { return fs.createDirectory(p("folder"), true, e); }, 0, Original},
        {"create over a file with intermediates",
            [](auto &fs, auto p, Error *e) { return fs.createDirectory(p("file"), true, e); },
            FileSystem::WriteFileExistsError, Original},
        {"create without parent", [](auto &fs, auto p, Error *e) { return fs.createDirectory(p("a/b"), false, e); },
            FileSystem::NoSuchFileError, Original},
        {"create with intermediates", [](auto &fs, auto p, Error *e) { return fs.createDirectory(p("a/b"), true, e); },
            0, with(Original, {QStringLiteral("a"), QStringLiteral("a/b")})},
        {"attributes of missing",
            [](auto &fs, auto p, Error *e) { return fs.attributesOfItem(p("missing"), e).has_value(); },
            FileSystem::ReadNoSuchFileError, Original},
        {"link destination of missing",
            [](auto &fs, auto p, Error *e) { return fs.destinationOfSymbolicLink(p("missing"), e).has_value(); },
            FileSystem::ReadNoSuchFileError, Original},
        {"contents of missing",
            [](auto &fs, auto p, Error *e) { return fs.contentsOfDirectory(p("missing"), true, e).has_value(); },
            FileSystem::ReadNoSuchFileError, Original},
        {"contents of a file",
            [](auto &fs, auto p, Error *e) { return fs.contentsOfDirectory(p("file"), true, e).has_value(); },
            FileSystem::ReadUnknownError, Original},
        {"resource values of missing",
            [](auto &fs, auto p, Error *e) { return fs.resourceValues(p("missing"), e).has_value(); },
            FileSystem::ReadNoSuchFileError, Original},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The old tree passes to `dir`, which deletes it at the end of the round, and m_dir gets
        // the empty folder. The test framework has already run SetUp once, so it is called again
        // to fill the new one.
        m_dir.swap(dir);
        SetUp();
        const auto p = [this](const char *name) { return path(QString::fromUtf8(name)); };
        Error error;
        EXPECT_EQ(c.operation(FileSystem::current(), p, &error), c.code == 0);
        // A success must leave the error at its initial code 0, so the same comparison serves both
        // outcomes.
        EXPECT_EQ(error.code(), c.code) << error.description().toStdString();
        if (c.code) {
            EXPECT_EQ(error.domain(), FileSystem::ErrorDomain);
            // Whatever the operation, a failure has to name a path.
            EXPECT_FALSE(error.userInfo().value(Error::FilePathKey).toString().isEmpty());
        }
        // Compared after failures as well, so a refused operation that left something half done is
        // caught. Joining the lines gives one text, for which the test framework can print a line
        // by line difference.
        EXPECT_EQ(tree(m_dir.path()).join(u'\n').toStdString(), c.after.join(u'\n').toStdString());
    }
}

TEST_F(FileSystemTest, CopyKeepsPermissionsAndListingsLeaveHiddenNamesOut)
{
    // chmod is not subject to the umask, so the mode is exactly 0666. Under a common umask of 022
    // a newly created file would get 0644, and a copy that did not set permissions would differ.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("folder/inner"))).constData(), 0666), 0);
    Error error;
    ASSERT_TRUE(FileSystem::current().copyItem(path(QStringLiteral("folder")), path(QStringLiteral("copy")), &error));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("copy/inner"))).permissions(),
        QFileInfo(path(QStringLiteral("folder/inner"))).permissions());
    EXPECT_EQ(FileSystem::current().contentsOfDirectory(path(QStringLiteral("folder")), false, &error),
        QStringList {QStringLiteral("inner")});
    // The order is part of the expectation: the lists are compared element by element.
    EXPECT_EQ(FileSystem::current().contentsOfDirectory(path(QStringLiteral("folder")), true, &error),
        (QStringList {QStringLiteral(".hidden"), QStringLiteral("inner")}));
    // The destination comes back as stored in the link, relative, and not as a full path.
    EXPECT_EQ(
        FileSystem::current().destinationOfSymbolicLink(path(QStringLiteral("link")), &error), QStringLiteral("file"));

    const auto file = FileSystem::current().resourceValues(path(QStringLiteral("file")), &error);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isRegularFile);
    EXPECT_TRUE(file->isWritable);
    EXPECT_EQ(file->name, QStringLiteral("file"));
    // The three bytes of "abc".
    EXPECT_EQ(file->totalFileSize, 3);
    EXPECT_EQ(file->modificationDate, file->attributes.modificationDate());
    // The values describe the link itself, although what it leads to is a regular file.
    const auto link = FileSystem::current().resourceValues(path(QStringLiteral("link")), &error);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymbolicLink);
    EXPECT_FALSE(link->isRegularFile);
}

TEST_F(FileSystemTest, InstallerRestoresTheRealFileSystem)
{
    // Only addresses are compared in this test, to tell which object is current.
    FileSystem *real = &FileSystem::current();
    TestingFileSystem outer;
    TestingFileSystem inner;
    {
        // An installer puts back what was current before it when its scope ends, so nested ones
        // have to end in reverse order. The blocks see to that.
        TestingFileSystem::Installer installOuter(outer);
        {
            TestingFileSystem::Installer installInner(inner);
            EXPECT_EQ(&FileSystem::current(), &inner);
        }
        EXPECT_EQ(&FileSystem::current(), &outer);
    }
    EXPECT_EQ(&FileSystem::current(), real);
}

class TestingFileSystemTest : public FileSystemTest
{
protected:
    // Must stay ahead of the installer: members are destroyed in reverse order, so the installer
    // puts the previous file system back while this one still exists.
    TestingFileSystem m_fileSystem;
    TestingFileSystem::Installer m_installer {m_fileSystem};
};

TEST_F(TestingFileSystemTest, UnwritableItemsRefuseEveryChangeUnderThem)
{
    m_fileSystem.setWritable(path(QStringLiteral("folder")), false);
    FileSystem &fs = FileSystem::current();
    Error error;
    // The mark on the folder reaches what lies under it, while "file" beside it stays writable.
    for (const char *name : {"folder", "folder/inner", "file"}) {
        const auto values = fs.resourceValues(path(QString::fromUtf8(name)), &error);
        ASSERT_TRUE(values) << name;
        // The conversion makes this a comparison of text; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(values->isWritable, QByteArray(name) == "file") << name;
    }
    // The changes add to the marked folder, take from it or remove it. For "move out" only the
    // source lies under the mark, and that alone must be enough for a refusal.
    const std::vector<std::pair<const char *, std::function<bool(Error *)>>> changes = {
        {"create", [&](Error *e) { return fs.createDirectory(path(QStringLiteral("folder/new")), false, e); }},
        {"copy in",
            [&](Error *e) { return fs.copyItem(path(QStringLiteral("file")), path(QStringLiteral("folder/f")), e); }},
        {"move out",
            [&](Error *e) { return fs.moveItem(path(QStringLiteral("folder/inner")), path(QStringLiteral("x")), e); }},
        {"remove", [&](Error *e) { return fs.removeItem(path(QStringLiteral("folder/inner")), e); }},
        {"remove itself", [&](Error *e) { return fs.removeItem(path(QStringLiteral("folder")), e); }},
    };
    for (const auto &[name, change] : changes) {
        Error changeError;
        EXPECT_FALSE(change(&changeError)) << name;
        EXPECT_EQ(changeError.code(), FileSystem::WriteNoPermissionError) << name;
    }
    // The descriptor comes from a plain open, past the file system object, so the refusal has to
    // happen in writeAll, which is handed no path. It returns the errno value instead of filling
    // an Error.
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("folder/inner"))).constData(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(fs.writeAll(fd, "y", 1), EACCES);
    ::close(fd);
    // The refusals must also have left no trace on disk.
    EXPECT_EQ(tree(m_dir.path()), Original);

    // An existing folder asked for again changes nothing; writable again, changes go through.
    EXPECT_TRUE(fs.createDirectory(path(QStringLiteral("folder")), true, &error));
    m_fileSystem.setWritable(path(QStringLiteral("folder")), true);
    EXPECT_TRUE(fs.removeItem(path(QStringLiteral("folder/inner")), &error));
}

TEST_F(TestingFileSystemTest, CaseFoldingFindsTheStoredName)
{
    FileSystem &fs = FileSystem::current();
    Error error;
    // Without folding the names have to match exactly, which also shows that folding is off until
    // asked for.
    EXPECT_FALSE(fs.resourceValues(path(QStringLiteral("FOLDER/Inner")), &error));
    EXPECT_EQ(error.code(), FileSystem::ReadNoSuchFileError);

    m_fileSystem.setCaseFolding(true);
    const auto values = fs.resourceValues(path(QStringLiteral("FOLDER/Inner")), &error);
    ASSERT_TRUE(values);
    // The name is the one stored on disk, "inner", not the spelling it was asked by.
    EXPECT_EQ(values->name, QStringLiteral("inner"));
    EXPECT_EQ(
        fs.contentsOfDirectory(path(QStringLiteral("Folder")), false, &error), QStringList {QStringLiteral("inner")});
    // With folding on, a name that differs from an existing one only by case is taken, both for a
    // new folder and for the destination of the copy below.
    EXPECT_FALSE(fs.createDirectory(path(QStringLiteral("FOLDER")), false, &error));
    EXPECT_EQ(error.code(), FileSystem::WriteFileExistsError);
    EXPECT_FALSE(fs.copyItem(path(QStringLiteral("File")), path(QStringLiteral("LINK")), &error));
    EXPECT_EQ(error.code(), FileSystem::WriteFileExistsError);
    // Marks match whatever the case.
    m_fileSystem.setWritable(path(QStringLiteral("Folder")), false);
    EXPECT_FALSE(fs.resourceValues(path(QStringLiteral("folder/INNER")), &error)->isWritable);
    // The mark covers only the folder, so "file" can still be moved. No stored name matches
    // "Moved", so the spelling given is used; the next line checks it on disk without any folding.
    EXPECT_TRUE(fs.moveItem(path(QStringLiteral("FILE")), path(QStringLiteral("Moved")), &error));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Moved"))));
}

TEST_F(TestingFileSystemTest, RunningOutOfSpaceMidCopyLeavesNothing)
{
    // The copy now needs five bytes, one for "x" and four for "more", as ".hidden" is empty.
    write(QStringLiteral("folder/more"), "more");
    // One byte is enough to get the copy going but not to finish it.
    m_fileSystem.setSpaceLeft(1);
    Error error;
    EXPECT_FALSE(FileSystem::current().copyItem(path(QStringLiteral("folder")), path(QStringLiteral("copy")), &error));
    EXPECT_EQ(error.code(), FileSystem::WriteOutOfSpaceError);
    EXPECT_EQ(error.userInfo().value(FileSystem::PosixErrorKey).toInt(), ENOSPC);
    // The single byte allowed was written, so the copy failed midway and not before it began.
    EXPECT_EQ(m_fileSystem.bytesWritten(), 1);
    // The started "copy" folder has to be gone again, with the source as it was.
    EXPECT_EQ(tree(m_dir.path()), with(Original, {QStringLiteral("folder/more = more")}));
}

TEST_F(TestingFileSystemTest, RenameErrorsHitTheirTargetForAsLongAsAsked)
{
    // The last argument limits the error to a single rename onto this target.
    m_fileSystem.setRenameError(path(QStringLiteral("target")), EIO, 1);
    FileSystem &fs = FileSystem::current();
    Error error;
    EXPECT_FALSE(fs.moveItem(path(QStringLiteral("file")), path(QStringLiteral("target")), &error));
    // EIO ends up under the general write error, so the errno value in the user info is what tells
    // the cause.
    EXPECT_EQ(error.code(), FileSystem::WriteUnknownError);
    EXPECT_EQ(error.userInfo().value(FileSystem::PosixErrorKey).toInt(), EIO);
    // A rename to another destination goes through. The move after it is the one that failed
    // before, and it succeeds because the single error has been used up.
    EXPECT_TRUE(fs.moveItem(path(QStringLiteral("folder")), path(QStringLiteral("elsewhere")), &error));
    EXPECT_TRUE(fs.moveItem(path(QStringLiteral("file")), path(QStringLiteral("target")), &error));
}

} // namespace
