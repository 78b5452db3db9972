// Reading a Recordset: a cursor that fetches only the columns read, and the error that a
// moved file leaves on every result handed out.

#include "db/Recordset.h"

#include <cctype>
#include <strings.h>

#include "db/Error.h"
#include "db/RecordsetState.h"
#include "db/SqlLiteral.h"

namespace db {

namespace {
const std::string kSource = "Recordset";

} // namespace

Recordset::Recordset(std::unique_ptr<State> state) : d_(std::move(state)) {
    // Prepared once to check it and learn its columns; it is not run here.
    sqlite::CachedStatement st(*d_->conn, d_->query, kSource);
    st->bind(d_->params);
    const int n = st->columnCount();
    if (n == 0)
        throw Error(errc::BadStatement, kSource, "The query text returns no rows.");
    if (!st->readOnly())
        throw Error(errc::BadStatement, kSource, "A query text must only read.");
    for (int i = 0; i < n; ++i)
        d_->names.push_back(st->columnName(i));
    d_->fetched.assign(static_cast<std::size_t>(n), -1);
    d_->inner = d_->query;
    while (!d_->inner.empty() &&
           (d_->inner.back() == ';' || std::isspace(static_cast<unsigned char>(d_->inner.back()))))
        d_->inner.pop_back();
}

Recordset::~Recordset() = default;

Recordset::State::~State() {
    if (cursor)
        conn->release(cursorSql, std::move(*cursor));
}

// Starts (or, before the first move, restarts) the cursor over these columns of the query.
// Wrapped this way the engine flattens the query, so reading names alone is an index scan.
void Recordset::State::start(const std::vector<int>& columns) {
    std::vector<std::string> chosen;
    for (int c : columns)
        chosen.push_back(names[static_cast<std::size_t>(c)]);
    const std::string list = quotedIdentifiers(chosen);
    std::string sql =
        "SELECT " + (list.empty() ? std::string("1") : list) + " FROM (" + inner + "\n)";
    std::optional<sqlite::Statement> wider = conn->acquire(sql, kSource);
    wider->bind(params);
    // The new cursor steps while the old one still holds the snapshot, so both see one first row.
    std::swap(cursor, wider);
    std::swap(cursorSql, sql);
    fetched.assign(names.size(), -1);
    for (std::size_t i = 0; i < columns.size(); ++i)
        fetched[static_cast<std::size_t>(columns[i])] = static_cast<int>(i);
    const auto giveBack = [&] {
        if (wider)
            conn->release(sql, std::move(*wider));
    };
    try {
        step();
    } catch (...) {
        giveBack();
        throw;
    }
    giveBack();
}

// Makes sure the cursor is on its first row and fetches the column (-1: no column).
void Recordset::State::need(int column) {
    if (gone)
        throw *gone;
    if (cursor && (column < 0 || fetched[static_cast<std::size_t>(column)] >= 0))
        return;
    std::vector<int> columns;
    for (std::size_t i = 0; i < fetched.size(); ++i)
        if (fetched[i] >= 0)
            columns.push_back(static_cast<int>(i));
    if (column >= 0) {
        // Once the cursor has moved, or its row may have been deleted, it cannot find its place
        // again in a wider row.
        if (moved || pinned)
            throw Error(errc::NoSuchColumn, kSource,
                        "The column " + names[static_cast<std::size_t>(column)] +
                            " was not read on the first row of the result, before any move or "
                            "change; it cannot be read now.");
        columns.push_back(column);
    }
    start(columns);
}

void Recordset::State::step() {
    pinned.reset();
    atEnd = true; // an error leaves no current row
    // This runs once per row of long walks: the context holds the name by reference only.
    const int rc = cursor->stepCode();
    if (rc == SQLITE_ROW)
        atEnd = false;
    else if (rc != SQLITE_DONE)
        sqlite::raise(conn->handle(), rc, kSource,
                      {Doing::Action::ReadNextRowOf, conn->displayName()});
}

bool Recordset::AtEnd() {
    d_->need(-1);
    return d_->atEnd;
}

void Recordset::MoveNext() {
    d_->need(-1);
    if (d_->atEnd)
        throw Error(errc::NoCurrentRow, kSource, "There is no current row to move on from.");
    d_->moved = true;
    d_->step();
}

std::int64_t Recordset::RecordCount() {
    if (d_->gone)
        throw *d_->gone;
    // Counted by walking the rows with no column fetched, as the cursor itself does: the engine
    // then reads an index instead of the rows, where an aggregate over the query would read
    // every large column.
    sqlite::CachedStatement st(*d_->conn, "SELECT 1 FROM (" + d_->inner + "\n)", kSource);
    st->bind(d_->params);
    const sqlite::Context what{Doing::Action::CountRowsOf, d_->conn->displayName()};
    std::int64_t rows = 0;
    while (st->step(what))
        ++rows;
    return rows;
}

void Recordset::pinCurrentRow() {
    if (!d_->cursor || d_->atEnd || d_->pinned)
        return;
    std::vector<db::Value> row(d_->names.size());
    for (std::size_t i = 0; i < row.size(); ++i)
        if (d_->fetched[i] >= 0)
            row[i] = d_->cursor->column(d_->fetched[i]);
    d_->pinned = std::move(row);
}

void Recordset::detach(const Error& why) {
    pinCurrentRow();
    if (d_->cursor) {
        d_->conn->release(d_->cursorSql, std::move(*d_->cursor));
        d_->cursor.reset();
    }
    d_->gone = why;
}

int Recordset::columnIndex(const std::string& name) const {
    for (int i = 0; i < static_cast<int>(d_->names.size()); ++i)
        if (strcasecmp(d_->names[static_cast<std::size_t>(i)].c_str(), name.c_str()) == 0)
            return i;
    throw Error(errc::NoSuchColumn, kSource, "The result has no column named " + name + ".");
}

db::Value Recordset::value(int column) const {
    if (d_->pinned && d_->fetched[static_cast<std::size_t>(column)] >= 0)
        return (*d_->pinned)[static_cast<std::size_t>(column)];
    // Past the end there is no row to read, whichever columns were read on the way.
    if (d_->cursor && d_->atEnd)
        throw Error(errc::NoCurrentRow, kSource, "There is no current row to read.");
    d_->need(column);
    if (d_->atEnd)
        throw Error(errc::NoCurrentRow, kSource, "There is no current row to read.");
    return d_->cursor->column(d_->fetched[static_cast<std::size_t>(column)]);
}

ValueView Recordset::view(int column) const {
    const auto c = static_cast<std::size_t>(column);
    // Anything but a fetched column of a current row (the first read, no current row, a column
    // not fetched) takes the long way, which starts the cursor or raises the error.
    if (!d_->cursor || d_->atEnd || d_->fetched[c] < 0)
        value(column);
    return d_->pinned ? (*d_->pinned)[c].view() : d_->cursor->columnView(d_->fetched[c]);
}

Field Fields::Item(const std::string& name) const {
    return Field(rs_, rs_->columnIndex(name));
}

db::Value Field::Value() const {
    return rs_->value(column_);
}

ValueView Field::view() const {
    return rs_->view(column_);
}

} // namespace db
