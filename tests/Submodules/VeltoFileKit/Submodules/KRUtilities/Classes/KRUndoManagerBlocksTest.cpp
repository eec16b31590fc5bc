/*
 * Runs registerUndoBlock against a real UndoManager. A registered block runs on undo, and what it
 * registers while running becomes the redo. The tests close the turn before undoing, then read the
 * outcome from variables that the blocks capture.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUndoManagerBlocks.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/text/UndoManager.h"

#include <gtest/gtest.h>

namespace {

TEST(KRUndoManagerBlocksTest, UndoRunsTheBlockOnceAndRedoOnlyWhatItRegisters)
{
    ui::testing::Session session;
    ui::UndoManager manager;
    QStringList calls;
    registerUndoBlock(manager, [&] { calls << QStringLiteral("plain"); });
    manager.closeTurn();
    ASSERT_TRUE(manager.canUndo());
    manager.undo();
    EXPECT_EQ(calls, QStringList({"plain"}));
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());

    // A block that registers its own redo.
    int value = 1;
    const auto change = [&](int to) {
        const int old = value;
        value = to;
        // old is captured by value because the local is gone when the undo runs. After change(2),
        // old is 1: undo notes now as 2, sets value back to 1, and registers the redo that
        // restores 2.
        registerUndoBlock(manager, [&, old] {
            calls << QStringLiteral("back to %1").arg(old);
            const int now = value;
            value = old;
            registerUndoBlock(manager, [&, now] { value = now; });
        });
    };
    change(2);
    manager.closeTurn();
    manager.undo();
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(manager.canRedo());
    manager.redo();
    EXPECT_EQ(value, 2);
    EXPECT_EQ(calls.last(), QStringLiteral("back to 1"));

    // Removing the manager's actions drops the blocks unrun.
    registerUndoBlock(manager, [&] { calls << QStringLiteral("dropped"); });
    manager.removeAllActions(&manager);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(calls.contains(QStringLiteral("dropped")));
}

} // namespace
