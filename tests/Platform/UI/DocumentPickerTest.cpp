#include "Platform/UI/DocumentPicker.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Window.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ui::DocumentPicker;

namespace {

class RecordingDelegate : public ui::DocumentPickerDelegate
{
public:
    QStringList events;
    void didPick(DocumentPicker &, const QUrl &url) override { events.append(url.toLocalFile()); }
    void wasCancelled(DocumentPicker &) override { events.append(QStringLiteral("cancelled")); }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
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
    for (const QByteArray &expected : {QByteArray("old"), QByteArray("new")}) {
        DocumentPicker picker(DocumentPicker::Mode::Move, QUrl::fromLocalFile(source));
        picker.setDelegate(delegate);
        picker.present(&session.window());
        ASSERT_NE(picker.dialog(), nullptr);
        picker.dialog()->selectFile(target);
        static_cast<QDialog *>(picker.dialog())->accept(); // the file dialog's own is protected
        ui::testing::pumpMainQueue();
        EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("linked.qsnippets"))), expected);
        if (expected == "old") {
            EXPECT_EQ(delegate->events, QStringList({QStringLiteral("cancelled")}));
            EXPECT_EQ(readFile(source), "new");
            QFile::remove(QDir(target).filePath(QStringLiteral("linked.qsnippets")));
            delegate->events.clear();
        } else {
            EXPECT_EQ(delegate->events, QStringList({QDir(target).filePath(QStringLiteral("linked.qsnippets"))}));
            EXPECT_FALSE(QFile::exists(source));
        }
    }
}

} // namespace
