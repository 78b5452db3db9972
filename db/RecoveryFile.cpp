// Making, opening and adding to recovery files, and reading their rows back with their
// digests. A file is refused unless it is one of ours and the user's own; what it holds is
// durable before the database's commit that deletes the rows.

#include "db/RecoveryFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <strings.h>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/SqlLiteral.h"
#include "db/Sqlite.h"

namespace db {

namespace {
// The source named in the errors raised here, except when reading the rows to keep fails in
// copy(): that error comes from the other connection and goes out under "Database".
const std::string kSource = "Recovery";
// The layout of the file, in its user_version; a later layout is refused, not misread. Layout 1
// kept no digests and no witnesses: it is read, never added to.
constexpr int kFormat = 2;
// The oldest layout load() still accepts. With kFormat at 2, a user_version of 1 or 2 passes,
// while 0 and 3 are refused as not marked.
constexpr int kFirstFormat = 1;
// Length of both the origin's digest and a row's digest. Files store them at this length and a
// stored digest of another size counts as a mismatch, so changing it makes existing files fail
// their checks.
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kKeyIdBytes = 16;

// The db:: is needed: inside this unnamed namespace the plain name finds only the function
// declared here, not the one that takes a format.
std::string utcNow() {
    return db::utcNow("%Y-%m-%dT%H:%M:%SZ");
}

// How a file is named in messages: its name and its absolute folder, each escaped, so that a
// relative path still tells where the file lies and a line break in a name cannot split the
// message.
std::string shown(const std::string& path) {
    return printable(baseName(path)) + " in " + printable(absoluteFolder(path));
}

// A new file's name is on the disk only once its folder is.
void syncFolder(const std::string& folder) {
    // Best effort: a folder that cannot be opened or synced raises nothing, and the caller goes
    // on.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// An integer becomes its decimal digits and null an empty text, so null and an empty text come out
// alike. A caller that must tell them apart adds the kind itself, as originOf() does for the
// sample.
std::string text(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Integer:
        return std::to_string(v.asInteger());
    case Value::Kind::Null:
        return {};
    default:
        return v.bytes();
    }
}

// The list brings its own leading comma, so it can follow a fixed first column such as rowid or
// k.id. With no columns it is empty and the statement around it stays well formed.
std::string columnList(const std::vector<std::string>& columns, const std::string& prefix) {
    return columns.empty() ? std::string() : ", " + quotedIdentifiers(columns, prefix);
}

// Binds all 64 bits; parameters count from 1. Several callers first bind a null at this place
// through bind() and then put the number over it.
void bindInt(sqlite3_stmt* st, int i, std::int64_t v) {
    sqlite3_bind_int64(st, i, v);
}

// What a digest takes in: each value with its kind and, where its length varies, its length
// first, so that no two lists of values run together alike.
class Digest {
public:
    // A keyed hash: without the key nobody can compute a digest that matches. The key is taken in
    // here, so the string need not outlive the constructor.
    explicit Digest(const std::string& key) {
        crypto_generichash_init(&state_, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size(), kDigestBytes);
    }
    void add(std::int64_t n) {
        // A number is a tag byte and then eight bytes, highest first, whatever the machine's own
        // byte order. 258 gives 'i', six zero bytes, 1, 2; -1 gives 'i' and eight bytes of 0xff.
        unsigned char bytes[9] = {'i'};
        for (int i = 0; i < 8; ++i)
            bytes[1 + i] =
                static_cast<unsigned char>(static_cast<std::uint64_t>(n) >> (56 - 8 * i));
        crypto_generichash_update(&state_, bytes, sizeof bytes);
    }
    // The length goes in first, as a number, then the kind, then the bytes. So "ab" followed by ""
    // differs from "a" followed by "b", although the bytes joined together are the same.
    void add(std::string_view bytes, char kind = 's') {
        add(static_cast<std::int64_t>(bytes.size()));
        crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(&kind), 1);
        crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    }
    // The kind is part of what is hashed: a null, an empty text and an empty blob all have length
    // 0 but differ in their letter, n, t or b. Changing a letter makes digests already stored in
    // files stop matching.
    void add(const ValueView& v) {
        switch (v.kind()) {
        case Value::Kind::Null:
            return add("", 'n');
        case Value::Kind::Integer:
            return add(v.asInteger());
        case Value::Kind::Real: {
            const double d = v.asReal();
            std::uint64_t bits = 0;
            // The bits of the double are hashed, not a printed form, so nothing is lost to
            // rounding, and 0.0 and -0.0 differ. The 'r' entry before them keeps a real apart from
            // an integer with the same eight bytes.
            std::memcpy(&bits, &d, sizeof bits);
            add("", 'r');
            return add(static_cast<std::int64_t>(bits));
        }
        case Value::Kind::Text:
            return add(v.bytes(), 't');
        case Value::Kind::Blob:
            return add(v.bytes(), 'b');
        }
    }
    // Ends the hash: nothing may be added afterwards, and each digest needs a Digest of its own.
    // The result is raw bytes that may include zeros, hence the string built with an explicit
    // length.
    std::string final() {
        unsigned char out[kDigestBytes];
        crypto_generichash_final(&state_, out, sizeof out);
        return std::string(reinterpret_cast<const char*>(out), sizeof out);
    }

private:
    crypto_generichash_state state_;
};

// Names the key without telling anything of it, so that a file tells which key made it.
std::string keyId(const std::string& key) {
    // The id is the hash of this fixed label under the key. With another label or length, load()
    // would take every file already made for one made with another key.
    static const std::string label = "recovery file key id";
    unsigned char out[kKeyIdBytes];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(label.data()),
                       label.size(), reinterpret_cast<const unsigned char*>(key.data()),
                       key.size());
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// create() computes this for the file and load() computes it again from what it read back, so both
// must pass the same values in the same order. Adding, dropping or moving a part makes load()
// refuse existing files as damaged.
std::string originDigest(const std::string& key, const Origin& o, const std::string& made,
                         const std::string& table, const std::vector<std::string>& columns) {
    Digest d(key);
    d.add("origin");
    for (const std::string* part : {&o.path, &o.header, &table, &o.tableSql, &o.sample, &made})
        d.add(*part);
    d.add(o.device);
    d.add(o.inode);
    // Each list is preceded by its count, so a value cannot pass from the end of the columns to
    // the start of the witnesses without changing the digest.
    d.add(static_cast<std::int64_t>(columns.size()));
    for (const auto& c : columns)
        d.add(c);
    d.add(static_cast<std::int64_t>(o.witnesses.size()));
    for (const auto& w : o.witnesses)
        d.add(w.view());
    return d.final();
}

// A row's digest: its place in the file, its row id and its columns, from `first` on, as the
// statement gives them, within the file of this origin.
std::string rowDigest(const std::string& key, const std::string& origin, std::int64_t id,
                      const ValueView& rowId, const sqlite::Statement& st, int first, int columns) {
    // The origin's digest ties a row to its file and the id to its place, so a row copied from
    // another file, or two rows swapped within one, no longer match. copy() calls this on the
    // source's rows with first 1, rows() on the stored ones with first 4; both must give the same
    // values and kinds.
    Digest d(key);
    d.add(origin, 'o');
    d.add(id);
    d.add(rowId);
    for (int i = 0; i < columns; ++i)
        d.add(st.columnView(first + i));
    return d.final();
}

// What is at the path when it cannot hold a recovery file (not an ordinary file, or one that the
// user may not read, or write when adding); nothing when it can, or nothing is there.
std::optional<Unfit> unusable(const std::string& path, bool write) {
    // stat() follows links, so what is judged is the file a link leads to. When it fails the
    // answer is nothing, and the caller's next step meets the missing or unreachable file itself.
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0)
        return std::nullopt;
    using What = Unfit::What;
    if (!S_ISREG(sb.st_mode))
        return Unfit{.what = S_ISDIR(sb.st_mode)    ? What::Folder
                             : S_ISFIFO(sb.st_mode) ? What::Fifo
                             : S_ISCHR(sb.st_mode)  ? What::CharacterDevice
                             : S_ISBLK(sb.st_mode)  ? What::BlockDevice
                             : S_ISSOCK(sb.st_mode) ? What::Socket
                                                    : What::NotOrdinary};
    // AT_EACCESS asks about the effective user, the one an open goes by; without it the real user
    // would be asked about.
    if (::faccessat(AT_FDCWD, path.c_str(), write ? R_OK | W_OK : R_OK, AT_EACCESS) != 0)
        return Unfit{.what = What::NotPermitted,
                     .owner = shownOwner(sb.st_uid),
                     .mode = sb.st_mode,
                     .write = write};
    return std::nullopt;
}

// The path with every link followed, that of a link to nothing too, its folder resolved.
std::string realTarget(const std::string& path) {
    std::string p = path;
    // The limit ends a ring of links, for which the walk would otherwise go on for ever; the path
    // is then whichever link was reached last.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat sb {};
        if (::lstat(p.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode))
            break;
        char target[4096];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target);
        // A target that fills the buffer may have been cut short, so it is not followed: the path
        // stays that of the link.
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
            break;
        const std::string to(target, static_cast<std::size_t>(n));
        // A relative target counts from the link's own folder, not from the working folder: a link
        // /a/keep to "b/file" leads to /a/b/file.
        p = to.front() == '/' ? to : folderOf(p) + "/" + to;
    }
    return absoluteFolder(p) + "/" + baseName(p);
}
} // namespace

// Checks a path before anything is made or opened there, and returns quietly if it will do, a path
// with nothing at it included. The tests work on the path behind any links, because that is the
// file that would be written.
void checkRecoveryPath(const std::string& path, const std::vector<std::string>& databases) {
    const std::string real = realTarget(path);
    RecoveryRefusal facts{.file = shown(path)};
    // Both sides have their folder resolved, so they differ only when the last part of the path is
    // itself a link. Only then does the message name where it leads.
    if (real != absoluteFolder(path) + "/" + baseName(path))
        facts.linksTo = printable(real);
    // This always throws, so the checks below run only while no earlier one has refused. The facts
    // gathered up to that point go out with the error.
    const auto refuse = [&](RecoveryRefusal::Why why) {
        facts.why = why;
        throw Error::ofFacts(errc::NotARecoveryFile, kSource, facts);
    };
    // The databases are resolved the same way, so a link to a database is recognised from either
    // side.
    for (const std::string& database : databases)
        if (realTarget(database) == real)
            refuse(RecoveryRefusal::Why::IsTheDatabase);
    const std::string name = baseName(real);
    using Beside = RecoveryRefusal::Beside;
    // SQLite keeps its journal, log and shared memory under these names beside a database and may
    // replay, overwrite or delete them. "cards.db-wal" is refused with the stem "cards.db"; a file
    // named just "-wal" passes, as no database name precedes the suffix.
    for (const auto& [suffix, beside] :
         {std::pair<std::string, Beside>{"-journal", Beside::Journal},
          {"-wal", Beside::Log},
          {"-shm", Beside::SharedMemory}}) {
        if (name.size() <= suffix.size() || !name.ends_with(suffix))
            continue;
        facts.stem = printable(name.substr(0, name.size() - suffix.size()));
        facts.beside = beside;
        refuse(RecoveryRefusal::Why::SqliteName);
    }
    // Asks for the right to write as well, since rows are to be added at this path.
    if (const auto unfit = unusable(real, true)) {
        facts.unfit = *unfit;
        refuse(RecoveryRefusal::Why::Unusable);
    }
}

// Gathers what sameDatabase() later compares, plus the path and the witnesses. The caller's sample
// query should give its rows in a fixed order, because the sample's hash depends on the order in
// which they come.
Origin originOf(Database& database, const std::string& table, const std::string& sampleQuery,
                const std::string& sampleColumn, const std::string& witnessQuery) {
    Origin o;
    o.path = resolvedPath(database.path());
    struct stat sb {};
    // If the file cannot be looked at, device and inode keep the values Origin starts with, and
    // nothing is raised.
    if (::stat(o.path.c_str(), &sb) == 0) {
        o.device = static_cast<std::int64_t>(sb.st_dev);
        o.inode = static_cast<std::int64_t>(sb.st_ino);
    }
    // One statement reads all five values, so they belong to one state of the database. A table
    // that is not there gives a null for s, hence an empty tableSql.
    const auto about = database.OpenRecordset(
        "SELECT (SELECT page_size FROM pragma_page_size()) AS p,"
        " (SELECT encoding FROM pragma_encoding()) AS e,"
        " (SELECT user_version FROM pragma_user_version()) AS u,"
        " (SELECT application_id FROM pragma_application_id()) AS a,"
        " (SELECT sql FROM main.sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE)"
        " AS s",
        {Value::text(table)});
    // The five columns are read on the first row with no move in between; a Recordset refuses to
    // read a new column once it has moved.
    const Fields f = about->Fields();
    o.header = "page_size=" + text(f.Item("p").Value()) + " encoding=" + text(f.Item("e").Value()) +
               " user_version=" + text(f.Item("u").Value()) +
               " application_id=" + text(f.Item("a").Value());
    o.tableSql = text(f.Item("s").Value());

    // Each value with its kind and length, so that no two lists of values hash alike by
    // running together.
    crypto_generichash_state state;
    // Hashed without a key, unlike the digests of the file, so the same values give the same
    // sample whichever key is in use. The length here must equal the one given to the final call.
    crypto_generichash_init(&state, nullptr, 0, 32);
    const auto sample = database.OpenRecordset(sampleQuery);
    const Field first = sample->Fields().Item(sampleColumn);
    for (; !sample->AtEnd(); sample->MoveNext()) {
        // Two bytes of text "ab" go in as the kind's number, then ":2:ab;". The number is that of
        // the enum, so reordering Value::Kind would change the sample of an unchanged database.
        const Value v = first.Value();
        const std::string part = std::to_string(static_cast<int>(v.kind())) + ":" +
                                 std::to_string(text(v).size()) + ":" + text(v) + ";";
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size());
    }
    unsigned char digest[32];
    crypto_generichash_final(&state, digest, sizeof digest);
    o.sample.clear();
    db::appendHex(o.sample, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    // Without a witness query the list stays empty. Otherwise the query must have a column of the
    // same name as the sample's, and its values are kept with their kinds, in the order they come.
    if (!witnessQuery.empty()) {
        const auto witnesses = database.OpenRecordset(witnessQuery);
        const Field value = witnesses->Fields().Item(sampleColumn);
        for (; !witnesses->AtEnd(); witnesses->MoveNext())
            o.witnesses.push_back(value.Value());
    }
    return o;
}

// The header and the table's definition must agree in any case; then either the same file on the
// disk or the same sample is enough. So a copy with an equal sample counts as the same database,
// and so does the same file after its sample has changed. The path and the witnesses play no part.
bool sameDatabase(const Origin& a, const Origin& b) noexcept {
    if (a.header != b.header || a.tableSql != b.tableSql)
        return false;
    return (a.device == b.device && a.inode == b.inode) || a.sample == b.sample;
}

RecoveryFile::RecoveryFile(std::string path, std::unique_ptr<sqlite::Connection> conn)
    : path_(std::move(path)), conn_(std::move(conn)) {}

// Rows copied but not committed are given up here; keeping them takes a commit() before the object
// goes.
RecoveryFile::~RecoveryFile() {
    rollback();
}

namespace {
// There is no create flag, so a missing file is an error rather than a new empty database. SQLite
// falls back to reading only when the file may not be written, which is why open() asks for that
// afterwards. Without SQLite's own mutex, the connection must not be used by two threads at once.
std::unique_ptr<sqlite::Connection> connect(const std::string& path, const sqlite::Context& what) {
    return std::make_unique<sqlite::Connection>(
        sqlite::openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kSource, what),
        baseName(path));
}

// Only on a file known to be ours: another file named by mistake keeps its journal mode.
void makeDurable(sqlite::Connection& conn, const sqlite::Context& what) {
    // Every commit is on the disk once it returns, the deletion of its journal (the commit
    // point) included, which FULL leaves to chance; and the file holds every committed row by
    // itself, with no log beside it.
    sqlite::run(conn.handle(), "PRAGMA journal_mode=DELETE", kSource, what);
    sqlite::run(conn.handle(), "PRAGMA synchronous=EXTRA", kSource, what);
    // Rows are added at the end of the file, so the pages it keeps at hand are few; the press
    // beside it holds the memory it needs.
    sqlite::run(conn.handle(), "PRAGMA cache_size=-256", kSource, what);
}
} // namespace

// Works in two stages: the whole file is built under a temporary name in one transaction and moved
// to the path, then it is opened there and read through load(), like any existing file. A database
// error in either stage removes what that stage left behind.
std::unique_ptr<RecoveryFile> RecoveryFile::create(const std::string& path, const Origin& origin,
                                                   const std::string& table,
                                                   const std::vector<std::string>& columns,
                                                   const std::string& maker,
                                                   const std::string& key) {
    using What = RecoveryTrouble::What;
    // Checked before anything touches the disk: a file made without a proper key could have no
    // digests.
    if (key.size() != kRecoveryKeyBytes)
        throw Error::ofFacts(errc::NotARecoveryFile, kSource,
                             RecoveryTrouble{.what = What::NoKey, .file = shown(path)});
    const auto refused = [&path](int reason) {
        return Error::ofFacts(
            errc::NotARecoveryFile, kSource,
            RecoveryTrouble{.what = What::NotMade, .file = shown(path), .error = reason});
    };
    // An early answer that saves the work. It does not settle the matter, since a file may still
    // appear; the link or rename at the end does.
    if (entryExists(path))
        throw refused(EEXIST);
    // Made whole under a name of its own beside the path, and only then put at the path: a
    // press killed meanwhile leaves no half-made file there for the next press to refuse.
    std::string part = path + ".part-XXXXXX";
    // Makes the file under a name nobody else has, in the same folder, so that the later link or
    // rename stays within one file system. SQLite takes the empty file for an empty database.
    const int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0)
        throw refused(errno);
    ::close(fd);
    // An error can leave a journal beside the unfinished file, so both names are removed; one that
    // is not there does no harm.
    const auto dropPart = [&part] {
        ::unlink(part.c_str());
        ::unlink((part + "-journal").c_str());
    };
    try {
        // Held in a variable because the context keeps the name by reference only: a temporary
        // would be gone before an error is worded.
        const std::string subject = shown(path);
        const sqlite::Context what{Doing::Action::MakeRecoveryFile, subject};
        auto conn = connect(part, what);
        makeDurable(*conn, what);
        sqlite3* db = conn->handle();
        // One transaction holds the marks, the tables and the origin. The application id and
        // user_version lie in the database header, so they are committed together with the rest.
        sqlite::run(db, "BEGIN IMMEDIATE", kSource, what);
        sqlite::run(db, "PRAGMA application_id=" + std::to_string(kRecoveryApplicationId), kSource,
                    what);
        sqlite::run(db, "PRAGMA user_version=" + std::to_string(kFormat), kSource, what);
        sqlite::run(db,
                    "CREATE TABLE origin (path BLOB, device INTEGER, inode INTEGER, header TEXT,"
                    " table_name TEXT, table_sql TEXT, sample TEXT, made TEXT, key_id BLOB,"
                    " digest BLOB)",
                    kSource, what);
        sqlite::run(db, "CREATE TABLE columns (position INTEGER PRIMARY KEY, name TEXT NOT NULL)",
                    kSource, what);
        // The value column has no type, so SQLite stores each witness in the kind it was given; a
        // conversion would change the origin's digest when load() computes it again.
        sqlite::run(db, "CREATE TABLE witnesses (position INTEGER PRIMARY KEY, value)", kSource,
                    what);
        sqlite::run(db, "CREATE TABLE presses (press INTEGER PRIMARY KEY, begun TEXT NOT NULL)",
                    kSource, what);
        // One row here for each kept row, under the same id as its row in the table below, which
        // has the source's columns and nothing else, so that no name of theirs can clash.
        sqlite::run(db,
                    "CREATE TABLE kept (id INTEGER PRIMARY KEY, press INTEGER NOT NULL,"
                    " row_id INTEGER, digest BLOB)",
                    kSource, what);
        // The columns are named without types for the same reason: a text "12" stays a text and is
        // not turned into an integer, so the digest of the row read back can match.
        sqlite::run(
            db, "CREATE TABLE " + quotedIdentifier(table) + " (" + quotedIdentifiers(columns) + ")",
            kSource, what);
        {
            // Taken once and used for both the digest and the stored row; a second reading of the
            // clock could differ by a second and the file would fail its own check.
            const std::string made = utcNow();
            const std::string id = keyId(key);
            const std::string digest = originDigest(key, origin, made, table, columns);
            // The cast stores the path as a blob with the same bytes, because a path need not be
            // valid UTF-8.
            sqlite::Statement st(db,
                                 "INSERT INTO origin VALUES (CAST(?1 AS BLOB), ?2, ?3, ?4, ?5, ?6,"
                                 " ?7, ?8, ?9, ?10)",
                                 kSource, what);
            // The nulls hold the places of parameters 2, 3, 9 and 10, which are bound directly
            // below. This order matters: bind() run last would put the nulls back.
            st.bind({Value::text(origin.path), Value(), Value(), Value::text(origin.header),
                     Value::text(table), Value::text(origin.tableSql), Value::text(origin.sample),
                     Value::text(made), Value(), Value()});
            bindInt(st.handle(), 2, origin.device);
            bindInt(st.handle(), 3, origin.inode);
            sqlite3_bind_blob(st.handle(), 9, id.data(), static_cast<int>(id.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_blob(st.handle(), 10, digest.data(), static_cast<int>(digest.size()),
                              SQLITE_TRANSIENT);
            st.step(what);
        }
        // Positions count from 0 and keep the order, which load() restores by sorting; the order
        // is part of the digest and decides which value belongs to which column.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            sqlite::Statement st(db, "INSERT INTO columns VALUES (?1, ?2)", kSource, what);
            st.bind({Value(), Value::text(columns[i])});
            bindInt(st.handle(), 1, static_cast<std::int64_t>(i));
            st.step(what);
        }
        for (std::size_t i = 0; i < origin.witnesses.size(); ++i) {
            sqlite::Statement st(db, "INSERT INTO witnesses VALUES (?1, ?2)", kSource, what);
            st.bind({Value(), origin.witnesses[i]});
            bindInt(st.handle(), 1, static_cast<std::int64_t>(i));
            st.step(what);
        }
        sqlite::run(db, "COMMIT", kSource, what);
        // Closed before it moves: SQLite names a journal after the path it opened.
        conn.reset();
        // Never over a file that appeared at the path meanwhile; a file system without hard
        // links may still rename without replacing.
        if (::link(part.c_str(), path.c_str()) == 0) {
            ::unlink(part.c_str());
        } else {
            // Saved at once, as later calls may overwrite errno. If the path is taken, the rename
            // is not tried; after any other failure it is, and then errno tells why that failed.
            const int reason = errno;
            if (reason == EEXIST ||
                ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
                throw refused(reason == EEXIST ? EEXIST : errno);
        }
        // The new name must be on the disk before the file is relied on to hold rows.
        syncFolder(folderOf(path));
    } catch (const Error&) {
        // Nothing of ours is at the path: what was made beside it would only be in the way.
        dropPart();
        throw;
    }
    try {
        // Reopened under its final name, so the journals of later transactions are named after the
        // path. If this fails the file is removed, or the next attempt would be refused because
        // the path is taken.
        const std::string subject = shown(path);
        const sqlite::Context what{Doing::Action::OpenRecoveryFile, subject};
        std::unique_ptr<RecoveryFile> file(new RecoveryFile(path, connect(path, what)));
        makeDurable(*file->conn_, what);
        file->load(maker, key);
        return file;
    } catch (const Error&) {
        ::unlink(path.c_str());
        syncFolder(folderOf(path));
        throw;
    }
}

// Goes from the cheap checks to the costly ones: the path, the kind of file and its permissions,
// then its content, and for adding also whether rows may be written and checked. A file that only
// fails the check of the key can still be opened for reading.
std::unique_ptr<RecoveryFile> RecoveryFile::open(const std::string& path, bool forAdding,
                                                 const std::string& maker,
                                                 const std::optional<std::string>& key,
                                                 std::function<bool()> stopRequested) {
    struct stat sb {};
    using What = RecoveryTrouble::What;
    if (::stat(path.c_str(), &sb) != 0) {
        // Saved before the message is put together, because the calls that build it may change
        // errno.
        const int reason = errno;
        throw Error::ofFacts(
            errc::NotARecoveryFile, kSource,
            RecoveryTrouble{.what = reason == ENOENT ? What::Missing : What::NotOpened,
                            .file = shown(path),
                            .error = reason});
    }
    if (const auto unfit = unusable(path, forAdding))
        throw Error::ofFacts(
            errc::NotARecoveryFile, kSource,
            RecoveryTrouble{.what = What::Unusable, .file = shown(path), .unfit = *unfit});
    const std::string subject = shown(path);
    const sqlite::Context what{Doing::Action::OpenRecoveryFile, subject};
    std::unique_ptr<RecoveryFile> file;
    // The watch is set before load(), so a stop also ends the reads that load() makes. Errors of
    // the engine other than an interrupt are retold as an unreadable file that is not ours, with
    // the engine's own words kept.
    try {
        file.reset(new RecoveryFile(path, connect(path, what)));
        file->watchForStop(std::move(stopRequested));
        file->load(maker, key);
    } catch (const Error& e) {
        // A stop is told as a stop, not as a file that is none of ours.
        if (e.number() == errc::NotARecoveryFile || e.primaryCode() == SQLITE_INTERRUPT)
            throw;
        // A null pointer when the error carries facts of another type or none; the engine's
        // details are then left out.
        const auto* engine = std::any_cast<EngineFailure>(&e.facts());
        throw Error::ofFacts(errc::NotARecoveryFile, kSource,
                             NotOurs{.why = NotOurs::Why::Unreadable,
                                     .file = printable(baseName(path)),
                                     .maker = maker,
                                     .engineWords = e.description(),
                                     .engine = engine ? std::optional(*engine) : std::nullopt});
    }
    if (forAdding) {
        // The connection asked for writing but SQLite may have opened the file for reading only;
        // better told here than at the first row.
        if (sqlite3_db_readonly(file->conn_->handle(), "main") == 1)
            throw Error::ofFacts(errc::NotARecoveryFile, kSource,
                                 RecoveryTrouble{.what = What::ReadOnly, .file = shown(path)});
        // Rows added to a file whose rows cannot be checked could not be checked either.
        switch (file->uncheckable_) {
        case Uncheckable::None:
            break;
        case Uncheckable::OldLayout:
            throw Error::ofFacts(errc::NotARecoveryFile, kSource,
                                 RecoveryRefusal{.why = RecoveryRefusal::Why::OldLayout,
                                                 .file = printable(baseName(path)),
                                                 .maker = maker});
        // A missing key and a different one are told alike: in both cases new rows could not be
        // tied to the rows already there.
        case Uncheckable::NoKey:
        case Uncheckable::OtherKey:
            throw Error::ofFacts(errc::NotARecoveryFile, kSource,
                                 RecoveryRefusal{.why = RecoveryRefusal::Why::OtherKey,
                                                 .file = printable(baseName(path))});
        }
        // Comes last, after every refusal, since it can change the journal mode stored in the
        // file. A file opened only for reading keeps its mode.
        makeDurable(*file->conn_, what);
    }
    return file;
}

void RecoveryFile::watchForStop(std::function<bool()> stopRequested) {
    stopRequested_ = std::move(stopRequested);
    // With no function given there is no handler, and reads run to their end.
    if (!stopRequested_)
        return;
    // Every phase of a read, however long a file makes it, ends once a stop is asked for.
    sqlite3_progress_handler(
        conn_->handle(), 100,
        [](void* self) -> int {
            // Returning 1 makes SQLite end the running statement with SQLITE_INTERRUPT. The
            // handler holds this object's address, so the object must stay where it is as long as
            // its connection lives.
            return static_cast<RecoveryFile*>(self)->stopRequested_() ? 1 : 0;
        },
        this);
}

namespace {
// In lower case, to match the keys of checkLayout(). load() also refuses these names for the table
// of kept rows, which would otherwise be confused with a table of the layout.
const std::string kLayoutTables[] = {"origin", "columns", "presses", "kept", "witnesses"};

// The types of the file's schema entries by name in lower case. Only the tables of its layout
// are read, and only as tables: a view or trigger of a file from elsewhere could make a read
// endless or run on a write.
std::map<std::string, std::string> checkLayout(sqlite3* db, const std::string& path,
                                               const std::string& maker, int format) {
    const std::string subject = shown(path);
    const sqlite::Context what{Doing::Action::ReadRecoveryFile, subject};
    const auto refused = [&](NotOurs::Why why, std::string name, std::string type = {}) {
        return Error::ofFacts(errc::NotARecoveryFile, kSource,
                              NotOurs{.why = why,
                                      .file = printable(baseName(path)),
                                      .maker = maker,
                                      .type = std::move(type),
                                      .name = std::move(name)});
    };
    std::map<std::string, std::string> types; // by name in lower case
    // Walks the whole schema before load() reads from any table, so a refused entry is found
    // first. The names in the errors are escaped, as they come from the file.
    sqlite::Statement st(db, "SELECT type, name, sql FROM main.sqlite_schema", kSource, what);
    while (st.step(what)) {
        const std::string type = st.columnText(0);
        const std::string name = st.columnText(1);
        std::string sql = st.columnText(2);
        if (type == "view" || type == "trigger")
            throw refused(NotOurs::Why::Holds, printable(name), type);
        // A virtual table also has the type "table", so only its statement gives it away; its rows
        // would come from a module's code rather than from stored pages. 14 is the length of
        // "CREATE VIRTUAL".
        if (type == "table" && ::strncasecmp(sql.c_str(), "CREATE VIRTUAL", 14) == 0)
            throw refused(NotOurs::Why::VirtualTable, printable(name));
        // SQLite ignores the case of ASCII letters in names, so "Kept" and "kept" are one table
        // and must share one key.
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        types[lower] = type;
    }
    // Layout 1 had no witnesses, so that table is asked for only from layout 2 on. Looking up a
    // name that is missing yields an empty type, which is not "table" either.
    for (const auto& t : kLayoutTables)
        if ((format >= 2 || t != "witnesses") && types[t] != "table")
            throw refused(NotOurs::Why::NoLayoutTable, t);
    return types;
}
} // namespace

// Fills the object from the file, trusting nothing early: the marks come first, then the schema,
// the origin, the lists and finally the key and digest. Without a usable key the file is still
// loaded, and uncheckable_ tells why its rows cannot be checked.
void RecoveryFile::load(const std::string& maker, const std::optional<std::string>& key) {
    sqlite3* db = conn_->handle();
    const std::string subject = shown(path_);
    const sqlite::Context what{Doing::Action::ReadRecoveryFile, subject};
    // The first column of the first row, or 0 when the query gives no row.
    const auto scalar = [&](const std::string& sql) {
        sqlite::Statement st(db, sql, kSource, what);
        return st.step(what) ? st.columnInt(0) : 0;
    };
    const auto notOurs = [&](NotOurs::Why why, std::string name = {}) {
        return Error::ofFacts(errc::NotARecoveryFile, kSource,
                              NotOurs{.why = why,
                                      .file = printable(baseName(path_)),
                                      .maker = maker,
                                      .name = std::move(name)});
    };
    format_ = static_cast<int>(scalar("PRAGMA user_version"));
    if (scalar("PRAGMA application_id") != kRecoveryApplicationId || format_ < kFirstFormat ||
        format_ > kFormat)
        throw notOurs(NotOurs::Why::NotMarked);
    std::map<std::string, std::string> types = checkLayout(db, path_, maker, format_);
    std::string storedKeyId, storedDigest;
    {
        // For layout 1 two nulls stand in for the key id and the digest, so the same column
        // numbers serve both layouts.
        sqlite::Statement st(db,
                             std::string("SELECT path, device, inode, header, table_name,"
                                         " table_sql, sample, made") +
                                 (format_ >= 2 ? ", key_id, digest" : ", NULL, NULL") +
                                 " FROM origin",
                             kSource, what);
        if (!st.step(what))
            throw notOurs(NotOurs::Why::NamesNoDatabase);
        origin_.path = st.columnText(0);
        origin_.device = st.columnInt(1);
        origin_.inode = st.columnInt(2);
        origin_.header = st.columnText(3);
        table_ = st.columnText(4);
        origin_.tableSql = st.columnText(5);
        origin_.sample = st.columnText(6);
        made_ = st.columnText(7);
        // Copied into strings because the view points into SQLite's memory, which the next step()
        // may reuse.
        storedKeyId = std::string(st.columnView(8).bytes());
        storedDigest = std::string(st.columnView(9).bytes());
        // Exactly one origin is allowed: with two it would be open which database the rows came
        // from.
        if (st.step(what))
            throw notOurs(NotOurs::Why::NamesMore);
    }
    std::string table = table_;
    for (char& c : table)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The table named by the origin must exist as a real table and must not be one of the layout's
    // own, whatever the case of its letters.
    if (types[table] != "table" || std::find(std::begin(kLayoutTables), std::end(kLayoutTables),
                                             table) != std::end(kLayoutTables))
        throw notOurs(NotOurs::Why::NoRowsTable, printable(table_));
    columns_.clear();
    {
        sqlite::Statement st(db, "SELECT name FROM columns ORDER BY position", kSource, what);
        while (st.step(what))
            columns_.push_back(st.columnText(0));
    }
    origin_.witnesses.clear();
    if (format_ >= 2) {
        sqlite::Statement st(db, "SELECT value FROM witnesses ORDER BY position", kSource, what);
        while (st.step(what))
            origin_.witnesses.push_back(st.column(0));
    }
    // An empty file gives 1 and one whose highest id is 7 gives 8. begin() asks again under the
    // write lock, so this value is only provisional.
    nextId_ = scalar("SELECT coalesce(max(id), 0) + 1 FROM kept");

    key_.clear();
    originDigest_.clear();
    // The order of the tests decides what is reported: an old layout has no digests, so the key is
    // not looked at. The stored id's size is checked before the comparison, which reads a fixed
    // number of bytes from both sides.
    if (format_ < 2)
        uncheckable_ = Uncheckable::OldLayout;
    else if (!key || key->size() != kRecoveryKeyBytes)
        uncheckable_ = Uncheckable::NoKey;
    else if (storedKeyId.size() != kKeyIdBytes ||
             sodium_memcmp(keyId(*key).data(), storedKeyId.data(), kKeyIdBytes) != 0)
        uncheckable_ = Uncheckable::OtherKey;
    else
        uncheckable_ = Uncheckable::None;
    // key_ stays empty here. rows() then computes no digests and copy() refuses to add.
    if (uncheckable_ != Uncheckable::None)
        return;
    const std::string digest = originDigest(*key, origin_, made_, table_, columns_);
    if (storedDigest.size() != digest.size() ||
        sodium_memcmp(digest.data(), storedDigest.data(), digest.size()) != 0)
        throw Error::ofFacts(
            errc::NotARecoveryFile, kSource,
            RecoveryRefusal{.why = RecoveryRefusal::Why::Damaged, .file = shown(path_)});
    // Set only after the origin's digest has matched, so a key_ that is not empty tells the other
    // methods that rows can be checked and added.
    key_ = *key;
    originDigest_ = digest;
}

// Turns a result code into an error, and a full disk into one that names the room needed: twice
// the bytes of the transaction plus four pages. With 100000 bytes and pages of 4096 that is
// 216384. It reads transactionBytes_, so that figure must still be in place when this is called.
void RecoveryFile::raise(int rc, const sqlite::Context& what) {
    if (primaryCode(rc) == SQLITE_FULL) {
        std::int64_t page = 4096;
        // Asking for the page size may fail on a full disk too; the usual 4096 then stands in, so
        // that this failure does not hide the first one.
        try {
            sqlite::Statement st(conn_->handle(), "PRAGMA page_size", kSource);
            if (st.stepCode() == SQLITE_ROW)
                page = st.columnInt(0);
        } catch (const Error&) {
        }
        // The rows go into the file and the pages they change into its journal first.
        const std::int64_t needed = 2 * transactionBytes_ + 4 * page;
        // A negative answer is reported as no free room.
        const std::int64_t room = freeBytes(absoluteFolder(path_));
        throw Error::ofFacts(
            errc::NoRoomToKeep, kSource,
            RecoveryRoom{.file = shown(path_), .needed = needed, .free = room < 0 ? 0 : room});
    }
    sqlite::raise(conn_->handle(), rc, kSource, what);
}

// Does nothing when a transaction is open, so copy() can call it each time and several copies
// share one commit. BEGIN IMMEDIATE takes the write lock at once, so a file locked by someone else
// fails here, before any row is copied.
void RecoveryFile::begin() {
    if (inTransaction_)
        return;
    const int rc = sqlite::runCode(conn_->handle(), "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        raise(rc, {Doing::Action::WriteRecoveryFile, shown(path_)});
    // Set before the steps below, because rollback() does nothing unless this is true.
    inTransaction_ = true;
    // Another press may have added to the file since; within the write lock nobody can now.
    {
        sqlite::CachedStatement st(*conn_, "SELECT coalesce(max(id), 0) + 1 FROM kept", kSource);
        if (const int step = st->stepCode(); step != SQLITE_ROW) {
            rollback();
            raise(step, {Doing::Action::ReadRecoveryFile, shown(path_)});
        }
        nextId_ = st->columnInt(0);
    }
    // The first id of this transaction: rollback() returns to it and commit() makes it the start
    // of the committed range.
    transactionFrom_ = nextId_;
    transactionRows_ = 0;
    transactionBytes_ = 0;
    // One press row serves all transactions of this object: it is added with the first and reused
    // after that.
    if (!press_) {
        sqlite::CachedStatement st(*conn_, "INSERT INTO presses (begun) VALUES (?1)", kSource);
        st->bind({Value::text(utcNow())});
        if (const int step = st->stepCode(); step != SQLITE_DONE) {
            rollback();
            raise(step, {Doing::Action::WriteRecoveryFile, shown(path_)});
        }
        press_ = sqlite3_last_insert_rowid(conn_->handle());
        // Remembers that the press row is not yet committed, so that a rollback also forgets its
        // number.
        pressInTransaction_ = true;
    }
}

// Copies each row the query gives into kept and the rows table under one new id, within the open
// transaction; keeping them takes a later commit(). The query must give the row id first and then
// the file's columns in their order, as only their number is checked.
void RecoveryFile::copy(Database& source, const std::string& query,
                        std::initializer_list<ValueView> params) {
    begin();
    const std::string subject = shown(path_);
    const sqlite::Context what{Doing::Action::WriteRecoveryFile, subject};
    sqlite::CachedStatement select(source.connection(), query, "Database");
    select->bindViews(params);
    const int columns = static_cast<int>(columns_.size());
    if (select->columnCount() != columns + 1)
        throw Error(errc::BadStatement, kSource,
                    "The rows to keep do not have the columns of the recovery file.");
    if (key_.empty())
        throw Error::ofFacts(
            errc::NotARecoveryFile, kSource,
            RecoveryTrouble{.what = RecoveryTrouble::What::Unaddable, .file = shown(path_)});
    const std::string keptSql =
        "INSERT INTO kept (id, press, row_id, digest) VALUES (?1, ?2, ?3, ?4)";
    // With columns a and b this is an insert into (rowid, a, b) with values (?1, ?2, ?3):
    // parameter 1 is the id, so column i, counted from 0, takes parameter i + 2.
    const std::string rowSql = "INSERT INTO " + quotedIdentifier(table_) + " (rowid" +
                               columnList(columns_, "") + ") VALUES (?1" +
                               [&] {
                                   std::string p;
                                   for (int i = 0; i < columns; ++i)
                                       p += ", ?" + std::to_string(i + 2);
                                   return p;
                               }() +
                               ")";
    sqlite::CachedStatement kept(*conn_, keptSql, kSource);
    sqlite::CachedStatement row(*conn_, rowSql, kSource);
    sqlite3_stmt* from = select->handle();
    // From here on the counters describe this copy alone, so forgetLastCopy() can undo it without
    // touching earlier copies of the transaction, even when the loop ends early.
    copyFrom_ = nextId_;
    copyRows_ = 0;
    copyBytes_ = 0;
    int rc;
    while ((rc = select->stepCode()) == SQLITE_ROW) {
        sqlite3_stmt* k = kept->handle();
        sqlite3_stmt* r = row->handle();
        // SQLite refuses to bind to a statement that has been stepped and not reset. Before the
        // first row the reset changes nothing.
        sqlite3_reset(k);
        sqlite3_reset(r);
        bindInt(k, 1, nextId_);
        bindInt(k, 2, *press_);
        // Binds the source's value as it is, so its kind survives; passing it through a text or a
        // number could alter what rows() later hashes.
        sqlite3_bind_value(k, 3, sqlite3_column_value(from, 0));
        const std::string digest =
            rowDigest(key_, originDigest_, nextId_, select->columnView(0), *select, 1, columns);
        sqlite3_bind_blob(k, 4, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        bindInt(r, 1, nextId_);
        std::int64_t bytes = 16;
        for (int i = 1; i <= columns; ++i) {
            sqlite3_bind_value(r, i + 1, sqlite3_column_value(from, i));
            // Measured after the digest and the binding: to measure a number SQLite turns it into
            // text, and the column's kind may not be relied on after that. Two columns of 10 and
            // 100 bytes count as 16 + 18 + 108 = 142.
            bytes += 8 + sqlite3_column_bytes(from, i);
        }
        // Counted before the rows are written, so that a full disk tells what they needed.
        copyBytes_ += bytes;
        transactionBytes_ += bytes;
        if (const int s = sqlite3_step(k); s != SQLITE_DONE)
            raise(s, what);
        if (const int s = sqlite3_step(r); s != SQLITE_DONE)
            raise(s, what);
        // Moves on only once both inserts have succeeded, so the next row gets a new id that is
        // the same in both tables.
        ++nextId_;
        ++copyRows_;
        ++transactionRows_;
    }
    // This failure lies with the database being read, so it is raised from that connection and
    // under its name, not the recovery file's.
    if (rc != SQLITE_DONE)
        sqlite::raise(select->connection(), rc, "Database",
                      {Doing::Action::ReadRowsToKeepFrom, source.connection().displayName()});
}

// Undoes the last copy() and leaves the transaction open with the earlier copies in it. If that
// copy began at id 5 and took three rows, ids from 5 up are deleted and nextId_ goes from 8 back
// to 5. A second call finds the two equal and returns.
void RecoveryFile::forgetLastCopy() noexcept {
    if (!inTransaction_ || nextId_ == copyFrom_)
        return;
    sqlite3* db = conn_->handle();
    for (const std::string& sql :
         {std::string("DELETE FROM kept WHERE id >= ?1"),
          "DELETE FROM " + quotedIdentifier(table_) + " WHERE rowid >= ?1"}) {
        sqlite::runCode(db, sql, {ValueView::integer(copyFrom_)});
    }
    nextId_ = copyFrom_;
    // The figures of that copy are taken out of the transaction's, so the rows counted at commit
    // and the room named for a full disk fit what is left.
    transactionRows_ -= copyRows_;
    transactionBytes_ -= copyBytes_;
    copyRows_ = 0;
    copyBytes_ = 0;
}

void RecoveryFile::commit() {
    if (!inTransaction_) {
        // Nothing was added, so the range is made empty; otherwise takeBackLastCommit() would
        // delete the rows of an earlier commit.
        committedFrom_ = committedTo_ = nextId_;
        return;
    }
    const int rc = sqlite::runCode(conn_->handle(), "COMMIT");
    if (rc != SQLITE_OK) {
        const std::int64_t bytes = transactionBytes_;
        rollback();
        transactionBytes_ = bytes;
        raise(rc, {Doing::Action::KeepRowsInRecoveryFile, shown(path_)});
    }
    inTransaction_ = false;
    // The press row is now permanent, so press_ survives a rollback of any later transaction.
    pressInTransaction_ = false;
    // The range includes its start and not its end: ids 5, 6 and 7 are kept as 5 and 8. It is what
    // takeBackLastCommit() deletes.
    committedFrom_ = transactionFrom_;
    committedTo_ = nextId_;
    rowsAdded_ += transactionRows_;
}

void RecoveryFile::rollback() noexcept {
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    sqlite3* db = conn_->handle();
    // After some errors, a full disk among them, SQLite may already have rolled back by itself; a
    // ROLLBACK with no transaction open would only fail.
    if (!sqlite3_get_autocommit(db))
        sqlite::runCode(db, "ROLLBACK");
    nextId_ = transactionFrom_;
    // The press row went with the transaction, so its number must not be used again; the next
    // begin() adds a new one.
    if (pressInTransaction_)
        press_.reset();
    pressInTransaction_ = false;
}

// Removes the rows of the last commit by a transaction of its own, for a caller that no longer
// wants them kept. It raises nothing: if the file is locked or a step fails, the rows stay and the
// range is unchanged, so the call can be repeated.
void RecoveryFile::takeBackLastCommit() noexcept {
    if (inTransaction_ || committedTo_ <= committedFrom_)
        return;
    sqlite3* db = conn_->handle();
    if (sqlite::runCode(db, "BEGIN IMMEDIATE") != SQLITE_OK)
        return;
    bool ok = true;
    for (const std::string& sql :
         {std::string("DELETE FROM kept WHERE id >= ?1 AND id < ?2"),
          "DELETE FROM " + quotedIdentifier(table_) + " WHERE rowid >= ?1 AND rowid < ?2"}) {
        // The upper bound spares rows with higher ids that another press may have added since.
        // After a failed delete the next one is skipped and nothing is committed, so the two
        // tables stay in step.
        ok = ok && sqlite::runCode(db, sql,
                                   {ValueView::integer(committedFrom_),
                                    ValueView::integer(committedTo_)}) == SQLITE_OK;
    }
    if (ok && sqlite::runCode(db, "COMMIT") == SQLITE_OK) {
        // For a range from 5 to 8 this takes off 3. Making the range empty keeps a second call
        // from deleting or subtracting again; nextId_ can stay, as begin() reads it afresh.
        rowsAdded_ -= committedTo_ - committedFrom_;
        committedTo_ = committedFrom_;
    } else if (!sqlite3_get_autocommit(db)) {
        sqlite::runCode(db, "ROLLBACK");
    }
}

// Reads the rows a page at a time in the order of their ids. The caller passes 0 first, as ids
// start at 1, then the last id it received; an empty result means the end.
std::vector<KeptRow> RecoveryFile::rows(std::int64_t after, int limit) {
    const std::string subject = shown(path_);
    const sqlite::Context what{Doing::Action::ReadRecoveryFile, subject};
    // From the kept side: a row whose own row is missing is told as damaged, never left out.
    sqlite::CachedStatement st(*conn_,
                               std::string("SELECT k.id, k.row_id, ") +
                                   (format_ >= 2 ? "k.digest" : "NULL") + ", t.rowid IS NOT NULL" +
                                   columnList(columns_, "t.") + " FROM kept AS k LEFT JOIN " +
                                   quotedIdentifier(table_) +
                                   " AS t ON t.rowid = k.id WHERE k.id > ?1 ORDER BY k.id LIMIT ?2",
                               kSource);
    bindInt(st->handle(), 1, after);
    sqlite3_bind_int(st->handle(), 2, limit);
    const int columns = static_cast<int>(columns_.size());
    std::vector<KeptRow> out;
    while (st->step(what)) {
        KeptRow row;
        row.id = st->columnInt(0);
        // A kept row may have no row id of its own; rowId is then left unset instead of becoming
        // 0.
        if (sqlite3_column_type(st->handle(), 1) != SQLITE_NULL)
            row.rowId = st->columnInt(1);
        // The values start at column 4, after the id, the row id, the digest and the mark that the
        // row was found.
        for (int i = 0; i < columns; ++i)
            row.values.push_back(st->column(i + 4));
        // Its own row is missing, so the values are all null and there is nothing to hash: it is
        // told as differing even when there is no key.
        if (st->columnInt(3) == 0) {
            row.check = RowCheck::Differs;
        } else if (!key_.empty()) {
            const std::string digest =
                rowDigest(key_, originDigest_, row.id, st->columnView(1), *st, 4, columns);
            // A digest that is null or cut short has another size and counts as a difference; the
            // comparison itself needs both sides to be equally long.
            const std::string_view stored = st->columnView(2).bytes();
            row.check = stored.size() == digest.size() &&
                                sodium_memcmp(stored.data(), digest.data(), digest.size()) == 0
                            ? RowCheck::Matches
                            : RowCheck::Differs;
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Counts the entries of kept, as rows() walks them, so a row whose values are missing is included
// and the count agrees with what rows() gives.
std::int64_t RecoveryFile::rowCount() {
    const std::string subject = shown(path_);
    const sqlite::Context what{Doing::Action::ReadRecoveryFile, subject};
    sqlite::Statement st(conn_->handle(), "SELECT count(*) FROM kept", kSource, what);
    return st.step(what) ? st.columnInt(0) : 0;
}

} // namespace db
