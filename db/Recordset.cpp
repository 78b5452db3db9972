#include "Recordset.h"

#include <cctype>
#include <optional>
#include <strings.h>

#include "Error.h"
#include "RecordsetState.h"

namespace db {

namespace {
const std::string kSource = "Recordset";
}

Recordset::Recordset(std::unique_ptr<State> state) : d_(std::move(state)) {
    d_->statement = d_->conn->acquire(d_->query, kSource);
    sqlite::bind(d_->statement.get(), d_->params, kSource);
    const int n = sqlite3_column_count(d_->statement.get());
    if (n == 0)
        throw Error(errc::BadStatement, kSource, "The query text returns no rows.");
    if (!sqlite3_stmt_readonly(d_->statement.get()))
        throw Error(errc::BadStatement, kSource, "A query text must only read.");
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(d_->statement.get(), i);
        d_->names.emplace_back(name ? name : "");
    }
    d_->step();
}

Recordset::~Recordset() {
    d_->conn->release(d_->query, std::move(d_->statement));
}

void Recordset::State::step() {
    pinned.reset();
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) {
        atEnd = false;
    } else if (rc == SQLITE_DONE) {
        atEnd = true;
    } else {
        atEnd = true;
        sqlite::raise(conn->handle(), rc, kSource,
                      "Could not read the next row of " + conn->displayName());
    }
}

bool Recordset::AtEnd() const noexcept { return d_->atEnd; }

void Recordset::MoveNext() {
    if (d_->atEnd)
        throw Error(errc::NoCurrentRow, kSource, "There is no current row to move on from.");
    d_->step();
}

std::int64_t Recordset::RecordCount() {
    // Wrapping the query in "SELECT 1" lets the engine drop its columns, so a count over rows
    // with large pictures reads the index, not the pictures. While the cursor is on a row, this
    // connection keeps one snapshot, so the count and the cursor see the same rows.
    std::string inner = d_->query;
    while (!inner.empty() && (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back()))))
        inner.pop_back();
    const std::string sql = "SELECT count(*) FROM (SELECT 1 FROM (" + inner + "\n))";
    const sqlite::Lease st(*d_->conn, sql, kSource);
    sqlite::bind(st.get(), d_->params, kSource);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW)
        sqlite::raise(d_->conn->handle(), rc, kSource,
                      "Could not count the rows of " + d_->conn->displayName());
    return sqlite3_column_int64(st.get(), 0);
}

void Recordset::pinCurrentRow() {
    if (d_->atEnd || d_->pinned)
        return;
    std::vector<db::Value> row;
    row.reserve(d_->names.size());
    for (int i = 0; i < static_cast<int>(d_->names.size()); ++i)
        row.push_back(sqlite::column(d_->statement.get(), i));
    d_->pinned = std::move(row);
}

int Recordset::columnIndex(const std::string& name) const {
    for (int i = 0; i < static_cast<int>(d_->names.size()); ++i)
        if (strcasecmp(d_->names[i].c_str(), name.c_str()) == 0)
            return i;
    throw Error(errc::NoSuchColumn, kSource, "The result has no column named " + name + ".");
}

db::Value Recordset::value(int column) const {
    if (d_->atEnd)
        throw Error(errc::NoCurrentRow, kSource, "There is no current row to read.");
    if (d_->pinned)
        return (*d_->pinned)[column];
    return sqlite::column(d_->statement.get(), column);
}

Field Fields::Item(const std::string& name) const { return Field(rs_, rs_->columnIndex(name)); }

db::Value Field::Value() const { return rs_->value(column_); }

} // namespace db
