/*
 * Checks that a bridge keeps the process's pasteboard and the desktop clipboard in step without
 * echoing a change back to where it came from. A test changes one side, pumps the main queue so
 * that the bridge can act, then reads the other side. The pasteboard's change count is the main
 * evidence: it must stay put when our own item is mirrored out and rise by exactly one when a
 * foreign copy comes in. Both sides outlive a test, so the fixture empties them before and after.
 */
#include "Platform/UI/text/ClipboardBridge.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Application.h"
#include "tests/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using platform::Pasteboard;
using ui::testing::pumpMainQueue;

namespace {

// No bridge exists until a test calls start(), which lets a test fill either side beforehand.
class ClipboardBridgeTest : public ::testing::Test
{
protected:
    ClipboardBridgeTest()
    {
        Pasteboard::general().clear();
        clipboard->clear();
        pumpMainQueue();
    }
    ~ClipboardBridgeTest() override
    {
        // The bridge goes first, so that the clearing below is not mirrored from one side to the
        // other.
        bridge.reset();
        Pasteboard::general().clear();
        clipboard->clear();
        pumpMainQueue();
    }

    void start()
    {
        // Assigning replaces a bridge left from an earlier start. The pump then lets the first
        // exchange between the two sides finish before the test looks.
        bridge = std::make_unique<ui::ClipboardBridge>();
        pumpMainQueue();
    }

    ui::testing::Session session;
    QClipboard *clipboard = QGuiApplication::clipboard();
    std::unique_ptr<ui::ClipboardBridge> bridge;
};

TEST_F(ClipboardBridgeTest, EveryPasteboardChangeReachesTheClipboardOnceAndNeverComesBack)
{
    start();
    for (const QString &text : {QStringLiteral("one"), QStringLiteral("zwei \U0001F600\r\n"), QString()}) {
        Pasteboard::general().setString(text);
        // Read after our own write and before the pump, so any rise afterwards can only come from
        // the bridge taking the clipboard's copy back in.
        const std::uint64_t count = Pasteboard::general().changeCount();
        pumpMainQueue();
        EXPECT_EQ(clipboard->text(), text);
        EXPECT_EQ(Pasteboard::general().changeCount(), count) << "our own write came back as an item";
    }
    Pasteboard::general().clear();
    pumpMainQueue();
    EXPECT_TRUE(clipboard->text().isNull());
    EXPECT_FALSE(Pasteboard::general().string().has_value());
}

TEST_F(ClipboardBridgeTest, AChangeFromAnotherThreadReachesTheClipboardOnTheMainThread)
{
    start();
    // The join guarantees that the write is done before the pump. The worker never touches the
    // clipboard, which belongs to the main thread; the bridge has to carry the change over.
    std::thread([] { Pasteboard::general().setString(QStringLiteral("from a worker")); }).join();
    pumpMainQueue();
    EXPECT_EQ(clipboard->text(), QStringLiteral("from a worker"));
}

TEST_F(ClipboardBridgeTest, AnotherProgramsCopyBecomesOneNewItem)
{
    start();
    Pasteboard::general().setString(QStringLiteral("ours"));
    pumpMainQueue();
    const std::uint64_t before = Pasteboard::general().changeCount();

    clipboard->setText(QStringLiteral("theirs"));
    pumpMainQueue();

    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("theirs"));
    // One copy must make one item: a rise of two would mean that the bridge took it twice or wrote
    // it back as its own.
    EXPECT_EQ(Pasteboard::general().changeCount(), before + 1);
    EXPECT_EQ(clipboard->text(), QStringLiteral("theirs"));
}

TEST_F(ClipboardBridgeTest, AnUnannouncedChangeIsTakenWhenTheApplicationBecomesActive)
{
    start();
    {
        // Blocks the clipboard's change signals, so the bridge is not told about this copy. The
        // inner scope lifts the block again before the rest of the test.
        const QSignalBlocker quiet(clipboard);
        clipboard->setText(QStringLiteral("while away"));
    }
    pumpMainQueue();
    // Proves that the change really went unnoticed; otherwise the check after the notification
    // would show nothing.
    EXPECT_FALSE(Pasteboard::general().string().has_value());

    platform::NotificationCenter::defaultCenter().postNotification(ui::Application::DidBecomeActiveNotification);
    pumpMainQueue();
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("while away"));
}

TEST_F(ClipboardBridgeTest, AtStartTheFullSideFillsTheEmptyOne)
{
    clipboard->setText(QStringLiteral("from the desktop"));
    start();
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("from the desktop"));
    // With no bridge alive, the next pasteboard change stays on its own side until the second
    // start carries it to the clipboard.
    bridge.reset();

    Pasteboard::general().setString(QStringLiteral("from us"));
    start();
    EXPECT_EQ(clipboard->text(), QStringLiteral("from us"));
}

TEST_F(ClipboardBridgeTest, FormattedItemsCrossBothWaysWithTheirHtmlAndRtf)
{
    start();
    // RTF is kept as raw bytes, and \'e9 is its escape for the accented letter, so the item holds
    // the same words in three forms.
    const QByteArray rtf("{\\rtf1\\ansi {\\b Bold} caf\\'e9}");
    const QVariantMap ours {{Pasteboard::PlainTextType, QStringLiteral("Bold caf\u00e9")},
        {Pasteboard::HtmlType, QStringLiteral("<b>Bold</b> caf\u00e9")}, {Pasteboard::RtfType, rtf}};
    Pasteboard::general().setItem(ours);
    // Taken after setItem, so that sending three formats out together can be shown to add no item.
    const std::uint64_t count = Pasteboard::general().changeCount();
    pumpMainQueue();
    const QMimeData *shown = clipboard->mimeData();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QStringLiteral("Bold caf\u00e9"));
    EXPECT_EQ(shown->html(), QStringLiteral("<b>Bold</b> caf\u00e9"));
    EXPECT_EQ(shown->data(QStringLiteral("application/rtf")), rtf);
    EXPECT_EQ(Pasteboard::general().changeCount(), count) << "our own write came back as an item";

    // Another program's formatted copy: one item; RTF under either desktop name, HTML without text too.
    const struct
    {
        QString rtfType;
        bool withText;
    } copies[] = {{QStringLiteral("application/rtf"), true}, {QStringLiteral("text/rtf"), false}};
    for (const auto &copy : copies) {
        SCOPED_TRACE(copy.rtfType.toStdString());
        const std::uint64_t before = Pasteboard::general().changeCount();
        // The clipboard takes ownership of the data in setMimeData, so it is allocated with new
        // and not deleted here.
        auto *theirs = new QMimeData;
        if (copy.withText)
            theirs->setText(QStringLiteral("Theirs"));
        // The type name in the HTML makes the two copies differ, so the second cannot pass on what
        // the first left behind.
        theirs->setHtml(QStringLiteral("<i>Theirs</i> ") + copy.rtfType);
        theirs->setData(copy.rtfType, QByteArray("{\\rtf1 Theirs}"));
        clipboard->setMimeData(theirs);
        pumpMainQueue();
        // Whole maps are compared: a copy without plain text must give an item without it, and RTF
        // lands under the one pasteboard type whichever desktop name it came under.
        QVariantMap expected {{Pasteboard::HtmlType, QStringLiteral("<i>Theirs</i> ") + copy.rtfType},
            {Pasteboard::RtfType, QByteArray("{\\rtf1 Theirs}")}};
        if (copy.withText)
            expected.insert(Pasteboard::PlainTextType, QStringLiteral("Theirs"));
        EXPECT_EQ(Pasteboard::general().item(), expected);
        EXPECT_EQ(Pasteboard::general().changeCount(), before + 1);
    }
}

TEST_F(ClipboardBridgeTest, ADesktopCopySeenByEveryProcessBecomesOneItem)
{
    // A second bridge on the same clipboard stands for another process of ours: both see the change.
    start();
    // Both bridges hear the same clipboard signal and write to the same pasteboard. If each added
    // the copy, the count would rise by two, so the second one has to recognise what the first has
    // already taken.
    ui::ClipboardBridge other;
    const std::uint64_t before = Pasteboard::general().changeCount();
    clipboard->setText(QStringLiteral("copied once"));
    pumpMainQueue();
    EXPECT_EQ(Pasteboard::general().numberOfItems(), 1);
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("copied once"));
    EXPECT_EQ(Pasteboard::general().changeCount(), before + 1);
    // The desktop program keeps its clipboard: nobody wrote it back.
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("application/x-quillspinner-pasteboard-change")));
}

TEST_F(ClipboardBridgeTest, ClipboardDataFromAPasteboardIsNeverTakenAndFollowsItWhenStale)
{
    start();
    Pasteboard::general().setString(QStringLiteral("ours"));
    pumpMainQueue();
    const std::uint64_t count = Pasteboard::general().changeCount();
    const QString type = QStringLiteral("application/x-quillspinner-pasteboard-change");
    // Data that the bridge puts on the clipboard carries the change count of its item as decimal
    // text. That mark is how a bridge tells a pasteboard's own data from another program's copy.
    ASSERT_EQ(clipboard->mimeData()->data(type), QByteArray::number(quint64(count)));

    // Another process of ours put its item there: already the first item, nothing new.
    auto *mirrored = new QMimeData;
    mirrored->setText(QStringLiteral("ours"));
    mirrored->setData(type, QByteArray::number(quint64(count)));
    clipboard->setMimeData(mirrored);
    pumpMainQueue();
    // The mark equals the current count, so the data is known already and the count must not move.
    EXPECT_EQ(Pasteboard::general().changeCount(), count);

    // A process without a clipboard changed the pasteboard since: the clipboard's older item is not taken back, and
    // the clipboard shows the new one.
    const auto python
        = qstest::runPython(QStringLiteral("import plistlib, sys, os\n"
                                           "p = sys.argv[1] + '/items.plist'\n"
                                           "d = plistlib.load(open(p, 'rb'))\n"
                                           "d['changeCount'] += 1\n"
                                           "d['items'] = [{'text/plain;charset=utf-8': b'from elsewhere'}]\n"
                                           "plistlib.dump(d, open(p + '.new', 'wb'))\n"
                                           "os.rename(p + '.new', p)\n"),
            {}, {Pasteboard::general().folderPath()});
    // The script has raised the stored count by one and swapped the item. It writes a second file
    // and renames it over the first, so a reader never meets a half-written plist.
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // Marked with the old count, now one behind the stored count + 1. Taking this text in would
    // bring back an item that has been replaced.
    auto *stale = new QMimeData;
    stale->setText(QStringLiteral("ours"));
    stale->setData(type, QByteArray::number(quint64(count)));
    clipboard->setMimeData(stale);
    pumpMainQueue();
    // The one step is the script's own; a higher count would mean that the stale text had been
    // added.
    EXPECT_EQ(Pasteboard::general().changeCount(), count + 1);
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("from elsewhere"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("from elsewhere"));
}

TEST_F(ClipboardBridgeTest, ClipboardWithoutTextAddsNothing)
{
    start();
    Pasteboard::general().setString(QStringLiteral("kept"));
    pumpMainQueue();
    // Holds an image type and no text, HTML or RTF. The copy must leave the current item alone
    // instead of replacing it with an empty one.
    auto *image = new QMimeData;
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    clipboard->setMimeData(image);
    pumpMainQueue();
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("kept"));
}

} // namespace
