// The statement and connection of Sqlite.h, and the raising of SQLite's errors.

#include "db/Sqlite.h"

#include <cctype>
#include <utility>

#include "db/Error.h"
#include "db/Files.h"

namespace db::sqlite {

// The number and the message are picked from the same place so that they agree. With rc 19 and a
// record of 2067 (a unique constraint), both have primary code 19, so 2067 and the table's message
// are used. With a null db, or a record about another failure, rc and SQLite's general words for
// it serve.
void raise(sqlite3* db, int rc, const std::string& source, const Context& what) {
    // The connection's own record is more precise (an extended code, a message naming the
    // table), but only when it is about this failure: a call on a statement may leave it behind.
    const bool recorded = db && primaryCode(sqlite3_extended_errcode(db)) == primaryCode(rc);
    const int number = recorded ? sqlite3_extended_errcode(db) : rc;
    const char* message = recorded ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (what.hasFacts())
        throw Error::ofFacts(number, source, EngineFailure{what.doing(), message});
    throw Error(number, source, std::string(what.text()) + ": " + message + ".");
}

ConnectionPtr openConnection(const std::string& name, int flags, const std::string& source,
                             const Context& what, bool immutable) {
    sqlite3* raw = nullptr;
    // Only a URI can carry the immutable parameter, so the name is rewritten and SQLITE_OPEN_URI
    // is added for that case alone.
    const std::string target = immutable ? fileUri(name, "immutable=1") : name;
    const int rc =
        sqlite3_open_v2(target.c_str(), &raw,
                        flags | SQLITE_OPEN_EXRESCODE | (immutable ? SQLITE_OPEN_URI : 0), nullptr);
    // SQLite usually hands back a connection even when opening fails, and it must be closed. It is
    // owned before rc is looked at, so it stays open while raise reads its message and is closed
    // as the error leaves.
    ConnectionPtr db(raw);
    if (rc != SQLITE_OK)
        raise(db.get(), rc, source, what);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    return db;
}

Statement::Statement(sqlite3* db, const std::string& sql, const std::string& source,
                     const Context& what, bool persistent)
    : source_(source) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // The length counts the terminating zero (9 for "SELECT 1"), which spares SQLite a copy of the
    // text. The persistent flag tells SQLite that the statement will be kept and reused for long.
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
    st_.reset(raw);
    if (rc != SQLITE_OK)
        raise(db, rc, source, what);
    // SQLite reports success with no statement for a text of nothing but spaces or comments.
    if (!st_)
        throw Error(errc::BadStatement, source, "The statement text is empty.");
    // The tail starts just after the first statement. "SELECT 1; " passes, while "SELECT 1; SELECT
    // 2" is refused at the second S, and so is a comment that follows the semicolon. The cast is
    // needed because isspace is undefined for negative characters.
    for (; tail && *tail; ++tail)
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';')
            throw Error(errc::BadStatement, source,
                        "The statement text holds more than one statement.");
}

namespace {
// SQLite reads an unbound parameter as NULL without an error, so a missing value would quietly
// change what the statement does. The count is the largest parameter index: a text that uses only
// ?3 takes three values.
void checkCount(sqlite3_stmt* st, std::size_t given, const std::string& source) {
    if (static_cast<int>(given) != sqlite3_bind_parameter_count(st))
        throw Error(errc::BadStatement, source,
                    "The statement takes " + std::to_string(sqlite3_bind_parameter_count(st)) +
                        " values but " + std::to_string(given) + " were given.");
}

// The last argument matters for text and blobs alone: SQLITE_TRANSIENT makes SQLite copy the
// bytes, SQLITE_STATIC makes it keep the pointer.
int bindOne(sqlite3_stmt* st, int i, const ValueView& v, sqlite3_destructor_type keep) {
    switch (v.kind()) {
    case Value::Kind::Null:
        return sqlite3_bind_null(st, i);
    case Value::Kind::Integer:
        return sqlite3_bind_int64(st, i, v.asInteger());
    case Value::Kind::Real:
        return sqlite3_bind_double(st, i, v.asReal());
    case Value::Kind::Text:
        return sqlite3_bind_text64(st, i, v.bytes().data(), v.bytes().size(), keep, SQLITE_UTF8);
    case Value::Kind::Blob:
        return sqlite3_bind_blob64(st, i, v.bytes().data(), v.bytes().size(), keep);
    }
    return SQLITE_OK;
}
} // namespace

// The bytes are copied, so the vector may go before the first step. Parameters count from 1, hence
// the increment before each use.
void Statement::bind(const std::vector<Value>& params) {
    checkCount(st_.get(), params.size(), source_);
    int i = 0;
    for (const Value& v : params)
        if (const int rc = bindOne(st_.get(), ++i, v.view(), SQLITE_TRANSIENT); rc != SQLITE_OK)
            raise(connection(), rc, source_, Context(Doing::Action::PassValue));
}

void Statement::bindViews(std::initializer_list<ValueView> params) {
    checkCount(st_.get(), params.size(), source_);
    int i = 0;
    for (const ValueView& v : params)
        if (const int rc = bindOne(st_.get(), ++i, v, SQLITE_STATIC); rc != SQLITE_OK)
            raise(connection(), rc, source_, Context(Doing::Action::PassValue));
}

bool Statement::step(const Context& what) {
    const int rc = stepCode();
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        raise(connection(), rc, source_, what);
    return false;
}

// The result of sqlite3_reset repeats the failure of the last step, which its caller has already
// had. Clearing the bindings also drops the pointers that bindViews left, which may soon dangle.
void Statement::reset() noexcept {
    sqlite3_reset(st_.get());
    sqlite3_clear_bindings(st_.get());
}

Value Statement::column(int i) const {
    return Value::of(columnView(i));
}

ValueView Statement::columnView(int i) const noexcept {
    sqlite3_stmt* st = st_.get();
    // The type is asked first, because it is undefined once a column call has converted the value.
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return ValueView(Value::Kind::Integer, sqlite3_column_int64(st, i), 0, {});
    case SQLITE_FLOAT:
        return ValueView(Value::Kind::Real, 0, sqlite3_column_double(st, i), {});
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        // The length is asked after the pointer, so that it belongs to the UTF-8 form just
        // returned. It also keeps zero bytes within the text.
        const int n = sqlite3_column_bytes(st, i);
        return ValueView(Value::Kind::Text, 0, 0,
                         std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
        const int n = sqlite3_column_bytes(st, i);
        return ValueView(Value::Kind::Blob, 0, 0,
                         std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
    }
    // SQLITE_NULL ends here.
    default:
        return {};
    }
}

// SQLite converts other kinds to text here, so a stored integer 42 reads as "42".
std::string Statement::columnText(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), i));
    const int n = sqlite3_column_bytes(st_.get(), i);
    return std::string(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
}

std::string Statement::columnName(int i) const {
    const char* name = sqlite3_column_name(st_.get(), i);
    return name ? name : "";
}

void run(sqlite3* db, const std::string& sql, const std::string& source, const Context& what) {
    Statement st(db, sql, source, what);
    while (st.step(what)) {
    }
}

// The text needs no terminating zero, since its length is passed. Only its first statement is run,
// and a text without one gives SQLITE_OK. The values are bound in place, which holds because the
// statement is finalized before the call returns.
int runCode(sqlite3* db, std::string_view sql,
            std::initializer_list<ValueView> params) noexcept {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> st(raw);
    if (rc != SQLITE_OK || !st)
        return rc;
    int i = 0;
    for (const ValueView& v : params)
        if ((rc = bindOne(st.get(), ++i, v, SQLITE_STATIC)) != SQLITE_OK)
            return rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Connection::Connection(ConnectionPtr db, std::string displayName)
    : db_(std::move(db)), displayName_(std::move(displayName)) {}

Connection::~Connection() {
    // Statements go before the connection they belong to.
    idle_.clear();
}

// A statement is taken out of the pool while in use, so two borrowers of the same text never share
// one: the second gets another idle one or a newly prepared one.
Statement Connection::acquire(const std::string& sql, const std::string& source) {
    if (auto it = idle_.find(sql); it != idle_.end() && !it->second.empty()) {
        Statement st = std::move(it->second.back());
        it->second.pop_back();
        return st;
    }
    return Statement(db_.get(), sql, source, Context(Doing::Action::PrepareStatement), true);
}

void Connection::release(const std::string& sql, Statement st) noexcept {
    if (!st)
        return;
    // The reset comes before pooling, since a statement left in the middle of its rows would hold
    // its read transaction open.
    st.reset();
    try {
        auto& pool = idle_[sql];
        // At most four idle statements are kept for one text; a fifth is finalized when st goes
        // out of scope.
        if (pool.size() < 4)
            pool.push_back(std::move(st));
    } catch (...) {
        // Out of memory while caching: the statement is simply finalized.
    }
}

} // namespace db::sqlite
