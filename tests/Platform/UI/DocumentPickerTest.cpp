/*
 * Checks that picking a document reports one result to the delegate, and that moving a file or a
 * package folder leaves an existing item of the same name untouched. Temporary folders hold real
 * files, so the tests read the disk after each pick as well as the delegate's events. The first
 * test goes through the real file dialog, while the second supplies the answer in advance and no
 * dialog opens. In both, the main queue is pumped before the results are read.
 */
#include "Platform/UI/presentation/DocumentPicker.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/Window.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ui::DocumentPicker;

namespace {

// Picks and cancels go into one list, so a comparison also catches a second or a missing callback.
class RecordingDelegate : public ui::DocumentPickerDelegate
{
public:
    QStringList events;
    void didPick(DocumentPicker &, const QUrl &url) override { events.append(url.toLocalFile()); }
    void wasCancelled(DocumentPicker &) override { events.append(QStringLiteral("cancelled")); }
};

// A short write counts as failure too, so a test doesn't go on with a half-written file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker text lets a comparison tell a file that can't be opened from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

TEST(DocumentPickerTest, MoveCopiesIntoTheFolderAndNeverOverwrites)
{
    ui::testing::Session session;
    QTemporaryDir root;
    const QString source = root.filePath(QStringLiteral("linked.qsnippets"));
    const QString target = root.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target));
    const auto delegate = std::make_shared<RecordingDelegate>();

    // The folder holds a file of the same name first: both files stay as they were.
    ASSERT_TRUE(writeFile(source, "new"));
    ASSERT_TRUE(writeFile(QDir(target).filePath(QStringLiteral("linked.qsnippets")), "old"));
    // The value is what the target file should hold after the round. The first round meets the old
    // file and must leave it; the second finds the place free and must put the new one there.
    for (const QByteArray &expected : {QByteArray("old"), QByteArray("new")}) {
        DocumentPicker picker(DocumentPicker::Mode::Move, QUrl::fromLocalFile(source));
        picker.setDelegate(delegate);
        picker.present(&session.window());
        ASSERT_NE(picker.dialog(), nullptr);
        // Choosing the target folder in the dialog stands for the user's answer; the picker itself
        // adds the file name.
        picker.dialog()->selectFile(target);
        static_cast<QDialog *>(picker.dialog())->accept(); // the file dialog's own is protected
        ui::testing::pumpMainQueue();
        EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("linked.qsnippets"))), expected);
        if (expected == "old") {
            EXPECT_EQ(delegate->events, QStringList({QStringLiteral("cancelled")}));
            EXPECT_EQ(readFile(source), "new");
            // Frees the name for the second round, and the events are cleared so that round is
            // judged on its own.
            QFile::remove(QDir(target).filePath(QStringLiteral("linked.qsnippets")));
            delegate->events.clear();
        } else {
            EXPECT_EQ(delegate->events, QStringList({QDir(target).filePath(QStringLiteral("linked.qsnippets"))}));
            // A completed move takes the source away, whereas the refused one above left it
            // readable.
            EXPECT_FALSE(QFile::exists(source));
        }
    }
}

TEST(DocumentPickerTest, APackageFolderIsOneDocument)
{
    ui::testing::Session session;
    QTemporaryDir root;
    const QString package = root.filePath(QStringLiteral("Mine.qpackage"));
    ASSERT_TRUE(QDir().mkpath(package + QStringLiteral("/inner")));
    ASSERT_TRUE(writeFile(package + QStringLiteral("/index.xml"), "index"));
    ASSERT_TRUE(writeFile(package + QStringLiteral("/inner/group.xml"), "group"));
    const auto delegate = std::make_shared<RecordingDelegate>();
    // Runs one whole pick and returns just its events. An empty answer means the user cancels. The
    // answer has to be set before the picker is presented, because presenting is what uses it up.
    const auto pick = [&](DocumentPicker::Mode mode, const QUrl &file, const std::optional<QUrl> &answer) {
        DocumentPicker picker(mode, file);
        picker.setPackageExtension(QStringLiteral("qpackage"));
        picker.setDelegate(delegate);
        if (answer)
            ui::testing::answerNextDocumentPicker(*answer);
        else
            ui::testing::cancelNextDocumentPicker();
        picker.present(&session.window());
        EXPECT_EQ(picker.dialog(), nullptr) << "an answered picker opens no dialog";
        EXPECT_FALSE(DocumentPicker::hasNextAnswerForTesting());
        ui::testing::pumpMainQueue();
        // Copied before the shared list is cleared, so the next pick starts with no events.
        const QStringList events = delegate->events;
        delegate->events.clear();
        return events;
    };

    // Opening: the package is picked; a plain folder, or a cancel, is no pick.
    EXPECT_EQ(pick(DocumentPicker::Mode::Open, {}, QUrl::fromLocalFile(package)), QStringList({package}));
    // The folder exists but doesn't carry the package extension, so it is reported as a cancel and
    // not as a pick.
    EXPECT_EQ(pick(DocumentPicker::Mode::Open, {}, QUrl::fromLocalFile(root.path())), QStringList({"cancelled"}));
    EXPECT_EQ(pick(DocumentPicker::Mode::Open, {}, std::nullopt), QStringList({"cancelled"}));

    // Moving: copied whole, then removed; never over a package of the same name.
    const QString target = root.filePath(QStringLiteral("target"));
    const QString moved = QDir(target).filePath(QStringLiteral("Mine.qpackage"));
    // Creates the target folder and, inside it, an empty folder with the package's name. Even an
    // empty one is enough to block the move.
    ASSERT_TRUE(QDir().mkpath(moved));
    EXPECT_EQ(pick(DocumentPicker::Mode::Move, QUrl::fromLocalFile(package), QUrl::fromLocalFile(target)),
        QStringList({"cancelled"}));
    // A refused move must leave the source whole, nested files included.
    EXPECT_EQ(readFile(package + QStringLiteral("/inner/group.xml")), "group");
    // Removes only the blocking package; the target folder itself must remain for the next move.
    ASSERT_TRUE(QDir(moved).removeRecursively());
    EXPECT_EQ(pick(DocumentPicker::Mode::Move, QUrl::fromLocalFile(package), QUrl::fromLocalFile(target)),
        QStringList({moved}));
    EXPECT_EQ(readFile(moved + QStringLiteral("/index.xml")), "index");
    // The file in the inner folder shows that the copy goes below the top level.
    EXPECT_EQ(readFile(moved + QStringLiteral("/inner/group.xml")), "group");
    EXPECT_FALSE(QFileInfo::exists(package));
}

} // namespace
