#include "Platform/UI/ClipboardBridge.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Testing/Session.h"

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
        bridge.reset();
        Pasteboard::general().clear();
        clipboard->clear();
        pumpMainQueue();
    }

    void start()
    {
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
    EXPECT_EQ(Pasteboard::general().changeCount(), before + 1);
    EXPECT_EQ(clipboard->text(), QStringLiteral("theirs"));
}

TEST_F(ClipboardBridgeTest, AnUnannouncedChangeIsTakenWhenTheApplicationBecomesActive)
{
    start();
    {
        const QSignalBlocker quiet(clipboard);
        clipboard->setText(QStringLiteral("while away"));
    }
    pumpMainQueue();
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
    bridge.reset();

    Pasteboard::general().setString(QStringLiteral("from us"));
    start();
    EXPECT_EQ(clipboard->text(), QStringLiteral("from us"));
}

TEST_F(ClipboardBridgeTest, ClipboardWithoutTextAddsNothing)
{
    start();
    Pasteboard::general().setString(QStringLiteral("kept"));
    pumpMainQueue();
    auto *image = new QMimeData;
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    clipboard->setMimeData(image);
    pumpMainQueue();
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("kept"));
}

} // namespace
