#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableRow.h"

#include <QString>

#include <memory>

class KRUStaticTableViewController;
class VLQSSnippet;
class VLQSSnippetConflictCell;

// A row of the conflict viewer for one listed snippet. A snippet in a writable group runs the block when its row or
// accessory is tapped; one in a read-only group is inert.
class VLQSSnippetConflictTableRow : public KRUTableRow
{
public:
    // What a row shows of its snippet, copied where the snippet holds still (on the store's access queue).
    struct Listed
    {
        QString uid;
        QString abbreviation;
        QString content;
        // The group is writable.
        bool editable = false;
        static Listed of(const std::shared_ptr<VLQSSnippet> &snippet);
    };

    VLQSSnippetConflictTableRow(const Listed &snippet, bool conflict, Block block, KRUStaticTableViewController &table);

    VLQSSnippetConflictCell *conflictCell() const;
};
