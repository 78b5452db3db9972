// Statements of a Database beside its recordsets: Execute, lookups, digests of rows, query
// plans and what the schema says of a table or column. Each goes through Sqlite.h's statement.

// Running statements on the open database: changes, lookups and the engine's own facts.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "db/DatabasePrivate.h"
#include "db/Error.h"
#include "db/RecordsetState.h"
#include "db/Sqlite.h"
#include "db/Step.h"

namespace db {

namespace {
const std::string kSource = "Database";
} // namespace

std::int64_t Database::Execute(const std::string& statement, const std::vector<Value>& params) {
    // Nothing is written to a file that is no longer the one at its path; a step looked at its
    // start, and its changes reach the file together or not at all.
    std::optional<OwnChangeMarker> marker;
    if (!d_->step) {
        checkStillAtPath();
        marker.emplace(*this);
    }

    // A deletion may rewrite the page that an open cursor's current row lies on; those rows
    // are copied first so that reading them afterwards gives what the cursor met.
    for (const auto& w : d_->open)
        if (auto rs = w.lock())
            rs->pinCurrentRow();

    sqlite::CachedStatement st(*d_->conn, statement, kSource);
    st->bind(params);
    int rc;
    while ((rc = st->stepCode()) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        raiseChangeFailed(rc);
    return sqlite3_changes64(d_->conn->handle());
}

bool Database::rowExists(const std::string& query, std::initializer_list<ValueView> params) {
    sqlite::CachedStatement st(*d_->conn, query, kSource);
    st->bindViews(params);
    const int rc = st->stepCode();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        sqlite::raise(d_->conn->handle(), rc, kSource,
                      {Doing::Action::ReadDatabase, d_->conn->displayName()});
    return rc == SQLITE_ROW;
}

Database::RowsDigest Database::rowsDigest(const std::string& query,
                                          std::initializer_list<ValueView> params) {
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        if (sodium_init() < 0)
            throw Error(errc::BadStatement, kSource, "The digest's library could not start.");
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    sqlite::CachedStatement st(*d_->conn, query, kSource);
    st->bindViews(params);
    const int columns = st->columnCount();
    RowsDigest digest;
    std::string row;
    const auto add = [&row](const void* p, std::size_t n) {
        row.append(static_cast<const char*>(p), n);
    };
    int rc;
    while ((rc = st->stepCode()) == SQLITE_ROW) {
        row.clear();
        for (int c = 0; c < columns; ++c) {
            const ValueView v = st->columnView(c);
            const auto kind = static_cast<unsigned char>(v.kind());
            add(&kind, 1);
            if (v.kind() == Value::Kind::Integer) {
                const std::int64_t i = v.asInteger();
                add(&i, sizeof i);
                if (c == 0)
                    digest.largestFirst = std::max(digest.largestFirst, i);
            } else if (v.kind() == Value::Kind::Real) {
                const double r = v.asReal();
                add(&r, sizeof r);
            } else {
                // Each value's length first, so that no two rows read as the same bytes.
                const std::uint64_t n = v.bytes().size();
                add(&n, sizeof n);
                add(v.bytes().data(), v.bytes().size());
            }
        }
        unsigned char h[crypto_shorthash_BYTES];
        crypto_shorthash(h, reinterpret_cast<const unsigned char*>(row.data()), row.size(),
                         key.data());
        std::uint64_t x;
        std::memcpy(&x, h, sizeof x);
        digest.sum += x;
        ++digest.rows;
    }
    if (rc != SQLITE_DONE)
        sqlite::raise(d_->conn->handle(), rc, kSource,
                      {Doing::Action::ReadDatabase, d_->conn->displayName()});
    return digest;
}

std::vector<std::string> Database::queryPlan(const std::string& statement) {
    const sqlite::Context what{Doing::Action::ReadQueryPlanOn, d_->conn->displayName()};
    sqlite::Statement st(d_->conn->handle(), "EXPLAIN QUERY PLAN " + statement, kSource, what);
    std::vector<std::string> lines;
    while (st.step(what))
        lines.push_back(st.columnText(3));
    return lines;
}

void Database::executeInTempSchema(const std::string& statement, bool sorts) {
    const sqlite::Context what{Doing::Action::KeepWorkingData};
    // SQLite's sorter takes as much memory as the main cache may hold before it spills.
    const bool small = sorts && d_->run;
    if (small)
        sqlite::run(d_->conn->handle(),
                    "PRAGMA main.cache_size=" + std::to_string(-kSharedStepBytes / 1024), kSource,
                    what);
    const struct Back {
        Database& database;
        bool small;
        ~Back() {
            if (!small)
                return;
            try {
                sqlite::runCode(database.d_->conn->handle(),
                                "PRAGMA main.cache_size=" + std::to_string(-kRunCacheBytes / 1024));
            } catch (...) {
                // No memory for the statement's text: the cache stays as small as it is.
            }
        }
    } back{*this, small};
    sqlite::run(d_->conn->handle(), statement, kSource, what);
}

std::int64_t Database::dataVersion() {
    sqlite::CachedStatement st(*d_->conn, "PRAGMA data_version", kSource);
    st->step({Doing::Action::ReadDatabase, d_->conn->displayName()});
    return st->columnInt(0);
}

std::string Database::tableType(const std::string& name) {
    const sqlite::Context what{Doing::Action::ReadTablesOf, d_->conn->displayName()};
    sqlite::Statement st(d_->conn->handle(),
                         "SELECT type FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE "
                         "AND type IN ('table', 'view')",
                         kSource, what);
    st.bind({Value::text(name)});
    return st.step(what) ? st.columnText(0) : std::string();
}

bool Database::hasColumn(const std::string& table, const std::string& column) {
    return sqlite3_table_column_metadata(d_->conn->handle(), "main", table.c_str(), column.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string Database::collation(const std::string& table, const std::string& column) {
    const char* collation = nullptr;
    const int rc =
        sqlite3_table_column_metadata(d_->conn->handle(), "main", table.c_str(), column.c_str(),
                                      nullptr, &collation, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        sqlite::raise(d_->conn->handle(), rc, kSource,
                      {Doing::Action::ReadTablesOf, d_->conn->displayName()});
    return collation ? collation : "BINARY";
}

} // namespace db
