#pragma once

#include <QDebug>
#include <QHashFunctions>

#include <compare>

namespace ui {

// A row of a table: its section and its row within the section.
struct IndexPath
{
    int section = 0;
    int row = 0;

    friend auto operator<=>(const IndexPath &, const IndexPath &) = default;
};

inline size_t qHash(const IndexPath &path, size_t seed = 0)
{
    return qHashMulti(seed, path.section, path.row);
}

inline QDebug operator<<(QDebug debug, const IndexPath &path)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "IndexPath(" << path.section << ", " << path.row << ")";
    return debug;
}

} // namespace ui
