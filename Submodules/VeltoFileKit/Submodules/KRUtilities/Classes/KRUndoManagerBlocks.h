#pragma once

#include <functional>

namespace ui {
class UndoManager;
}

// Registers the block as an undo action of the manager, targeted at the manager itself; the manager keeps it until
// the action is performed or removed. Undoing runs it once and registers nothing further: a redo exists only when
// the block registers one itself.
void registerUndoBlock(ui::UndoManager &manager, std::function<void()> block);
// What the undo action does: runs the block.
void performUndoBlock(const std::function<void()> &block);
