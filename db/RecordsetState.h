// What a Recordset holds, shared by Recordset.cpp and the Database that hands rows out.
// Internal to db/.

#pragma once

// What a Recordset holds; internal to db/.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Error.h"
#include "db/Recordset.h"
#include "db/Sqlite.h"

namespace db {

struct Recordset::State {
    std::shared_ptr<sqlite::Connection> conn;
    std::string query; // as the caller gave it
    std::string inner; // the same without its closing semicolons
    std::vector<db::Value> params;
    std::vector<std::string> names; // the query's columns

    // The cursor fetches only the columns read so far (fetched[i]: the query's column i sits at
    // that place in the cursor's row, or -1), so a walk over one column never reads the others.
    std::string cursorSql;
    std::optional<sqlite::Statement> cursor; // none until the first row is needed
    std::vector<int> fetched;
    bool moved = false;
    bool atEnd = true;
    // A copy of the current row, taken before a deletion may change the page it lies on.
    std::optional<std::vector<db::Value>> pinned;
    // Set once the cursor was given up; what every further read or move raises.
    std::optional<Error> gone;

    ~State();
    void start(const std::vector<int>& columns);
    void need(int column);
    void step();
};

} // namespace db
