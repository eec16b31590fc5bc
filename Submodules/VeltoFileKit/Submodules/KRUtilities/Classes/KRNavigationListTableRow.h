#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableRow.h"

// A folder row of the navigation list.
class KRNavigationListTableRow : public KRUTableRow
{
public:
    // The folder the row stands for when it may receive the dragged items; null when the delegate refused it.
    QString rowBasePath() const { return m_rowBasePath; }
    void setRowBasePath(const QString &path) { m_rowBasePath = path; }

    // A new cell for the row (the caller installs it with setCell): the title in black 20-point system text on
    // white, gray selection.
    ui::TableViewCell *cellWithStyle(ui::TableViewCell::Style style, const QString &title) const;

private:
    QString m_rowBasePath;
};
