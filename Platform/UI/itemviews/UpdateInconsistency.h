#pragma once

#include <stdexcept>
#include <string>

namespace ui {

// Thrown by a table's update when the data source's new counts do not match the old ones plus the insertions minus
// the deletions (or an update names a row that does not exist). The table keeps showing the old rows.
class UpdateInconsistency : public std::logic_error
{
public:
    explicit UpdateInconsistency(const std::string &what)
        : std::logic_error(what)
    { }
};

} // namespace ui
