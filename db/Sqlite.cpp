#include "Sqlite.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "Error.h"

namespace db::sqlite {

namespace {
std::string hint(int rc) {
    if (rc == SQLITE_BUSY_SNAPSHOT)
        return " Another program is using the card database: it changed the database while the "
               "cleaner was reading it, and the cleaner stopped rather than delete on an "
               "out-of-date view. Try again.";
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return " Another program is using the card database; close it or wait until it has "
               "finished, then try again.";
    case SQLITE_FULL:
        return " The disk is full.";
    case SQLITE_READONLY:
        return " The file or its folder can only be read.";
    default:
        return {};
    }
}
} // namespace

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void raise(sqlite3* db, int rc, const std::string& source, const std::string& what) {
    // The connection's own record is more precise (an extended code, a message naming the
    // table), but only when it is about this failure: a call on a statement may leave it behind.
    const bool recorded = db && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff);
    const int number = recorded ? sqlite3_extended_errcode(db) : rc;
    const char* message = recorded ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw Error(number, source, what + ": " + message + "." + hint(number));
}

void bind(sqlite3_stmt* st, const std::vector<Value>& params, const std::string& source) {
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
        throw Error(errc::BadStatement, source,
                    "The statement takes " + std::to_string(sqlite3_bind_parameter_count(st)) +
                        " values but " + std::to_string(params.size()) + " were given.");
    for (int i = 0; i < static_cast<int>(params.size()); ++i) {
        const Value& v = params[i];
        int rc = SQLITE_OK;
        switch (v.kind()) {
        case Value::Kind::Null:
            rc = sqlite3_bind_null(st, i + 1);
            break;
        case Value::Kind::Integer:
            rc = sqlite3_bind_int64(st, i + 1, v.asInteger());
            break;
        case Value::Kind::Real:
            rc = sqlite3_bind_double(st, i + 1, v.asReal());
            break;
        case Value::Kind::Text:
            rc = sqlite3_bind_text64(st, i + 1, v.bytes().data(), v.bytes().size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case Value::Kind::Blob:
            rc = sqlite3_bind_blob64(st, i + 1, v.bytes().data(), v.bytes().size(),
                                     SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK)
            raise(sqlite3_db_handle(st), rc, source, "Could not pass a value to the statement");
    }
}

Value column(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return Value::integer(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
        return Value::real(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const int n = sqlite3_column_bytes(st, i);
        return Value::text(std::string(p ? p : "", static_cast<std::size_t>(n)));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
        const int n = sqlite3_column_bytes(st, i);
        return Value::blob(std::string(p ? p : "", static_cast<std::size_t>(n)));
    }
    default:
        return {};
    }
}

Connection::Connection(ConnectionPtr db, std::string displayName)
    : db_(std::move(db)), displayName_(std::move(displayName)) {}

Connection::~Connection() {
    // Statements go before the connection they belong to.
    idle_.clear();
}

StatementPtr Connection::acquire(const std::string& sql, const std::string& source) {
    if (auto it = idle_.find(sql); it != idle_.end() && !it->second.empty()) {
        StatementPtr st = std::move(it->second.back());
        it->second.pop_back();
        return st;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    StatementPtr st(raw);
    if (rc != SQLITE_OK)
        raise(db_.get(), rc, source, "The engine refused the statement");
    if (!st)
        throw Error(errc::BadStatement, source, "The statement text is empty.");
    for (; tail && *tail; ++tail)
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';')
            throw Error(errc::BadStatement, source,
                        "The statement text holds more than one statement.");
    return st;
}

void Connection::release(const std::string& sql, StatementPtr st) noexcept {
    if (!st)
        return;
    sqlite3_reset(st.get());
    sqlite3_clear_bindings(st.get());
    try {
        auto& pool = idle_[sql];
        if (pool.size() < 4)
            pool.push_back(std::move(st));
    } catch (...) {
        // Out of memory while caching: the statement is simply finalized.
    }
}

} // namespace db::sqlite
