#pragma once

// SQLite handles behind the engine objects. Internal to db/: callers see only the engine objects.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Value.h"

namespace db::sqlite {

struct CloseConnection {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, CloseConnection>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The file name of a path, as errors name the files they are about.
std::string baseName(const std::string& path);

// Raises the engine error for a failed call: the number is SQLite's extended result code, the
// description says what was being done and what the engine answered.
[[noreturn]] void raise(sqlite3* db, int rc, const std::string& source, const std::string& what);

// Binds the values as parameters ?1, ?2, ... so that no value ever becomes part of SQL text.
void bind(sqlite3_stmt* st, const std::vector<Value>& params, const std::string& source);

// Reads column i of the current row with the kind it is stored as.
Value column(sqlite3_stmt* st, int i);

// One open database file and the statements prepared on it. Statements are reused: the sweep
// runs the same deletion and lookup thousands of times and must not parse them again each time.
class Connection {
public:
    Connection(ConnectionPtr db, std::string displayName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const noexcept { return db_.get(); }
    const std::string& displayName() const noexcept { return displayName_; }

    // A statement for exactly one SQL statement (trailing blanks and semicolons allowed);
    // a text with a second statement is refused, so that nothing rides along unseen.
    StatementPtr acquire(const std::string& sql, const std::string& source);
    // Hands a statement back for reuse; it is reset and its bindings cleared.
    void release(const std::string& sql, StatementPtr st) noexcept;

private:
    ConnectionPtr db_;
    std::string displayName_;
    std::unordered_map<std::string, std::vector<StatementPtr>> idle_;
};

// A statement borrowed from a connection for one scope and handed back at its end.
class Lease {
public:
    Lease(Connection& conn, std::string sql, const std::string& source)
        : conn_(conn), sql_(std::move(sql)), st_(conn.acquire(sql_, source)) {}
    ~Lease() { conn_.release(sql_, std::move(st_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    sqlite3_stmt* get() const noexcept { return st_.get(); }

private:
    Connection& conn_;
    std::string sql_;
    StatementPtr st_;
};

} // namespace db::sqlite
