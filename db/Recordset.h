// Recordset, Fields and Field: the rows of a query that only reads, read a row at a time.
// Relies on the connection of its Database; once that file is found moved, every read raises.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/Value.h"

namespace db {

namespace sqlite {
class Connection;
}
class Error;
class Recordset;

// One column of the current row, fetched afresh for each read.
class Field {
public:
    db::Value Value() const;
    // The same value read in place, without a copy, for walks over many rows: valid until the
    // result moves on or a column is read on it for the first time (which starts its cursor
    // afresh), and at most until the next change made through the Database.
    ValueView view() const;

private:
    friend class Fields;
    Field(std::shared_ptr<Recordset> rs, int column) : rs_(std::move(rs)), column_(column) {}
    std::shared_ptr<Recordset> rs_;
    int column_;
};

class Fields {
public:
    // The column of that name, letter case ignored as in SQL.
    Field Item(const std::string& name) const;

private:
    friend class Recordset;
    explicit Fields(std::shared_ptr<Recordset> rs) : rs_(std::move(rs)) {}
    std::shared_ptr<Recordset> rs_;
};

// The rows of one query, streamed in the query's order: only the current row is held, so
// memory does not grow with the result. It stands on its first row when opened.
//
// The cursor fetches only the columns that are read: the columns read on the first row (before
// any MoveNext) are the ones it streams, so walking one column of "SELECT *" over a table of
// large blobs never reads a blob. Reading another column after a move is an error.
//
// It stays usable while Database::Execute deletes rows of the tables it reads: MoveNext from a
// row that was just deleted goes on to the row that followed it, and reading the current row
// after it was deleted gives the values the row had when the cursor reached it. Rows deleted
// before the cursor reaches them are not met when the rows come in the order of the table or
// of an index; a result the engine has to sort (no index for its ORDER BY) is sorted whole at
// the first row, and rows deleted after that are still met, with the values they had.
class Recordset : public std::enable_shared_from_this<Recordset> {
public:
    struct State;
    explicit Recordset(std::unique_ptr<State> state);
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // The number of rows the query gives now, counted without reading the rows' columns and
    // within the same snapshot as the cursor.
    std::int64_t RecordCount();
    db::Fields Fields() { return db::Fields(shared_from_this()); }
    void MoveNext();
    // True when there is no current row: past the last row, or the result is empty.
    bool AtEnd();

private:
    friend class Database;
    friend class Field;
    friend class Fields;
    void pinCurrentRow();
    // Keeps the current row's values readable and gives up the cursor; every further read or
    // move raises `why`.
    void detach(const Error& why);
    int columnIndex(const std::string& name) const;
    db::Value value(int column) const;
    ValueView view(int column) const;

    std::unique_ptr<State> d_;
};

} // namespace db
