// The workgroup file's accounts: adding one and checking one, with libsodium's hashes; a
// stored hash whose limits exceed the program's is refused before it is checked.

#include "db/Workgroup.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/Error.h"
#include "db/Files.h"
#include "db/Sqlite.h"

namespace db::workgroup {

namespace {
const std::string kSource = "Workspace";

void requireSodium() {
    if (sodium_init() < 0)
        throw Error::ofFacts(errc::EngineUnavailable, "DBEngine",
                             Facts{.what = Facts::What::NoPasswordLibrary});
}

sqlite::ConnectionPtr openFile(const std::string& path, int flags) {
    // Even read-only, a log-keeping file gets its log and shared-memory files made beside it,
    // and they stay there; read as immutable (no log, no locks) it is left exactly as found.
    const bool immutable = (flags & SQLITE_OPEN_READONLY) && walHeader(path);
    const std::string shown = baseName(path);
    return sqlite::openConnection(path, flags, kSource, {Doing::Action::OpenWorkgroupFile, shown},
                                  immutable);
}

std::int64_t scalar(sqlite3* db, const std::string& sql, const std::string& path) {
    const std::string shown = baseName(path);
    const sqlite::Context what{Doing::Action::ReadWorkgroupFile, shown};
    sqlite::Statement st(db, sql, kSource, what);
    if (!st.step(what))
        sqlite::raise(db, SQLITE_DONE, kSource, what);
    return st.columnInt(0);
}

Error notAWorkgroupFile(const std::string& path) {
    return Error::ofFacts(errc::NotAWorkgroupFile, kSource,
                          Facts{.what = Facts::What::NotAWorkgroupFile, .file = baseName(path)});
}

// A workgroup file carries our application id and an accounts table of the expected shape.
void checkWorkgroup(sqlite3* db, const std::string& path) {
    // The id is compared first, and a mismatch skips the table query. Both column names must be
    // found, hence the count of 2.
    try {
        if (scalar(db, "PRAGMA application_id", path) == kApplicationId &&
            scalar(db,
                   "SELECT count(*) FROM pragma_table_info('accounts') "
                   "WHERE name IN ('name', 'password_hash')",
                   path) == 2)
            return;
    } catch (const Error& e) {
        // Other failures, such as a locked file or a read error, pass on unchanged, so they are
        // not mistaken for a file of the wrong type.
        if (e.primaryCode() != SQLITE_NOTADB)
            throw;
    }
    throw notAWorkgroupFile(path);
}

// A file SQLite cannot read is no workgroup file, and must not be touched.
void checkWritable(sqlite3* db, const std::string& path) {
    // What is tested is that SQLite can read the header; the value itself does not matter. An
    // empty file passes, as SQLite takes it for an empty database.
    try {
        (void)scalar(db, "PRAGMA application_id", path);
    } catch (const Error& e) {
        if (e.primaryCode() == SQLITE_NOTADB)
            throw notAWorkgroupFile(path);
        throw;
    }
}

// Finds a number in a list such as "m=65536,t=2,p=1". For t, the field at 0 does not match, its
// comma is at 7, and the field at 8 gives 2. A missing, malformed or overflowing number gives the
// largest unsigned value, which an upper limit below it refuses.
unsigned long long parameter(const std::string& params, const char* key) {
    const std::string k = std::string(key) + "=";
    std::size_t pos = 0;
    while (pos < params.size()) {
        // The last field has no comma after it, so its end is the end of the text.
        const std::size_t end = std::min(params.find(',', pos), params.size());
        if (params.compare(pos, k.size(), k) == 0) {
            unsigned long long v = 0;
            const char* first = params.data() + pos + k.size();
            const char* last = params.data() + end;
            const auto [p, ec] = std::from_chars(first, last, v);
            // The whole field must be digits: "2x" stops before last and is refused.
            if (ec == std::errc() && p == last && first != last)
                return v;
            return ~0ULL;
        }
        pos = end + 1;
    }
    return ~0ULL;
}
} // namespace

// Verification takes its memory and passes from the stored hash itself, so this must be asked
// before crypto_pwhash_str_verify runs. Memory is in KiB: m=65536 is 64 MiB.
bool hashWithinLimits(const std::string& hash) {
    // $argon2id$v=19$m=65536,t=2,p=1$salt$hash
    const std::string prefix = "$argon2id$v=19$";
    if (hash.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::size_t end = hash.find('$', prefix.size());
    if (end == std::string::npos)
        return false;
    const std::string params = hash.substr(prefix.size(), end - prefix.size());
    const auto m = parameter(params, "m"), t = parameter(params, "t"), p = parameter(params, "p");
    // The lower bounds are argon2's own minimums for one lane, and libsodium writes its hashes
    // with p=1.
    return m >= 8 && m <= kMaxMemoryKiB && t >= 1 && t <= kMaxPasses && p == 1;
}

Added addAccount(const std::string& path, const std::string& user, const std::string& password) {
    requireSodium();
    if (user.empty())
        throw Error::ofFacts(errc::BadAccount, kSource, Facts{.what = Facts::What::NoAccountName});
    if (password.empty())
        throw Error::ofFacts(errc::BadAccount, kSource, Facts{.what = Facts::What::NoPassword});

    struct stat sb {};
    const bool exists = ::stat(path.c_str(), &sb) == 0;
    if (exists && !S_ISREG(sb.st_mode))
        throw notAWorkgroupFile(path);
    if (!exists) {
        // Hashes are no secret in the clear, but nobody else needs to read them either.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            const int reason = errno;
            throw Error::ofFacts(errc::NotAWorkgroupFile, kSource,
                                 Facts{.what = Facts::What::NotCreated,
                                       .file = baseName(path),
                                       .folder = absoluteFolder(path),
                                       .error = reason});
        }
        ::close(fd);
    }
    auto db = openFile(path, SQLITE_OPEN_READWRITE);
    sqlite3* h = db.get();
    const std::string shown = baseName(path);
    const sqlite::Context writeFailed{Doing::Action::WriteWorkgroupFile, shown};
    const auto exec = [&](const std::string& sql) { sqlite::run(h, sql, kSource, writeFailed); };
    checkWritable(h, path);
    exec("BEGIN IMMEDIATE");
    // Only a file made here (or left empty by a run that stopped before writing) becomes a
    // workgroup file; an empty database of another program stays as it is.
    const bool fresh = !exists || sb.st_size == 0;
    if (fresh && scalar(h, "SELECT count(*) FROM sqlite_schema", path) == 0 &&
        scalar(h, "PRAGMA application_id", path) == 0) {
        exec("PRAGMA application_id=" + std::to_string(kApplicationId));
        exec("CREATE TABLE accounts (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL)");
    } else {
        checkWorkgroup(h, path);
    }

    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Error::ofFacts(errc::EngineUnavailable, kSource,
                             Facts{.what = Facts::What::NoMemoryToHash});

    // Looked up inside the write transaction, so that the answer is what the insert meets.
    sqlite::Statement lookup(h, "SELECT 1 FROM accounts WHERE name = ?1", kSource, writeFailed);
    lookup.bind({Value::text(user)});
    const Added added = lookup.step(writeFailed) ? Added::Password : Added::Account;
    lookup.reset();
    sqlite::Statement insert(
        h,
        "INSERT INTO accounts (name, password_hash) VALUES (?1, ?2) "
        "ON CONFLICT (name) DO UPDATE SET password_hash = excluded.password_hash",
        kSource, writeFailed);
    insert.bind({Value::text(user), Value::text(hash)});
    while (insert.step(writeFailed)) {
    }
    exec("COMMIT");
    return added;
}

void verifyAccount(const std::string& path, const std::string& user, const std::string& password) {
    requireSodium();
    auto db = openFile(path, SQLITE_OPEN_READONLY);
    sqlite3* h = db.get();
    checkWorkgroup(h, path);

    const std::string shown = baseName(path);
    const sqlite::Context readFailed{Doing::Action::ReadWorkgroupFile, shown};
    sqlite::Statement lookup(h, "SELECT password_hash FROM accounts WHERE name = ?1", kSource,
                             readFailed);
    lookup.bind({Value::text(user)});
    const bool known = lookup.step(readFailed);
    std::string hash;
    if (known) {
        hash = lookup.columnText(0);
        if (!hashWithinLimits(hash))
            throw Error::ofFacts(errc::HashTooCostly, kSource,
                                 Facts{.what = Facts::What::HashTooCostly});
    }
    bool ok = false;
    if (known) {
        ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    } else {
        // Spend what a real check costs, so that timing does not tell which accounts exist.
        char dummy[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(dummy, password.data(), password.size(),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            throw Error::ofFacts(errc::EngineUnavailable, kSource,
                                 Facts{.what = Facts::What::NoMemoryToCheck});
    }
    if (!ok)
        throw Error::ofFacts(errc::SignInRefused, kSource, Facts{.what = Facts::What::Refused});
}

} // namespace db::workgroup
