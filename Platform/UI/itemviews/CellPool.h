#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

namespace ui {

// The reused cells of the tables and collection views: cells that leave the view wait here by reuse identifier.
// A cell the data source dequeued, or made after asking to dequeue, is the view's own: it pools, reuses and
// deletes it. A cell handed out without asking stays the data source's and is only let go. Main thread only.
template<typename Cell> class CellPool
{
public:
    // A pooled cell, prepared for reuse, or none; notes that the data source asked.
    Cell *dequeue(const QString &identifier)
    {
        m_asked = true;
        auto it = m_cells.find(identifier);
        if (it == m_cells.end() || it->isEmpty())
            return nullptr;
        Cell *cell = it->takeLast();
        cell->prepareForReuse();
        return cell;
    }

    // Runs the data source's cell request; `owned` tells whether the cell is now the view's.
    template<typename Request> Cell *request(Request &&ask, bool &owned)
    {
        m_asked = false;
        Cell *cell = ask();
        owned = m_asked;
        m_asked = false;
        return cell;
    }

    // Takes a cell out of view: pooled when it is the view's and reusable, deleted when it is the view's and not
    // reusable, and given back (no parent) when the data source keeps it.
    void recycle(Cell *cell, bool owned)
    {
        cell->hide();
        if (!owned)
            cell->setParent(nullptr);
        else if (cell->reuseIdentifier().isEmpty())
            cell->deleteLater();
        else
            m_cells[cell->reuseIdentifier()].append(cell);
    }

    qsizetype pooledCount() const
    {
        qsizetype count = 0;
        for (const QList<Cell *> &cells : m_cells)
            count += cells.size();
        return count;
    }

private:
    QHash<QString, QList<Cell *>> m_cells;
    bool m_asked = false;
};

// The index paths and cells of what a view shows, from its map of shown entries (each with a `cell` pointer).
template<typename Shown> auto shownIndexPaths(const Shown &shown)
{
    QList<typename Shown::key_type> paths;
    for (const auto &[path, entry] : shown)
        if (entry.cell)
            paths.append(path);
    return paths;
}

template<typename Cell, typename Shown> QList<Cell *> shownCells(const Shown &shown)
{
    QList<Cell *> cells;
    for (const auto &[path, entry] : shown)
        if (entry.cell)
            cells.append(entry.cell);
    return cells;
}

} // namespace ui
