#pragma once

#include <QString>

class KRUStaticTableViewController;

// Fills a generic insert page with rows for an identifier (a sub-menu's name, a group's UID). Pages hold their row
// manager weakly. Main thread only.
class VLQSRowManager
{
public:
    virtual ~VLQSRowManager() = default;
    // Appends the identifier's rows to the page; an identifier it does not know adds none.
    virtual void createRowsIn(KRUStaticTableViewController &table, const QString &identifier) = 0;
};
