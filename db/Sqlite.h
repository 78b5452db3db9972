// The one way db/ talks to SQLite: opening a connection with the program's settings, and a
// statement that prepares, binds, steps and reads. Internal to db/; every failure raises an Error
// with SQLite's extended code and words.

#pragma once

// The one way db/ talks to SQLite: a connection opener with the settings every connection of the
// program shares, and a statement that prepares, binds, steps, reads and finalizes. Internal to
// db/: callers see only the engine objects.

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/Error.h"
#include "db/Value.h"

namespace db::sqlite {

struct CloseConnection {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, CloseConnection>;

// How long a connection waits for another program that holds the file.
inline constexpr int kBusyTimeoutMs = 5000;

// What a call was doing, for the error it raises if it fails: an action and the shown name of its
// subject, which become the error's facts, or a text said ahead of the engine's words. Only
// references are held, so that a call that succeeds (a step in the sweep) builds nothing; a
// context lives no longer than the call it is passed to.
class Context {
public:
    Context(Doing::Action action, const std::string& subject) noexcept
        : action_(action), subject_(&subject) {}
    // An action done to nothing it names.
    explicit Context(Doing::Action action) noexcept : Context(action, nothing()) {}
    Context(const char* text) noexcept : text_(text) {}
    Context(const std::string& text) noexcept : text_(text.c_str()) {}

    bool hasFacts() const noexcept { return subject_ != nullptr; }
    Doing doing() const { return Doing{action_, *subject_}; }
    const char* text() const noexcept { return text_; }

private:
    static const std::string& nothing() noexcept {
        static const std::string none;
        return none;
    }

    Doing::Action action_{};
    const std::string* subject_ = nullptr;
    const char* text_ = nullptr;
};

// Raises the engine error for a failed call: the number is SQLite's extended result code; the
// error says what was being done and what the engine answered.
[[noreturn]] void raise(sqlite3* db, int rc, const std::string& source, const Context& what);

// Opens a file with extended result codes, the busy timeout and the defensive settings for files
// that come from elsewhere: their schema may not run code on our behalf, and no extension can be
// loaded. An immutable file is read as it lies: no log, no locks, nothing made beside it. A
// failure is raised as `what`.
ConnectionPtr openConnection(const std::string& name, int flags, const std::string& source,
                             const Context& what, bool immutable = false);

// One prepared statement. An object that exists holds exactly one statement: a text with a
// second one is refused, so that nothing rides along unseen. Preparing reads the schema, so a
// file that is no database fails here, raised as `what`.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& source,
              const Context& what = Context(Doing::Action::PrepareStatement),
              bool persistent = false);
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Binds the values as parameters ?1, ?2, ... so that no value ever becomes part of SQL text.
    void bind(const std::vector<Value>& params);
    // Binds values read in place; they must stay valid until the statement is reset.
    void bindViews(std::initializer_list<ValueView> params);
    // True on a row, false when done; any other answer is raised as `what`.
    bool step(const Context& what);
    // SQLite's answer as it is, for a caller that handles busy answers itself.
    int stepCode() noexcept { return sqlite3_step(st_.get()); }
    // Back to before the first step, bindings cleared.
    void reset() noexcept;

    // Column i of the current row with the kind it is stored as.
    Value column(int i) const;
    // The same, in place: valid until the next step, reset or change of the database.
    ValueView columnView(int i) const noexcept;
    std::int64_t columnInt(int i) const { return sqlite3_column_int64(st_.get(), i); }
    // Text of column i; null reads as empty.
    std::string columnText(int i) const;
    int columnCount() const noexcept { return sqlite3_column_count(st_.get()); }
    std::string columnName(int i) const;
    bool readOnly() const noexcept { return sqlite3_stmt_readonly(st_.get()) != 0; }
    sqlite3* connection() const noexcept { return sqlite3_db_handle(st_.get()); }
    // For copying values between files exactly as stored (sqlite3_bind_value).
    sqlite3_stmt* handle() const noexcept { return st_.get(); }
    explicit operator bool() const noexcept { return st_ != nullptr; }

private:
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> st_;
    std::string source_;
};

// Runs one statement to its end, its rows (if any) ignored.
void run(sqlite3* db, const std::string& sql, const std::string& source, const Context& what);
// The same, raising nothing: SQLITE_OK when it ran, else SQLite's answer, the connection's error
// record left for sqlite::raise. For a rollback or clean-up that must not throw, and for a caller
// that tells the answers apart itself.
int runCode(sqlite3* db, std::string_view sql,
            std::initializer_list<ValueView> params = {}) noexcept;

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

    Statement acquire(const std::string& sql, const std::string& source);
    // Hands a statement back for reuse; it is reset and its bindings cleared.
    void release(const std::string& sql, Statement st) noexcept;

private:
    ConnectionPtr db_;
    std::string displayName_;
    std::unordered_map<std::string, std::vector<Statement>> idle_;
};

// A statement borrowed from the connection's cache of prepared statements for one scope and
// handed back at its end.
class CachedStatement {
public:
    CachedStatement(Connection& conn, std::string sql, const std::string& source)
        : conn_(conn), sql_(std::move(sql)), st_(conn.acquire(sql_, source)) {}
    ~CachedStatement() { conn_.release(sql_, std::move(st_)); }
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;

    Statement& operator*() noexcept { return st_; }
    Statement* operator->() noexcept { return &st_; }

private:
    Connection& conn_;
    std::string sql_;
    Statement st_;
};

} // namespace db::sqlite
