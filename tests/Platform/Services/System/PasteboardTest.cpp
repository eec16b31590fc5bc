/*
 * Checks pasteboards as files below the session's runtime folder, shared by every process that
 * opens them. Changes made through Pasteboard are looked at from three sides: through its own
 * methods, as files and folder modes on disk, and from other processes, namely Python's plistlib
 * and the pasteboard_peer program. The fixture points the environment at fresh folders before each
 * case. General() hands out one board for the process, so cases run together rely on it finding
 * its folder from the current environment.
 */
#include "Platform/Services/System/Pasteboard.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using platform::Pasteboard;

namespace {

// Runtime and data folders of the test's own, as each login has.
class PasteboardTest : public ::testing::Test
{
protected:
    QString runtime() const { return m_root.filePath(QStringLiteral("runtime")); }
    QString data() const { return m_root.filePath(QStringLiteral("data")); }
    // The path is spelled out here rather than taken from folderPath(), so the cases can hold the
    // two against each other.
    QString generalFile() const { return runtime() + QStringLiteral("/quillspinner/pasteboards/general/items.plist"); }
    QString namedFolder(const QString &encoded) const
    {
        return runtime() + QStringLiteral("/quillspinner/pasteboards/named/") + encoded;
    }

    // Uses lstat, so a symbolic link would show its own mode and not its target's. A missing path
    // gives 0, which matches no expected mode, and the mask keeps the setuid, setgid and sticky
    // bits so that a stray one shows.
    static unsigned modeOf(const QString &path)
    {
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    // The order of these members matters: the root must exist before runtime() can name a folder
    // in it, and that folder is made, open to its owner alone, before the environment points to
    // it. The data folder is not made, since cases check that it never appears.
    QTemporaryDir m_root;
    bool m_made = QDir().mkdir(runtime())
        && QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qstest::ScopedEnvironment m_environment {
        {{"XDG_RUNTIME_DIR", runtime().toUtf8()}, {"XDG_DATA_HOME", data().toUtf8()}}};
};

TEST_F(PasteboardTest, HoldsTextOrNothingAndCountsChanges)
{
    Pasteboard &board = Pasteboard::general();
    EXPECT_FALSE(board.string());
    EXPECT_EQ(board.changeCount(), 0u);
    board.setString(QStringLiteral(""));
    // An empty string is still a string, unlike the board before the first change or after
    // clear().
    ASSERT_TRUE(board.string());
    EXPECT_TRUE(board.string()->isEmpty());
    // This character lies outside the basic plane and takes two UTF-16 units in a QString, so a
    // conversion that handled units singly would break it.
    board.setString(QStringLiteral("x\U0001F600"));
    EXPECT_EQ(*board.string(), QStringLiteral("x\U0001F600"));
    board.clear();
    EXPECT_FALSE(board.string());
    // Two setString calls and one clear make 3; reading does not count.
    EXPECT_EQ(board.changeCount(), 3u);
}

TEST_F(PasteboardTest, ItemsFileIsWhatPlistlibReadsAndWrites)
{
    Pasteboard &board = Pasteboard::general();
    // Two items, the first offering the same content in two types. The raw bytes begin with a
    // zero, hence the explicit length of 2. The whole call counts as one change.
    ASSERT_TRUE(board.setItems({{{Pasteboard::PlainTextType, QStringLiteral("caf\u00e9 \U0001F600")},
                                    {Pasteboard::HtmlType, QStringLiteral("<b>b</b>")}},
        {{QStringLiteral("com.example.raw"), QByteArray("\x00\xff", 2)}}}));
    ASSERT_TRUE(board.addItems({{{Pasteboard::RtfType, QByteArray("{\\rtf1 x}")}}}));

    // Exactly the layout other programs read: strings as UTF-8 data, nothing else in the file.
    const auto read = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                                       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                                       "print(sorted(d.keys()), d['changeCount'], d['persistent'])\n"
                                                       "for item in d['items']: print(sorted(item.items()))\n"),
        {}, {generalFile()});
    ASSERT_TRUE(read.ok()) << read.err.toStdString();
    // The count is 2, one for setItems and one for addItems, which appended a third item. Python
    // sorts the types within an item, so the HTML comes before the plain text whatever order the
    // file has.
    EXPECT_EQ(read.out,
        QByteArray("['changeCount', 'items', 'persistent'] 2 False\n"
                   "[('text/html', b'<b>b</b>'), ('text/plain;charset=utf-8', b'caf\\xc3\\xa9 \\xf0\\x9f\\x98\\x80')]\n"
                   "[('com.example.raw', b'\\x00\\xff')]\n"
                   "[('text/rtf', b'{\\\\rtf1 x}')]\n"));

    // Another program replaces it; we read its items and count.
    const auto write
        = qstest::runPython(QStringLiteral("import plistlib, sys, os\n"
                                           "p = sys.argv[1]\n"
                                           "d = {'changeCount': 41, 'persistent': False, 'items': [\n"
                                           "  {'text/plain;charset=utf-8': 'from python \\u00e9'.encode()},\n"
                                           "  {'com.example.raw': b'\\x01'}]}\n"
                                           "plistlib.dump(d, open(p + '.new', 'wb'))\n"
                                           "os.rename(p + '.new', p)\n"),
            {}, {generalFile()});
    ASSERT_TRUE(write.ok()) << write.err.toStdString();
    // The count comes from the file, 41, and not from the 2 this process had reached, so the board
    // must read the file again on access.
    EXPECT_EQ(board.changeCount(), 41u);
    EXPECT_EQ(board.string(), QStringLiteral("from python \u00e9"));
    ASSERT_EQ(board.numberOfItems(), 2);
    EXPECT_EQ(board.items().at(1).value(QStringLiteral("com.example.raw")), QVariant(QByteArray("\x01")));
    // Our next change counts on from the other program's number, 41 to 42, and its old bytes for
    // this type no longer answer.
    board.setData(QByteArray("y"), QStringLiteral("com.example.raw"));
    EXPECT_EQ(board.changeCount(), 42u);
    EXPECT_EQ(board.dataForType(QStringLiteral("com.example.raw")), QByteArray("y"));
}

TEST_F(PasteboardTest, TwoProcessesAppendingLoseNothing)
{
    constexpr int kEach = 40;
    // The peer program takes "-" for the general pasteboard; the other name opens a named one, so
    // both kinds go through the same race.
    for (const QString &name : {QStringLiteral("-"), QStringLiteral("com.example.shared")}) {
        std::shared_ptr<Pasteboard> named;
        Pasteboard *board = &Pasteboard::general();
        if (name != QLatin1String("-")) {
            // Keeps the named board alive while the plain pointer below is used.
            named = Pasteboard::withName(name, true);
            board = named.get();
        }
        ASSERT_TRUE(board);
        const std::uint64_t start = board->changeCount();
        qstest::ProcessResult peer;
        // runProgram returns only when the peer has ended, so it gets a thread of its own while
        // this one appends at the same time. Its result may be read only after the join.
        std::thread other([&] {
            peer = qstest::runProgram(qstest::programPath(QStringLiteral("pasteboard_peer")),
                {QStringLiteral("append"), name, QString::number(kEach), QStringLiteral("peer")});
        });
        for (int i = 0; i < kEach; ++i)
            ASSERT_TRUE(board->addItems({{{Pasteboard::PlainTextType, QStringLiteral("test %1").arg(i)}}}));
        other.join();
        ASSERT_TRUE(peer.ok()) << peer.err.toStdString();

        // Every append is one change, so 40 from each side add 80. If one process wrote back items
        // it had read before the other's append, both the count and the items would fall short.
        EXPECT_EQ(board->changeCount(), start + 2 * kEach);
        QStringList peers, ours;
        for (const Pasteboard::Item &item : board->items()) {
            // The prefix tells who wrote the item: "peer 0" to "peer 39" or "test 0" to "test 39".
            const QString text = item.value(Pasteboard::PlainTextType).toString();
            (text.startsWith(QLatin1String("peer")) ? peers : ours).append(text);
        }
        ASSERT_EQ(peers.size(), kEach) << name.toStdString();
        ASSERT_EQ(ours.size(), kEach);
        // Each process's items keep their order.
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(peers.at(i), QStringLiteral("peer %1").arg(i));
            EXPECT_EQ(ours.at(i), QStringLiteral("test %1").arg(i));
        }

        // And the peer reads what we wrote.
        board->setString(QStringLiteral("last"));
        const auto read = qstest::runProgram(
            qstest::programPath(QStringLiteral("pasteboard_peer")), {QStringLiteral("read"), name});
        ASSERT_TRUE(read.ok());
        // The peer prints the count and then the text. From a start of 0 that is 81 and "last",
        // since setString is one more change and replaces the 80 items.
        EXPECT_EQ(read.out, QByteArray::number(quint64(start + 2 * kEach + 1)) + "\nlast\n");
    }
}

TEST_F(PasteboardTest, FoldersArePrivateAndNoPasteboardReachesTheDataFolder)
{
    Pasteboard::general().setString(QStringLiteral("secret"));
    const QString general = runtime() + QStringLiteral("/quillspinner/pasteboards/general");
    EXPECT_EQ(Pasteboard::general().folderPath(), general);
    EXPECT_EQ(modeOf(general), 0700u);
    EXPECT_EQ(modeOf(runtime() + QStringLiteral("/quillspinner/pasteboards")), 0700u);
    // Even writing must not create the data folder.
    EXPECT_FALSE(QFileInfo::exists(data()));

    // Names are percent-encoded into one folder of their own, dots included where they would climb.
    const QList<std::pair<QString, QString>> names {
        {QStringLiteral("com.veltoworks.qstouch.settings"), QStringLiteral("com.veltoworks.qstouch.settings")},
        {QStringLiteral("a/b c"), QStringLiteral("a%2Fb%20c")},
        {QStringLiteral(".."), QStringLiteral("%2E%2E")},
        {QStringLiteral("."), QStringLiteral("%2E")},
    };
    for (const auto &[name, encoded] : names) {
        // Without the create flag a board that does not exist yet gives null; the next call makes
        // it.
        EXPECT_FALSE(Pasteboard::withName(name, false)) << name.toStdString();
        const auto board = Pasteboard::withName(name, true);
        ASSERT_TRUE(board) << name.toStdString();
        board->setString(name);
        // For "a/b c" the slash becomes %2F and the space %20, so the name stays one folder and
        // does not turn into a folder inside another.
        EXPECT_EQ(board->folderPath(), namedFolder(encoded));
        EXPECT_EQ(modeOf(namedFolder(encoded)), 0700u);
        // A second object for the same name finds the text the first one stored.
        EXPECT_EQ(Pasteboard::withName(name, false)->string(), name);
    }
    // Fill-in results among them: nothing of them outlives the session on disk.
    EXPECT_FALSE(QFileInfo::exists(data()));
    EXPECT_EQ(modeOf(runtime() + QStringLiteral("/quillspinner/pasteboards/named")), 0700u);
    // QDir counts "." and ".." as entries, so four names give 6.
    EXPECT_EQ(QDir(runtime() + QStringLiteral("/quillspinner/pasteboards/named")).count(), 2u + names.size());
    // Writing the named boards has left the general one as it was.
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("secret"));
    // An empty name is refused even when creating is allowed.
    EXPECT_FALSE(Pasteboard::withName(QString(), true));

    // Takes the plain name, not the encoded one, and removes the folder with its contents.
    Pasteboard::remove(QStringLiteral("a/b c"));
    EXPECT_FALSE(QFileInfo::exists(namedFolder(QStringLiteral("a%2Fb%20c"))));
    EXPECT_FALSE(Pasteboard::withName(QStringLiteral("a/b c"), false));
}

TEST_F(PasteboardTest, PersistenceIsStoredAndOnlyGeneralChangesAreAnnounced)
{
    const auto board = Pasteboard::withName(QStringLiteral("com.example.kept"), true);
    ASSERT_TRUE(board);
    EXPECT_FALSE(board->isPersistent());
    board->setPersistent(true);
    // A fresh object sees the flag, so it is stored and not just kept in the first object.
    EXPECT_TRUE(Pasteboard::withName(QStringLiteral("com.example.kept"), false)->isPersistent());
    // Setting the flag is no change of content and leaves the count at 0.
    EXPECT_EQ(board->changeCount(), 0u);

    QList<QVariant> counts;
    auto &center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(Pasteboard::ChangedNotification,
        [&](const platform::Notification &note) { counts.append(note.userInfo.value(QStringLiteral("changeCount"))); });
    board->setString(QStringLiteral("named"));
    Pasteboard::general().setString(QStringLiteral("general"));
    // The peer changes the general board too, but from another process, which this process's
    // notification center does not announce.
    qstest::runProgram(qstest::programPath(QStringLiteral("pasteboard_peer")),
        {QStringLiteral("append"), QStringLiteral("-"), QStringLiteral("1"), QStringLiteral("peer")});
    // Lets anything still queued be delivered before the observer goes, so that a surplus
    // announcement would be caught.
    QCoreApplication::processEvents();
    center.removeObserver(token);
    // One announcement, carrying count 1 from our own change to the general board. The peer's
    // append shows only in the count read from the file, 2.
    EXPECT_EQ(counts, (QList<QVariant> {QVariant::fromValue(std::uint64_t(1))}));
    EXPECT_EQ(Pasteboard::general().changeCount(), 2u);
}

TEST_F(PasteboardTest, WithoutARuntimeFolderAPrivateFolderInTheHomeServes)
{
    QTemporaryDir home;
    QTemporaryDir temporary;
    // Laid over the fixture's environment: the second list names variables to unset, so no runtime
    // folder is given, while the temporary folder and the home are the case's own.
    qstest::ScopedEnvironment environment(
        {{"TMPDIR", temporary.path().toUtf8()}, {"QUILLSPINNER_HOME", home.path().toUtf8()}}, {"XDG_RUNTIME_DIR"});
    // Whatever someone else made in the shared temporary folder is not used.
    const QString planted = QDir::tempPath() + QStringLiteral("/quillspinner-") + QString::number(geteuid());
    // Made beforehand under a name that ends in the user's id; it must still be empty after the
    // write.
    ASSERT_TRUE(QDir().mkdir(planted));
    Pasteboard::general().setString(QStringLiteral("x"));
    const QString base = home.path() + QStringLiteral("/.runtime");
    EXPECT_EQ(Pasteboard::general().folderPath(), base + QStringLiteral("/pasteboards/general"));
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("x"));
    EXPECT_TRUE(QDir(planted).isEmpty());

    // The home is the user's own: a folder there that others may enter is closed to them again.
    ASSERT_TRUE(QFile::setPermissions(
        base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    // The folder now has mode 0705. The write succeeds and brings it back to 0700 instead of
    // failing or moving elsewhere.
    EXPECT_TRUE(Pasteboard::general().setItems({{{Pasteboard::PlainTextType, QStringLiteral("y")}}}));
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("y"));
}

TEST_F(PasteboardTest, AFillResultLeftInTheDataFolderByAnEarlierVersionIsRemoved)
{
    const QString former = data() + QStringLiteral("/quillspinner/pasteboards/named/com.veltoworks.qstouch.filled");
    ASSERT_TRUE(QDir().mkpath(former));
    QFile items(former + QStringLiteral("/items.plist"));
    ASSERT_TRUE(items.open(QIODevice::WriteOnly));
    // Not a property list, so the removal cannot depend on the old file being readable as one.
    items.write("typed secret");
    items.close();
    // Opening the board by this name is enough to remove the old folder; nothing has to be written
    // first.
    const auto board = Pasteboard::withName(QStringLiteral("com.veltoworks.qstouch.filled"), true);
    ASSERT_TRUE(board);
    EXPECT_FALSE(QFileInfo::exists(former));
    // The board that takes its place lives in the runtime folder.
    EXPECT_TRUE(board->folderPath().startsWith(runtime()));
}

} // namespace
