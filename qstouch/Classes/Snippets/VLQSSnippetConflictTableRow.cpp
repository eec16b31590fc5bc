/*
 * Turns a copied snapshot of a snippet into a finished row with its own cell. The snapshot is
 * taken while the store is being read, and the row is built from it afterwards without touching
 * the snippet again.
 */
#include "qstouch/Classes/Snippets/VLQSSnippetConflictTableRow.h"

#include "qstouch/Classes/Snippets/VLQSSnippetConflictCell.h"

#include "Common/Library/VLQSSnippet.h"
#include "Platform/UI/views/Label.h"

// The snippet must not be null. Whether it can be deleted becomes the row's editable flag.
VLQSSnippetConflictTableRow::Listed VLQSSnippetConflictTableRow::Listed::of(const std::shared_ptr<VLQSSnippet> &snippet)
{
    return {snippet->UIDString(), snippet->abbreviation(), snippet->plainSnippetReplacementWithSimplifications(),
        snippet->canDelete()};
}

VLQSSnippetConflictTableRow::VLQSSnippetConflictTableRow(
    const Listed &snippet, bool conflict, Block block, KRUStaticTableViewController &)
{
    const bool editable = snippet.editable;
    // The row owns its cell for good (a static table never dequeues), so the cell is made here.
    auto *cell = new VLQSSnippetConflictCell(
        ui::TableViewCell::Style::Subtitle, VLQSSnippetConflictCell::reuseIdentifierFor(conflict, editable));
    cell->abbreviationLabel()->setText(snippet.abbreviation);
    cell->contentLabel()->setText(snippet.content);
    cell->setEditable(editable);
    cell->setSnippetUID(snippet.uid);
    setCell(cell);
    if (editable) {
        // The first call takes a copy and the second takes the block itself, so their order
        // matters.
        setActionBlock(block);
        setAccessoryActionBlock(std::move(block));
    } else {
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    }
}

VLQSSnippetConflictCell *VLQSSnippetConflictTableRow::conflictCell() const
{
    // The cast holds because the constructor sets a cell of this type.
    return static_cast<VLQSSnippetConflictCell *>(cell());
}
