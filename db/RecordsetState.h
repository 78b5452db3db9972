#pragma once

// What a Recordset holds; internal to db/.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Recordset.h"
#include "Sqlite.h"

namespace db {

struct Recordset::State {
    std::shared_ptr<sqlite::Connection> conn;
    std::string query;
    std::vector<db::Value> params;
    sqlite::StatementPtr statement;
    std::vector<std::string> names;
    // A copy of the current row, taken before a deletion may change the page it lies on.
    std::optional<std::vector<db::Value>> pinned;
    bool atEnd = true;

    void step();
};

} // namespace db
