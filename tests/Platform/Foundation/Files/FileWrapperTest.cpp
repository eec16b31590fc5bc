/*
 * Exercises reading, changing and writing trees of files, folders and symbolic links on a real
 * temporary directory, judging results by what is on disk: names, contents and inodes. The usual
 * path is to build a small package, read it into a wrapper, alter the wrapper or the disk, write
 * it back, then compare snapshots and list the test folder for stray siblings. Failures are
 * brought about through write options or through a testing file system installed for one scope.
 * Tests that loop share one directory between their passes, so they clear it in each pass; a new
 * loop must do the same.
 */
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Files/FileWrapperWriter.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Error;
using platform::FileSystem;
using platform::FileWrapper;
using platform::FileWrapperWriter;
using platform::TestingFileSystem;

// Readable failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The ASSERT ends this helper alone, not the calling test, so a failed open is recorded and the
// test runs on. An existing file is truncated in place and keeps its inode, which the test of
// files changed on disk depends on. Closing, and with it flushing, happens when the QFile goes out
// of scope.
void writeFile(const QString &path, const QByteArray &data)
{
    // Open does not create folders, so the parents come first; this lets a test write
    // "pkg/sub/c.xml" into an empty directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Tells a hard link from a copy: a linked file keeps its inode number, a copied one gets another.
// It uses lstat so that a symbolic link reports its own inode and not its target's. A path that
// cannot be examined gives 0, so two missing paths compare equal; check that the file exists where
// that matters.
ino_t inodeOf(const QString &path)
{
    struct stat info
    { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Every item under a folder, by relative path: kind, contents or link destination, and inode.
QMap<QString, QString> snapshot(const QString &root)
{
    // A QMap keeps its keys sorted, so keys() can be compared directly with a list in sorted
    // order, whatever order the iterator visits the disk in.
    QMap<QString, QString> items;
    // Hidden and System bring in dot files and dangling links, which would otherwise be passed
    // over unnoticed. Subdirectories without FollowSymlinks descends into real folders but not
    // through links.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString value;
        // The link test has to come first, because isDir() follows links and would report a link
        // to a folder as a folder.
        if (info.isSymLink())
            value = QStringLiteral("link ") + info.symLinkTarget();
        else if (info.isDir())
            value = QStringLiteral("folder");
        else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            value = QStringLiteral("file ") + QString::fromUtf8(file.readAll());
        }
        // An a.xml holding "a" with inode 12 becomes "file a #12". Comparing whole values
        // therefore demands the same contents and the same inode, while startsWith("file a #")
        // checks the contents alone; the " #" ends them, so "file ab #12" does not match.
        items.insert(QDir(root).relativeFilePath(path), value + QStringLiteral(" #%1").arg(inodeOf(path)));
    }
    return items;
}

// A wrapper's tree as text, to compare what was written with what is read back.
QString describe(FileWrapper &wrapper)
{
    // Recurses through folders and leaves out the top wrapper's own name, its inode and its dates,
    // so a tree built in memory can equal one read from any path. The nestedFolder() tree gives
    // "folder{.hidden=file();a.xml=file(alpha);link=link(a.xml);sub=folder{b.xml=file(deep);};}".
    switch (wrapper.kind()) {
    case FileWrapper::Kind::RegularFile:
        return QStringLiteral("file(") + QString::fromUtf8(wrapper.regularFileContents().value_or("<none>")) + u')';
    case FileWrapper::Kind::SymbolicLink:
        return QStringLiteral("link(") + wrapper.symbolicLinkDestination() + u')';
    case FileWrapper::Kind::Folder:
        break;
    }
    // Folders alone get here, since the other two kinds have returned from the switch.
    QString text = QStringLiteral("folder{");
    for (auto it = wrapper.fileWrappers().begin(); it != wrapper.fileWrappers().end(); ++it)
        text += it.key() + u'=' + describe(*it.value()) + u';';
    return text + u'}';
}

// Gives a new tree on each call, so one copy can be written and another kept untouched for
// comparison. It covers a plain file, an empty hidden file, a subfolder and a link. That makes
// five entries below the root, counting the file in "sub", which the test of failures part-way
// through relies on.
std::shared_ptr<FileWrapper> nestedFolder()
{
    // The preferred name is set before the child is added, because it is the name the parent tries
    // to file the child under.
    auto inner = FileWrapper::folder();
    inner->addRegularFileWithContents("deep", QStringLiteral("b.xml"));
    inner->setPreferredFilename(QStringLiteral("sub"));
    auto root = FileWrapper::folder();
    root->addRegularFileWithContents("alpha", QStringLiteral("a.xml"));
    root->addRegularFileWithContents(QByteArray(), QStringLiteral(".hidden"));
    root->addFileWrapper(inner);
    auto link = FileWrapper::symbolicLink(QStringLiteral("a.xml"));
    link->setPreferredFilename(QStringLiteral("link"));
    root->addFileWrapper(link);
    return root;
}

// GoogleTest constructs a new fixture for each TEST_F, so every test starts with its own empty
// temporary directory, and loops inside a test do not.
class FileWrapperTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Nothing but these names may sit in the test folder: temporary siblings must be gone.
    QStringList siblings() const
    {
        // Hidden is essential here: the temporary siblings a write makes begin with a dot and
        // would escape a plain listing.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // An existing package: a.xml, b.xml, sub/c.xml.
    void makePackage()
    {
        // Each file holds a single byte, which the size check in the reading test counts on.
        // Together with "sub" the package has four entries.
        writeFile(path(QStringLiteral("pkg/a.xml")), "a");
        writeFile(path(QStringLiteral("pkg/b.xml")), "b");
        writeFile(path(QStringLiteral("pkg/sub/c.xml")), "c");
    }
    // Reads lazily unless told otherwise: contents are fetched at first access, so changing or
    // deleting a file after this call can affect what the wrapper returns. A failure is recorded
    // with EXPECT and null is returned, so the caller needs its own ASSERT if it is to stop before
    // using the pointer.
    std::shared_ptr<FileWrapper> read(const QString &name, bool immediate = false)
    {
        Error error;
        auto wrapper = FileWrapper::fromPath(path(name), immediate, &error);
        EXPECT_TRUE(wrapper) << error.description().toStdString();
        return wrapper;
    }

    // Deletes the directory and what is in it on destruction. Some tests remove the directory and
    // create it again at the same path, which keeps path() and siblings() valid.
    QTemporaryDir m_dir;
};

// Names, attributes and link destinations are available straight after the read, while the
// contents of files wait for the first access. Deleting files between the read and the access
// shows which of the two modes was used.
TEST_F(FileWrapperTest, ReadsTreeWithContentsOnFirstAccess)
{
    makePackage();
    // The destination is relative, and must be returned as the text "a.xml" and not resolved to a
    // full path.
    ASSERT_EQ(::symlink("a.xml", QFile::encodeName(path(QStringLiteral("pkg/link"))).constData()), 0);
    auto package = read(QStringLiteral("pkg"));
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->isFolder());
    EXPECT_EQ(package->filename(), QStringLiteral("pkg"));
    EXPECT_TRUE(package->fileAttributes().isDirectory());
    EXPECT_EQ(package->fileWrappers().keys(),
        (QStringList {
            QStringLiteral("a.xml"), QStringLiteral("b.xml"), QStringLiteral("link"), QStringLiteral("sub")}));
    auto a = package->fileWrappers().value(QStringLiteral("a.xml"));
    EXPECT_EQ(a->filename(), QStringLiteral("a.xml"));
    EXPECT_EQ(a->fileAttributes().size(), 1);
    // The recorded inode must be that of the file on disk; comparing the two is how later tests
    // see which file a wrapper stands for.
    EXPECT_EQ(a->fileAttributes().inode(), inodeOf(path(QStringLiteral("pkg/a.xml"))));
    EXPECT_FALSE(a->fileAttributes().isDirectory());
    EXPECT_EQ(
        package->fileWrappers().value(QStringLiteral("link"))->symbolicLinkDestination(), QStringLiteral("a.xml"));

    // Lazy: a file removed before its first access reads as none, with the reason.
    QFile::remove(path(QStringLiteral("pkg/b.xml")));
    auto b = package->fileWrappers().value(QStringLiteral("b.xml"));
    EXPECT_FALSE(b->regularFileContents());
    EXPECT_EQ(b->contentsError().code(), FileWrapper::ReadNoSuchFileError);
    EXPECT_EQ(a->regularFileContents(), QByteArray("a"));

    // Immediate: the contents are in memory before the file goes.
    auto immediate = read(QStringLiteral("pkg/sub"), true);
    QFile::remove(path(QStringLiteral("pkg/sub/c.xml")));
    EXPECT_EQ(immediate->fileWrappers().value(QStringLiteral("c.xml"))->regularFileContents(), QByteArray("c"));
}

// A failed read returns null and describes itself in the error: the wrapper's own domain and code,
// with the path given both as a value for code and within the text for people.
TEST_F(FileWrapperTest, MissingPathIsAClearError)
{
    Error error;
    EXPECT_FALSE(FileWrapper::fromPath(path(QStringLiteral("missing")), false, &error));
    EXPECT_EQ(error.domain(), FileWrapper::ErrorDomain);
    EXPECT_EQ(error.code(), FileWrapper::ReadNoSuchFileError);
    EXPECT_EQ(error.userInfo().value(Error::FilePathKey).toString(), path(QStringLiteral("missing")));
    EXPECT_TRUE(error.description().contains(path(QStringLiteral("missing"))));
    EXPECT_TRUE(error.description().contains(QStringLiteral("No such file")));
}

// The full time is kept as seconds and nanoseconds, beside a QDateTime that can hold no more than
// milliseconds.
TEST_F(FileWrapperTest, ModificationDateKeepsNanoseconds)
{
    writeFile(path(QStringLiteral("f")), "x");
    // The first element is the access time and the second the modification time. With 123456789 ns
    // after second 1700000000, the date in milliseconds is 1700000000 * 1000 + 123 =
    // 1700000000123; the other 456789 ns survive in tv_nsec alone.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(QStringLiteral("f"))).constData(), times, 0), 0);
    auto file = read(QStringLiteral("f"));
    EXPECT_EQ(file->fileAttributes().modificationTime().tv_sec, 1700000000);
    EXPECT_EQ(file->fileAttributes().modificationTime().tv_nsec, 123456789);
    EXPECT_EQ(file->fileAttributes().modificationDate().toMSecsSinceEpoch(), 1700000000123);
    EXPECT_EQ(file->fileAttributes().modificationDate().timeSpec(), Qt::UTC);
}

// The name returned by adding is the key the child really has, which callers must use instead of
// the one they asked for. Here "x" is taken, so the second child becomes "1__x", while its
// preferred name stays "x".
TEST_F(FileWrapperTest, AddingUnderATakenNameRenamesTheChild)
{
    auto folder = FileWrapper::folder();
    EXPECT_EQ(folder->addRegularFileWithContents("1", QStringLiteral("x")), QStringLiteral("x"));
    auto second = FileWrapper::regularFile("2");
    second->setPreferredFilename(QStringLiteral("x"));
    EXPECT_EQ(folder->addFileWrapper(second), QStringLiteral("1__x"));
    EXPECT_EQ(second->filename(), QStringLiteral("1__x"));
    EXPECT_EQ(second->preferredFilename(), QStringLiteral("x"));
    // Removal goes by the wrapper and not by its preferred name; otherwise this would take away
    // the first child, which holds the key "x".
    folder->removeFileWrapper(second);
    EXPECT_EQ(folder->fileWrappers().keys(), QStringList {QStringLiteral("x")});
}

// Each kind written where nothing was, over the same kind and over another kind, with and without the rename flags.
TEST_F(FileWrapperTest, WritesAndReadsBackEachKind)
{
    // Functions and not ready-made wrappers, because a write changes the wrapper it is called on,
    // such as its filename. Each pass needs a new one, and the final comparison needs one that was
    // never written. The link points at nothing, so replacing it must act on the link itself.
    const std::vector<std::function<std::shared_ptr<FileWrapper>()>> makers = {
        [] { return FileWrapper::regularFile("contents"); },
        [] { return FileWrapper::regularFile(QByteArray()); },
        [] { return nestedFolder(); },
        [] { return FileWrapper::symbolicLink(QStringLiteral("../elsewhere")); },
    };
    for (bool simulate : {false, true}) {
        for (size_t made = 0; made < makers.size(); ++made) {
            // One step beyond the last maker stands for an empty place: with four makers, before
            // == 4 writes nothing first. That gives 4 kinds over 5 starting states, twice, or 40
            // passes.
            for (size_t before = 0; before <= makers.size(); ++before) {
                SCOPED_TRACE(testing::Message() << "simulate " << simulate << " kind " << made << " over " << before);
                // Both calls are needed, as the last pass may have left any kind: the first clears
                // a folder, the second a file or a link. Whichever does not apply does nothing, so
                // the results are not checked.
                QDir(path(QStringLiteral("item"))).removeRecursively();
                QFile::remove(path(QStringLiteral("item")));
                Error error;
                if (before < makers.size()) {
                    ASSERT_TRUE(makers[before]()->writeToPath(path(QStringLiteral("item")), &error));
                }
                auto wrapper = makers[made]();
                FileWrapper::WriteOptions options;
                options.simulateNoLinksOrExchange = simulate;
                ASSERT_TRUE(wrapper->writeToPath(path(QStringLiteral("item")), &error, options))
                    << error.description().toStdString();
                EXPECT_EQ(siblings(), QStringList {QStringLiteral("item")});
                EXPECT_EQ(wrapper->filename(), QStringLiteral("item"));
                // Reading immediately brings a failure to load the contents to light here and not
                // later inside describe().
                auto back = read(QStringLiteral("item"), true);
                ASSERT_TRUE(back);
                EXPECT_EQ(describe(*back).toStdString(), describe(*makers[made]()).toStdString());
            }
        }
    }
}

// Saving a package over itself should cost no more than what changed: untouched files are
// hard-linked into the new folder, and new ones are written. With simulateNoLinksOrExchange set
// the same tree must result, but from copies.
TEST_F(FileWrapperTest, RewriteLinksUnchangedEntriesAndWritesTheRest)
{
    for (bool simulate : {false, true}) {
        SCOPED_TRACE(simulate ? "copying" : "linking");
        QDir(path(QStringLiteral("pkg"))).removeRecursively();
        makePackage();
        // Taken before the read, so that the inodes of the original files are known once the
        // folder has been replaced.
        const QMap<QString, QString> before = snapshot(path(QStringLiteral("pkg")));
        auto package = read(QStringLiteral("pkg"));
        package->removeFileWrapper(package->fileWrappers().value(QStringLiteral("b.xml")));
        package->addRegularFileWithContents("new", QStringLiteral("n.xml"));
        FileWrapper::WriteOptions options;
        options.simulateNoLinksOrExchange = simulate;
        Error error;
        ASSERT_TRUE(package->writeToPath(path(QStringLiteral("pkg")), &error, options))
            << error.description().toStdString();
        EXPECT_EQ(siblings(), QStringList {QStringLiteral("pkg")});
        const QMap<QString, QString> after = snapshot(path(QStringLiteral("pkg")));
        EXPECT_EQ(after.keys(),
            (QStringList {
                QStringLiteral("a.xml"), QStringLiteral("n.xml"), QStringLiteral("sub"), QStringLiteral("sub/c.xml")}));
        for (const auto &[unchanged, contents] :
            {std::pair {QStringLiteral("a.xml"), "a"}, std::pair {QStringLiteral("sub/c.xml"), "c"}}) {
            // The snapshot values include inodes, so equality means the very same file was linked.
            // When copying, the inodes must differ, hence the comparison with !simulate. Just
            // files are compared, since folders cannot be hard-linked and "sub" has to be made
            // anew.
            EXPECT_EQ(after.value(unchanged) == before.value(unchanged), !simulate) << unchanged.toStdString();
            EXPECT_TRUE(after.value(unchanged).startsWith(QStringLiteral("file %1 #").arg(contents)));
        }
        EXPECT_TRUE(after.value(QStringLiteral("n.xml")).startsWith(QStringLiteral("file new")));

        // The written wrapper now stands for the new folder: a second write links even the added file.
        auto added = package->fileWrappers().value(QStringLiteral("n.xml"));
        const quint64 addedInode = added->fileAttributes().inode();
        // Writing refreshes the attributes of the children too. Were the added file still without
        // the inode it was given on disk, the second write could not recognise it as unchanged.
        EXPECT_EQ(addedInode, inodeOf(path(QStringLiteral("pkg/n.xml"))));
        ASSERT_TRUE(package->writeToPath(path(QStringLiteral("pkg")), &error, options));
        EXPECT_EQ(inodeOf(path(QStringLiteral("pkg/n.xml"))) == addedInode, !simulate);
    }
}

// A link is right only if the file on disk is still the one that was read. If it has changed,
// linking would carry the foreign contents into the saved package in place of the wrapper's.
TEST_F(FileWrapperTest, FileChangedOnDiskSinceTheReadIsNotLinked)
{
    makePackage();
    // Loads "a" into memory at once; a lazy read would find the new text at its first access.
    auto package = read(QStringLiteral("pkg"), true);
    const ino_t inode = inodeOf(path(QStringLiteral("pkg/a.xml")));
    // Overwrites in place, so the inode stays the same while the size goes from 1 to 17 bytes.
    // Comparing inodes alone would miss the change.
    writeFile(path(QStringLiteral("pkg/a.xml")), "changed elsewhere");
    Error error;
    ASSERT_TRUE(package->writeToPath(path(QStringLiteral("pkg")), &error));
    EXPECT_NE(inodeOf(path(QStringLiteral("pkg/a.xml"))), inode);
    EXPECT_TRUE(snapshot(path(QStringLiteral("pkg"))).value(QStringLiteral("a.xml")).startsWith("file a #"));
}

// Entries on disk that the wrapper did not see when it read the folder are dropped by default and
// carried over with keepUnknownEntries. An entry that was read and then removed from the wrapper
// must go in both cases, so b.xml is never expected.
TEST_F(FileWrapperTest, UnknownEntriesAreKeptOnlyWhenAsked)
{
    for (bool keep : {false, true}) {
        for (bool simulate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "keep " << keep << " simulate " << simulate);
            QDir(path(QStringLiteral("pkg"))).removeRecursively();
            makePackage();
            auto package = read(QStringLiteral("pkg"));
            // b.xml is removed by the wrapper; the others appear after the read.
            package->removeFileWrapper(package->fileWrappers().value(QStringLiteral("b.xml")));
            // Three places for something unknown: a file at the top, a file within a folder the
            // wrapper knows, and a whole new folder. Keeping them has to work at each level of the
            // tree.
            writeFile(path(QStringLiteral("pkg/late.xml")), "late");
            writeFile(path(QStringLiteral("pkg/sub/late.xml")), "late too");
            writeFile(path(QStringLiteral("pkg/later/x.xml")), "x");
            const ino_t lateInode = inodeOf(path(QStringLiteral("pkg/late.xml")));
            FileWrapper::WriteOptions options;
            options.keepUnknownEntries = keep;
            options.simulateNoLinksOrExchange = simulate;
            Error error;
            ASSERT_TRUE(package->writeToPath(path(QStringLiteral("pkg")), &error, options))
                << error.description().toStdString();
            const QMap<QString, QString> after = snapshot(path(QStringLiteral("pkg")));
            QStringList expected {QStringLiteral("a.xml"), QStringLiteral("sub"), QStringLiteral("sub/c.xml")};
            if (keep)
                expected += {QStringLiteral("late.xml"), QStringLiteral("later"), QStringLiteral("later/x.xml"),
                    QStringLiteral("sub/late.xml")};
            // The snapshot's keys are sorted, and appending the kept names breaks that order:
            // "late.xml" belongs before "sub".
            expected.sort();
            EXPECT_EQ(after.keys(), expected);
            if (keep) {
                EXPECT_TRUE(after.value(QStringLiteral("sub/late.xml")).startsWith("file late too #"));
                // Kept entries are treated like unchanged ones: linked where links may be used,
                // copied otherwise.
                EXPECT_EQ(inodeOf(path(QStringLiteral("pkg/late.xml"))) == lateInode, !simulate);
            }
            EXPECT_EQ(siblings(), QStringList {QStringLiteral("pkg")});
        }
    }
}

// Stops the write after a given number of entries and requires that the target was not touched,
// not even replaced by an equal copy: the snapshots compared include inodes.
TEST_F(FileWrapperTest, FailureLeavesTheOldItemAsItWas)
{
    for (bool simulate : {false, true}) {
        // The package's four entries and the added n.xml make five, and nestedFolder() has five as
        // well. So 0 fails before the first entry and 4 with one still to go, for both writes in
        // this pass.
        for (int failAfter : {0, 1, 3, 4}) { // of the five entries
            SCOPED_TRACE(testing::Message() << "simulate " << simulate << " fail after " << failAfter);
            QDir(path(QStringLiteral("pkg"))).removeRecursively();
            makePackage();
            const QMap<QString, QString> before = snapshot(path(QStringLiteral("pkg")));
            auto package = read(QStringLiteral("pkg"));
            package->addRegularFileWithContents("new", QStringLiteral("n.xml"));
            FileWrapper::WriteOptions options;
            options.simulateNoLinksOrExchange = simulate;
            options.failAfterEntries = failAfter;
            Error error;
            EXPECT_FALSE(package->writeToPath(path(QStringLiteral("pkg")), &error, options));
            EXPECT_EQ(error.code(), FileWrapper::WriteUnknownError);
            EXPECT_EQ(snapshot(path(QStringLiteral("pkg"))), before);
            EXPECT_EQ(siblings(), QStringList {QStringLiteral("pkg")});
            // A new folder that fails leaves nothing at all.
            EXPECT_FALSE(nestedFolder()->writeToPath(path(QStringLiteral("fresh")), &error, options));
            EXPECT_EQ(siblings(), QStringList {QStringLiteral("pkg")});
        }
    }
}

// With lazy contents, a write may be the first to read the source. The failure then carries the
// code of the read that failed, not a write error, and the target keeps its old contents.
TEST_F(FileWrapperTest, UnreadableContentsFailTheWriteAndKeepTheTarget)
{
    writeFile(path(QStringLiteral("source")), "source");
    writeFile(path(QStringLiteral("target")), "target");
    auto lazy = read(QStringLiteral("source"));
    QFile::remove(path(QStringLiteral("source")));
    Error error;
    EXPECT_FALSE(lazy->writeToPath(path(QStringLiteral("target")), &error));
    EXPECT_EQ(error.code(), FileWrapper::ReadNoSuchFileError);
    EXPECT_EQ(siblings(), QStringList {QStringLiteral("target")});
    EXPECT_TRUE(snapshot(m_dir.path()).value(QStringLiteral("target")).startsWith("file target #"));
}

} // namespace

namespace {

// Files are linked when a package is written over itself, but not into another package: two
// packages sharing an inode would both change when a file in one is edited in place.
TEST_F(FileWrapperTest, WritingElsewhereCopiesAndMovesTheWrapperThere)
{
    makePackage();
    auto package = read(QStringLiteral("pkg"));
    Error error;
    ASSERT_TRUE(package->writeToPath(path(QStringLiteral("copy")), &error)) << error.description().toStdString();
    EXPECT_NE(inodeOf(path(QStringLiteral("copy/a.xml"))), inodeOf(path(QStringLiteral("pkg/a.xml"))));
    EXPECT_EQ(describe(*read(QStringLiteral("copy"), true)), describe(*read(QStringLiteral("pkg"), true)));
    EXPECT_EQ(package->filename(), QStringLiteral("copy"));
    // From here on the wrapper stands for the copy, its children included, so a later save is
    // compared with the files in "copy" and not with those in "pkg".
    EXPECT_EQ(package->fileWrappers().value(QStringLiteral("a.xml"))->fileAttributes().inode(),
        inodeOf(path(QStringLiteral("copy/a.xml"))));
    EXPECT_EQ(siblings(), (QStringList {QStringLiteral("copy"), QStringLiteral("pkg")}));
}

} // namespace

namespace {

// Failures only the file-system seam can bring about as root: each leaves the old folder as it was.
TEST_F(FileWrapperTest, SeamFailuresLeaveTheOldFolderAsItWas)
{
    // Each case has a label for the trace, a function that arranges the failure and the code
    // expected. The function is given the package's path because a failing rename and a lack of
    // permission are tied to that path, while space is not. Two bytes are too few even when the
    // old files are linked, since the added file alone needs three.
    const std::vector<std::tuple<const char *, std::function<void(TestingFileSystem &, const QString &)>, qint64>> cases
        = {
            {"no space", [](TestingFileSystem &fs, const QString &) { fs.setSpaceLeft(0); },
                FileSystem::WriteOutOfSpaceError},
            {"space for two bytes", [](TestingFileSystem &fs, const QString &) { fs.setSpaceLeft(2); },
                FileSystem::WriteOutOfSpaceError},
            {"failed rename into place",
                [](TestingFileSystem &fs, const QString &package) { fs.setRenameError(package, EIO, 1); },
                FileSystem::WriteUnknownError},
            {"unwritable", [](TestingFileSystem &fs, const QString &package) { fs.setWritable(package, false); },
                FileSystem::WriteNoPermissionError},
        };
    for (bool simulate : {false, true}) {
        for (const auto &[name, setUp, code] : cases) {
            SCOPED_TRACE(testing::Message() << name << " simulate " << simulate);
            QDir(path(QStringLiteral("pkg"))).removeRecursively();
            makePackage();
            const QMap<QString, QString> before = snapshot(path(QStringLiteral("pkg")));
            auto package = read(QStringLiteral("pkg"));
            package->addRegularFileWithContents("new", QStringLiteral("n.xml"));
            TestingFileSystem fileSystem;
            // Installed after the package has been built and read, so the failure is there for the
            // write alone. It is declared after the file system it refers to and is therefore
            // destroyed first, at the end of each pass.
            TestingFileSystem::Installer installer(fileSystem);
            setUp(fileSystem, path(QStringLiteral("pkg")));
            FileWrapper::WriteOptions options;
            options.simulateNoLinksOrExchange = simulate;
            Error error;
            EXPECT_FALSE(package->writeToPath(path(QStringLiteral("pkg")), &error, options));
            // These errors keep the file system's domain and code, unlike a missing path on
            // reading, which is reported in the wrapper's domain.
            EXPECT_EQ(error.domain(), FileSystem::ErrorDomain);
            EXPECT_EQ(error.code(), code) << error.description().toStdString();
            EXPECT_EQ(snapshot(path(QStringLiteral("pkg"))), before);
            EXPECT_EQ(siblings(), QStringList {QStringLiteral("pkg")});
        }
    }
}

// Refused links fall back to copies; any other failure to link fails the write.
TEST_F(FileWrapperTest, RefusedLinksAreCopied)
{
    // The first four mean that a link cannot be made here, for example across devices or with too
    // many links, and copying still can succeed. EIO is the exception: it points to a real fault,
    // so the write has to fail.
    for (int refusal : {EMLINK, EXDEV, EPERM, EOPNOTSUPP, EIO}) {
        SCOPED_TRACE(refusal);
        QDir(path(QStringLiteral("pkg"))).removeRecursively();
        makePackage();
        const ino_t inode = inodeOf(path(QStringLiteral("pkg/a.xml")));
        auto package = read(QStringLiteral("pkg"));
        TestingFileSystem fileSystem;
        TestingFileSystem::Installer installer(fileSystem);
        fileSystem.setLinkError(refusal);
        Error error;
        EXPECT_EQ(package->writeToPath(path(QStringLiteral("pkg")), &error), refusal != EIO);
        // After a fallback the inode must differ from the original's, which shows a copy was made.
        // For EIO the comparison is with 0, the value for a missing file, so it checks that a.xml
        // still exists.
        EXPECT_NE(inodeOf(path(QStringLiteral("pkg/a.xml"))), refusal == EIO ? 0 : inode);
        EXPECT_TRUE(snapshot(path(QStringLiteral("pkg"))).value(QStringLiteral("a.xml")).startsWith("file a #"));
        EXPECT_EQ(siblings(), QStringList {QStringLiteral("pkg")});
    }
}

// Once the new item is in place, a failure to sync its folder is logged, not reported as a lost write.
TEST_F(FileWrapperTest, FailedSyncAfterTheSwapKeepsTheWrite)
{
    // Covers a folder that replaces an existing package and a file written where nothing was, each
    // with and without the simulation.
    for (bool simulate : {false, true}) {
        for (bool folder : {false, true}) {
            SCOPED_TRACE(testing::Message() << "simulate " << simulate << " folder " << folder);
            QDir(path(QStringLiteral("item"))).removeRecursively();
            if (folder)
                makePackage();
            TestingFileSystem fileSystem;
            TestingFileSystem::Installer installer(fileSystem);
            // The error is set on the folder that holds the target, not on the target, so the
            // contents are written and put in place before the failing step.
            fileSystem.setSyncError(m_dir.path(), EIO);
            auto wrapper = folder ? nestedFolder() : FileWrapper::regularFile("contents");
            FileWrapper::WriteOptions options;
            options.simulateNoLinksOrExchange = simulate;
            Error error;
            const QString target = path(folder ? QStringLiteral("pkg") : QStringLiteral("item"));
            EXPECT_TRUE(wrapper->writeToPath(target, &error, options)) << error.description().toStdString();
            EXPECT_EQ(describe(*read(QFileInfo(target).fileName(), true)), describe(*wrapper));
            EXPECT_EQ(siblings(), QStringList {QFileInfo(target).fileName()});
            // The next pass may use the other name, and its listing must not find this target. The
            // first call clears a folder, the second a file.
            QDir(target).removeRecursively();
            QFile::remove(target);
        }
    }
}

// Hidden siblings a write leaves while it runs: ".<name>.<purpose>-" and 16 hex digits, the writer's process id in
// the first 8. 7fffffff is no process's.
QString leftover(const QString &name, const QString &purpose, pid_t writer = 0x7fffffff)
{
    // The process id is padded to eight hex digits: for "pkg", "tmp" and process 4242 the name is
    // ".pkg.tmp-000010920123abcd", and with the default writer ".pkg.tmp-7fffffff0123abcd". The id
    // lets a later write tell the remains of a dead process from the work of a live one.
    return QStringLiteral(".%1.%2-%3%4")
        .arg(name, purpose)
        .arg(quint32(writer), 8, 16, QLatin1Char('0'))
        .arg(QStringLiteral("0123abcd"));
}

// A crash can leave the new item half built beside the old one, or the old folder moved aside with nothing in its
// place: the next write removes the first and puts the second back before it writes.
TEST_F(FileWrapperTest, NextWriteCleansUpAfterACrashedOne)
{
    const QString temporary = leftover(QStringLiteral("pkg"), QStringLiteral("tmp"));
    const QString aside = leftover(QStringLiteral("pkg"), QStringLiteral("old"));
    // Not of a write's shape, or of a write still running (this process's): left alone.
    const QStringList others {QStringLiteral(".pkg.tmp-short"), QStringLiteral(".pkg.lock"),
        leftover(QStringLiteral("pkgx"), QStringLiteral("tmp"), ::getpid())};
    // Decides what the folder set aside means. With the package missing it is the sole copy and
    // has to be put back; with the package present it has been superseded and has to be deleted.
    for (bool packageMissing : {false, true}) {
        for (bool simulate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "package missing " << packageMissing << " simulate " << simulate);
            // Clears the whole directory and not just the package, as the hidden names and the
            // bystanders would otherwise carry over into the next pass.
            QDir(m_dir.path()).removeRecursively();
            QDir().mkpath(m_dir.path());
            makePackage();
            writeFile(path(temporary + QStringLiteral("/a.xml")), "half");
            for (const QString &other : others)
                writeFile(path(other), "not ours");
            if (packageMissing)
                ASSERT_TRUE(QDir().rename(path(QStringLiteral("pkg")), path(aside)));
            else
                writeFile(path(aside + QStringLiteral("/a.xml")), "replaced");

            // A new folder that keeps what else is there: after a put back, that is the old package.
            auto wrapper = FileWrapper::folder();
            wrapper->addRegularFileWithContents("new", QStringLiteral("n.xml"));
            FileWrapper::WriteOptions options;
            // The wrapper knows n.xml alone, so the other files can appear in the result only if
            // the old package was back in place before the write looked for entries to keep.
            options.keepUnknownEntries = true;
            options.simulateNoLinksOrExchange = simulate;
            Error error;
            ASSERT_TRUE(wrapper->writeToPath(path(QStringLiteral("pkg")), &error, options))
                << error.description().toStdString();
            EXPECT_EQ(snapshot(path(QStringLiteral("pkg"))).keys(),
                (QStringList {QStringLiteral("a.xml"), QStringLiteral("b.xml"), QStringLiteral("n.xml"),
                    QStringLiteral("sub"), QStringLiteral("sub/c.xml")}));
            // Three folders held an a.xml: "half" in the unfinished one, "replaced" in the
            // superseded one and "a" in the real package. The contents show which of them
            // survived.
            EXPECT_TRUE(snapshot(path(QStringLiteral("pkg"))).value(QStringLiteral("a.xml")).startsWith("file a #"));
            QStringList expected = others + QStringList {QStringLiteral("pkg")};
            expected.sort();
            EXPECT_EQ(siblings(), expected);
        }
    }
}

// A write killed part-way leaves its hidden sibling beside an item that may never be written again (a backup under
// a dated name): the next write to that folder, of any item, removes it, and puts back an item set aside with
// nothing in its place.
TEST_F(FileWrapperTest, LeftoversOfKilledWritesGoAtTheNextWriteToTheFolder)
{
    // One leftover to plant, as a file or a folder, and the names that should remain after an
    // unrelated item is written.
    struct Case
    {
        const char *what;
        QString name;
        bool folder;
        QStringList after; // besides "item"
    };
    // The purpose in the name decides the outcome: "tmp" and "del" are deleted, while "old" is
    // renamed back when its item is missing. The last case uses the parent process, which is
    // running and is not this one, so its leftover has to stay.
    const QList<Case> cases {
        {"a backup's half-built folder",
            leftover(QStringLiteral("Backup 1.quillspinnersettings"), QStringLiteral("tmp")), true, {}},
        {"a half-written file", leftover(QStringLiteral("Keyboard.quillspinner"), QStringLiteral("tmp")), false, {}},
        {"a half-removed package", leftover(QStringLiteral("old.quillspinnersettings"), QStringLiteral("del")), true,
            {}},
        {"a package set aside", leftover(QStringLiteral("pkg"), QStringLiteral("old")), true, {QStringLiteral("pkg")}},
        {"a running writer's", leftover(QStringLiteral("other"), QStringLiteral("tmp"), ::getppid()), true,
            {leftover(QStringLiteral("other"), QStringLiteral("tmp"), ::getppid())}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        writeFile(path(c.folder ? c.name + QStringLiteral("/a.xml") : c.name), "left");
        Error error;
        // Writes "item", which shares no name with any of the leftovers: the cleaning covers the
        // folder as a whole and not just the remains of the item being written.
        ASSERT_TRUE(FileWrapper::regularFile("new")->writeToPath(path(QStringLiteral("item")), &error))
            << error.description().toStdString();
        QStringList expected = c.after + QStringList {QStringLiteral("item")};
        expected.sort();
        EXPECT_EQ(siblings(), expected);
        // The name coming back is not enough; the folder must still hold the file planted in it.
        if (c.after.contains(QStringLiteral("pkg"))) {
            EXPECT_EQ(snapshot(path(QStringLiteral("pkg"))).keys(), QStringList {QStringLiteral("a.xml")});
        }
    }
}

// A write that builds a new item never replaces one that is there by then: not one a crashed write had set aside
// (put back first), not one that appeared since the caller looked.
TEST_F(FileWrapperTest, ANewItemReplacesNothing)
{
    // Both starting states must end alike, with the write refused and the old package under its
    // own name. When it was set aside, it has to be put back before the check for an existing
    // item, or the new folder would take its place.
    for (bool simulate : {false, true}) {
        for (bool setAside : {false, true}) {
            SCOPED_TRACE(testing::Message() << "simulate " << simulate << " set aside " << setAside);
            QDir(m_dir.path()).removeRecursively();
            QDir().mkpath(m_dir.path());
            makePackage();
            const QMap<QString, QString> before = snapshot(path(QStringLiteral("pkg")));
            if (setAside) {
                ASSERT_TRUE(QDir().rename(
                    path(QStringLiteral("pkg")), path(leftover(QStringLiteral("pkg"), QStringLiteral("old")))));
            }
            FileWrapper::WriteOptions options;
            options.simulateNoLinksOrExchange = simulate;
            options.replaceExisting = false;
            Error error;
            EXPECT_FALSE(nestedFolder()->writeToPath(path(QStringLiteral("pkg")), &error, options));
            EXPECT_EQ(error.domain(), FileSystem::ErrorDomain);
            EXPECT_EQ(error.code(), FileSystem::WriteFileExistsError) << error.description().toStdString();
            // Holds for the package that was put back as well, since a rename keeps the inodes
            // recorded in the first snapshot.
            EXPECT_EQ(snapshot(path(QStringLiteral("pkg"))), before);
            EXPECT_EQ(siblings(), QStringList {QStringLiteral("pkg")});
        }
    }
    // Where nothing is, it writes.
    FileWrapper::WriteOptions options;
    // Refusing to replace must not get in the way of creating: the name "new" is free, so the same
    // option lets this write through.
    options.replaceExisting = false;
    Error error;
    EXPECT_TRUE(nestedFolder()->writeToPath(path(QStringLiteral("new")), &error, options))
        << error.description().toStdString();
}

// A removal renames the item aside in one step before it deletes it: killed part-way, nothing of it is left under its
// name, and the next write to the folder removes the rest.
TEST_F(FileWrapperTest, RemovingAnItemTakesItAwayInOneStep)
{
    // Removing a whole folder must leave neither the item nor a hidden remainder. Removing it a
    // second time is an error and not a silent success, so callers have to expect NoSuchFileError
    // for an item that is already gone.
    makePackage();
    Error error;
    ASSERT_TRUE(FileWrapperWriter::removeItem(path(QStringLiteral("pkg")), &error))
        << error.description().toStdString();
    EXPECT_TRUE(siblings().isEmpty()) << siblings().join(u' ').toStdString();
    EXPECT_FALSE(FileWrapperWriter::removeItem(path(QStringLiteral("pkg")), &error));
    EXPECT_EQ(error.code(), FileSystem::NoSuchFileError) << error.description().toStdString();

    // What a removal killed after its rename leaves.
    writeFile(path(leftover(QStringLiteral("pkg"), QStringLiteral("del")) + QStringLiteral("/b.xml")), "half");
    // Nothing is named "pkg" at this point, yet the leftover is deleted and not put back: "del"
    // marks an item whose removal was intended, unlike "old".
    EXPECT_TRUE(FileWrapper::regularFile("x")->writeToPath(path(QStringLiteral("other")), &error));
    EXPECT_EQ(siblings(), QStringList {QStringLiteral("other")});
}

} // namespace
