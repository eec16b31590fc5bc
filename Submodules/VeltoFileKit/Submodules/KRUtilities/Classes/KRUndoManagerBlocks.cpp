/*
 * Wraps a plain callback as an undo action: the block is moved into the registered lambda, and an
 * empty one undoes nothing.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUndoManagerBlocks.h"

#include "Platform/UI/text/UndoManager.h"

void registerUndoBlock(ui::UndoManager &manager, std::function<void()> block)
{
    manager.registerUndo(&manager, [block = std::move(block)] { performUndoBlock(block); });
}

void performUndoBlock(const std::function<void()> &block)
{
    if (block)
        block();
}
