/*
 * Drives the tracker by hand and compares the changes that each update returns. A tracker takes
 * the tree as it stands when built; the tests then alter files and call update with a moment, the
 * settling time and, in one test, the touched names. Moments are passed in, not slept through, so
 * the border between unsettled and settled is tested to the millisecond. The table covers
 * presented folders and files one at a time, while the pair fixture shows the same event to a
 * tracker of the file and one of its folder.
 */
#include "Platform/Foundation/Files/FilePresenterTracker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

using platform::FilePresenterTracker;
using Change = FilePresenterTracker::Change;
using namespace std::chrono_literals;

namespace {

// Rewrites an existing file in place rather than replacing it. The data is flushed when `file`
// closes on return, so an update that follows sees the new size.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Swaps two paths in one step; both must exist. Neither name is missing at any moment, which a
// removal followed by a rename could not promise.
void exchange(const QString &a, const QString &b)
{
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                  QFile::encodeName(b).constData(), RENAME_EXCHANGE),
        0);
}

// One row of the table: `act` alters the tree, and the other two functions give the changes
// expected from it. They are functions because the temporary path is known only when the test
// runs.
struct Case
{
    // Also makes up the name of the generated test, so it has to stay unique after the conversion
    // at the end of the table.
    const char *name;
    bool presentFolder; // else the file "item/a" is presented
    std::function<void(const QString &item)> act;
    // Heard at once, and once the settling time has passed.
    std::function<std::vector<Change>(const QString &item)> atOnce;
    std::function<std::vector<Change>(const QString &item)> settled;
};

class FilePresenterTrackerTest : public testing::TestWithParam<Case>
{ };

TEST_P(FilePresenterTrackerTest, ReportsWhatChanged)
{
    const Case &test = GetParam();
    QTemporaryDir dir;
    const QString item = QDir(dir.path()).canonicalPath() + QStringLiteral("/item");
    QDir().mkpath(item);
    writeFile(item + QStringLiteral("/a"), "one");
    FilePresenterTracker tracker(test.presentFolder ? item : item + QStringLiteral("/a"));
    const auto start = FilePresenterTracker::Clock::now();
    // The entries that were there at construction must not be reported as new.
    EXPECT_TRUE(tracker.update(start, 1s).empty());

    test.act(item);
    EXPECT_EQ(tracker.update(start, 1s), test.atOnce(item)) << test.name;
    // The settling time counts from the update at `start`, which first saw the change: after 999
    // ms a deletion is still held back, at exactly 1 s it is due.
    EXPECT_EQ(tracker.update(start + 999ms, 1s), std::vector<Change>()) << test.name;
    EXPECT_EQ(tracker.update(start + 1s, 1s), test.settled(item)) << test.name;
    // Whatever was reported before must not be repeated later.
    EXPECT_EQ(tracker.update(start + 5s, 1s), std::vector<Change>()) << test.name;
}

const auto none = [](const QString &) { return std::vector<Change>(); };

// Appearances, rewrites and renames are expected at once, disappearances only once settled, since
// until then the name may come back.
INSTANTIATE_TEST_SUITE_P(Cases, FilePresenterTrackerTest,
    testing::Values(Case {"entry appeared", true, [](const QString &item) { writeFile(item + "/b", "new"); },
                        [](const QString &item) {
                            // The third value is the new path of a move and stays empty for the
                            // other kinds.
                            return std::vector<Change> {{Change::SubitemAppeared, item + "/b", {}}};
                        },
                        none},
        Case {"entry rewritten", true, [](const QString &item) { writeFile(item + "/a", "longer"); },
            [](const QString &item) {
                return std::vector<Change> {{Change::SubitemChanged, item + "/a", {}}};
            },
            none},
        Case {"entry renamed", true, [](const QString &item) { QFile::rename(item + "/a", item + "/b"); },
            [](const QString &item) {
                // Both names are matched into a single move, not a deletion and an appearance.
                return std::vector<Change> {{Change::SubitemMoved, item + "/a", item + "/b"}};
            },
            none},
        Case {"entry deleted, once settled", true, [](const QString &item) { QFile::remove(item + "/a"); }, none,
            [](const QString &item) {
                return std::vector<Change> {{Change::SubitemDeleted, item + "/a", {}}};
            }},
        Case {"entry replaced by a rename over it", true,
            [](const QString &item) {
                // No update runs between these steps, so the tracker sees only the result: another
                // file under the old name. "a.tmp" must not be reported.
                writeFile(item + "/a.tmp", "two");
                QFile::remove(item + "/a");
                QFile::rename(item + "/a.tmp", item + "/a");
            },
            [](const QString &item) {
                return std::vector<Change> {{Change::SubitemChanged, item + "/a", {}}};
            },
            none},
        Case {"folder swapped for another", true,
            [](const QString &item) {
                QDir().mkpath(item + ".new");
                writeFile(item + ".new/a", "one");
                exchange(item + ".new", item);
                // After the exchange this name leads to the old folder, so the new one stays in
                // place as `item`.
                QDir(item + ".new").removeRecursively();
            },
            [](const QString &item) {
                // The new folder holds an "a" with the same contents; the swap is told once, for
                // the folder, with nothing about its entries.
                return std::vector<Change> {{Change::ItemChanged, item, {}}};
            },
            none},
        Case {"folder renamed within its folder", true, [](const QString &item) { QDir().rename(item, item + "2"); },
            [](const QString &item) {
                return std::vector<Change> {{Change::ItemMoved, item, item + "2"}};
            },
            none},
        Case {"folder deleted, once settled", true, [](const QString &item) { QDir(item).removeRecursively(); }, none,
            [](const QString &item) {
                // The entry "a" goes as well, but only the folder itself is reported.
                return std::vector<Change> {{Change::ItemDeleted, item, {}}};
            }},
        Case {"file written", false, [](const QString &item) { writeFile(item + "/a", "two!"); },
            [](const QString &item) {
                // The same kind of write that gives SubitemChanged to a presented folder is a
                // change of the item itself when the file is presented.
                return std::vector<Change> {{Change::ItemChanged, item + "/a", {}}};
            },
            none},
        Case {"file renamed", false, [](const QString &item) { QFile::rename(item + "/a", item + "/c"); },
            [](const QString &item) {
                return std::vector<Change> {{Change::ItemMoved, item + "/a", item + "/c"}};
            },
            none},
        Case {"file deleted, once settled", false, [](const QString &item) { QFile::remove(item + "/a"); }, none,
            [](const QString &item) {
                return std::vector<Change> {{Change::ItemDeleted, item + "/a", {}}};
            }}),
    [](const testing::TestParamInfo<Case> &info) {
        // Test names take letters, digits and underscores, so the rest is replaced: "file deleted,
        // once settled" becomes "file_deleted__once_settled".
        std::string name = info.param.name;
        // The cast below is needed because isalnum is undefined for negative values, which a plain
        // char may have.
        for (char &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A file "a" in a folder, with a tracker of each.
class FilePresenterTrackerPairTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = QDir(dir.path()).canonicalPath();
        file = folder + QStringLiteral("/a");
        writeFile(file, "one");
        // Built after the file is written, so the file belongs to the state both start from.
        fileTracker.emplace(file);
        folderTracker.emplace(folder);
    }

    QTemporaryDir dir;
    QString folder;
    QString file;
    // Optional because a tracker needs its path at construction, and the path is known only in
    // SetUp.
    std::optional<FilePresenterTracker> fileTracker;
    std::optional<FilePresenterTracker> folderTracker;
};

// Gone from sight and back before the settling time is a change, never a deletion.
TEST_F(FilePresenterTrackerPairTest, ItemBackInTimeIsAChange)
{
    const auto start = FilePresenterTracker::Clock::now();
    QFile::remove(file);
    // The first update that misses the file starts its settling time and reports nothing yet.
    EXPECT_TRUE(fileTracker->update(start, 1s).empty());
    EXPECT_TRUE(folderTracker->update(start, 1s).empty());
    writeFile(file, "one");
    // Back after half the settling time: each tracker reports one change, in its own terms.
    EXPECT_EQ(fileTracker->update(start + 500ms, 1s), std::vector<Change>({{Change::ItemChanged, file, {}}}));
    EXPECT_EQ(folderTracker->update(start + 500ms, 1s), std::vector<Change>({{Change::SubitemChanged, file, {}}}));
    // By now a full second has passed since the file was missed, so a deletion still pending would
    // come out here.
    EXPECT_TRUE(fileTracker->update(start + 2s, 1s).empty());
    EXPECT_TRUE(folderTracker->update(start + 2s, 1s).empty());
}

// A name the watch saw made anew or written changed, even when inode, time and size look the same (an inode
// reused at once, a clock coarser than the writes).
TEST_F(FilePresenterTrackerPairTest, TouchedNameIsAChangeEvenWhenItLooksTheSame)
{
    const auto now = FilePresenterTracker::Clock::now();
    // Nothing on disk has been altered; the change comes from the touched name alone.
    EXPECT_EQ(fileTracker->update(now, 1s, {file}), std::vector<Change>({{Change::ItemChanged, file, {}}}));
    EXPECT_EQ(folderTracker->update(now, 1s, {file}), std::vector<Change>({{Change::SubitemChanged, file, {}}}));
    // A touched name counts for the update it is passed to and leaves nothing behind for the next.
    EXPECT_TRUE(fileTracker->update(now, 1s).empty());
    EXPECT_TRUE(folderTracker->update(now, 1s).empty());
}

} // namespace
