#include "db/Database.h"

#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "db/DatabaseAccess.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/RecordsetState.h"
#include "db/Sqlite.h"

namespace db {

namespace {
const std::string kSource = "Database";

std::string single(sqlite3* db, const std::string& sql, const std::string& what) {
    sqlite::Statement st(db, sql, kSource, what);
    return st.step(what) ? st.columnText(0) : std::string();
}

// A setting's number read as the number the engine holds, never parsed from text.
std::int64_t singleNumber(sqlite3* db, const std::string& sql, const std::string& what) {
    sqlite::Statement st(db, sql, kSource, what);
    if (!st.step(what))
        throw Error(errc::BadStatement, kSource, what + ": the engine gave no answer.");
    return st.columnInt(0);
}

// The two tables must be tables (rows are deleted from one of them) and both must carry a
// Card_Name column; anything else is not a card database, whatever else it holds.
void checkCardSchema(sqlite3* db, const std::string& name) {
    for (const char* table : {"Card_Info", "Card_Picture"}) {
        const std::string what = "Could not read the tables of " + name;
        sqlite::Statement st(db,
                             "SELECT type FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE "
                             "AND type IN ('table', 'view')",
                             kSource, what);
        st.bind({Value::text(table)});
        const bool found = st.step(what);
        if (!found || st.columnText(0) != "table")
            throw Error(errc::NotACardDatabase, kSource,
                        name + " is not a card database: it has no table " + table + ".");
        if (sqlite3_table_column_metadata(db, "main", table, "Card_Name", nullptr, nullptr, nullptr,
                                          nullptr, nullptr) != SQLITE_OK)
            throw Error(errc::NotACardDatabase, kSource,
                        name + " is not a card database: its table " + table +
                            " has no column Card_Name.");
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The tables whose foreign keys refer to Card_Picture: one of them may refuse a deletion.
std::vector<std::string> childTablesOfPictures(sqlite3* db, const std::string& name) {
    const std::string what = "Could not read the tables of " + name;
    sqlite::Statement st(db,
                         "SELECT DISTINCT m.name FROM main.sqlite_schema AS m "
                         "JOIN pragma_foreign_key_list(m.name, 'main') AS f "
                         "WHERE m.type = 'table' AND f.\"table\" = 'Card_Picture' COLLATE NOCASE "
                         "ORDER BY m.name",
                         kSource, what);
    std::vector<std::string> tables;
    while (st.step(what))
        tables.push_back(st.columnText(0));
    return tables;
}
} // namespace

std::shared_ptr<Database> Database::open(const std::string& path) {
    const std::string name = baseName(path);
    // Read-write, never create: a missing file is an error, not a new empty database. One
    // thread at a time uses the connection (a window that sweeps on another thread leaves the
    // engine alone meanwhile), so it goes without its own mutex, which every call of a walk
    // took twice.
    sqlite::ConnectionPtr db = sqlite::openConnection(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX, kSource,
        "Could not open " + name);

    // SQLite falls back to reading when it may not write; that is known before anything is read,
    // and refusing it then leaves no log files behind beside a file we could not use.
    if (sqlite3_db_readonly(db.get(), "main") != 0)
        throw Error(errc::DatabaseReadOnly, kSource,
                    name + " can only be read: the cleaner must be able to delete rows from it.");
    // Each deletion needs a journal or log file beside the database, so a folder that can only
    // be read must fail here too, not at the first deletion.
    // Asked as the user the files would be made as, which is the effective one.
    // SQLite follows links and keeps its journal and log beside the file a link leads to, so
    // that file's folder is the one that has to take them.
    const std::string target = resolvedPath(path);
    const bool folderWritable =
        ::faccessat(AT_FDCWD, folderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    const auto readOnlyFolder = [&] {
        return Error(errc::DatabaseReadOnly, kSource,
                     "The folder of " + name +
                         " can only be read: the cleaner must be able to keep its journal "
                         "beside the database.");
    };
    // The first read rolls back a change that was cut short, and deletes its journal then.
    if (!folderWritable && held::journalHoldsChange(target + "-journal"))
        throw Error(errc::DatabaseReadOnly, kSource,
                    "The folder of " + name +
                        " can only be read: the cleaner must be able to roll back the change "
                        "that was cut short, whose journal " +
                        baseName(target + "-journal") + " lies beside the database.");
    access::refuseUnwritableFilesBeside(target, name);
    // SQLite opens lazily; reading the schema now makes a bad file fail here, not at "Clean".
    try {
        checkCardSchema(db.get(), name);
    } catch (const Error& e) {
        // In WAL the shared-memory file beside the database is made by the first read.
        if (!folderWritable &&
            (e.primaryCode() == SQLITE_CANTOPEN || e.primaryCode() == SQLITE_IOERR ||
             e.primaryCode() == SQLITE_READONLY))
            throw readOnlyFolder();
        throw;
    }
    // Cascades run and restrictions hold, as the file declares them; off unless asked for.
    sqlite::run(db.get(), "PRAGMA foreign_keys=ON", kSource, "Could not set up " + name);
    std::vector<std::string> childTables = childTablesOfPictures(db.get(), name);
    // The journal mode belongs to the file; in WAL each deletion is then an append to the log.
    const bool wal = single(db.get(), "PRAGMA journal_mode", "Could not read " + name) == "wal";
    if (wal)
        sqlite::run(db.get(), "PRAGMA synchronous=NORMAL", kSource, "Could not set up " + name);
    else if (!folderWritable)
        throw readOnlyFolder();

    auto conn = std::make_shared<sqlite::Connection>(std::move(db), name);
    std::shared_ptr<Database> database(new Database(std::move(conn), path, wal));
    database->held_ = held::inspect(database->conn_->handle(), path, wal);
    database->childTables_ = std::move(childTables);
    return database;
}

struct Database::Snapshot {
    struct stat file {};
};

namespace {
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}
bool exists(const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) == 0;
}
} // namespace

std::shared_ptr<Database> Database::openReadOnly(const std::string& path) {
    const std::string name = baseName(path);
    // Even a read-only connection makes the log and shared-memory files of a WAL file beside it
    // and cannot remove them again. When there is no log, nobody has the file open and the file
    // alone holds every row, so it is read without them (immutable); a writer that comes along
    // meanwhile must make a log first, or change the file, and either is seen at the end.
    auto snapshot = std::make_shared<Snapshot>();
    const bool asItLies = walHeader(path) && !exists(path + "-wal") && !exists(path + "-shm") &&
                          ::stat(path.c_str(), &snapshot->file) == 0;
    sqlite::ConnectionPtr db =
        sqlite::openConnection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, kSource,
                               "Could not open " + name, asItLies);
    checkCardSchema(db.get(), name);
    auto conn = std::make_shared<sqlite::Connection>(std::move(db), name);
    // No log to give back: nothing is ever written through it.
    auto database = std::shared_ptr<Database>(new Database(std::move(conn), path, false));
    database->readOnly_ = true;
    if (asItLies)
        database->asItLay_ = std::move(snapshot);
    return database;
}

void Database::checkUnchanged() const {
    if (!asItLay_)
        return;
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || !sameFile(now, asItLay_->file) ||
        exists(path_ + "-wal"))
        throw Error(errc::ChangedWhileRead, kSource,
                    conn_->displayName() +
                        " was changed by another program while it was read; the count may not "
                        "be the file's. Run it again.");
}

Database::Database(std::shared_ptr<sqlite::Connection> conn, std::string path, bool wal)
    : conn_(std::move(conn)), path_(std::move(path)), wal_(wal) {}

Database::~Database() = default;

std::shared_ptr<Recordset> Database::OpenRecordset(const std::string& query,
                                                   const std::vector<Value>& params) {
    reopenIfMoved();
    auto state = std::make_unique<Recordset::State>();
    state->conn = conn_;
    state->query = query;
    state->params = params;
    auto rs = std::make_shared<Recordset>(std::move(state));
    std::erase_if(open_, [](const std::weak_ptr<Recordset>& w) { return w.expired(); });
    open_.push_back(rs);
    return rs;
}

namespace {
int countFrames(void* self, sqlite3*, const char*, int frames) {
    *static_cast<std::int64_t*>(self) = frames;
    return SQLITE_OK;
}
} // namespace

void Database::beginDeletions() {
    // Each step grows SQLite's page cache by its changes and each commit shrinks it again; the
    // allocator would hand that memory back to the system and fault it in anew at every step.
    static std::once_flag keepHeap;
    std::call_once(keepHeap, [] {
        mallopt(M_TRIM_THRESHOLD, 4 * int(kStepCacheBytes));
        mallopt(M_TOP_PAD, int(kStepCacheBytes));
    });
    sqlite3* db = conn_->handle();
    const std::string what = "Could not set up " + conn_->displayName();
    const std::int64_t pageSize = singleNumber(db, "PRAGMA page_size", what);
    pageBytes_ = pageSize;
    // A step ends once its changes hold kStepCacheBytes (see the sweep); spilling starts well
    // beyond that, so that a step never takes the file's exclusive lock before its commit.
    sqlite::run(db,
                "PRAGMA main.cache_spill=" + std::to_string(std::max<std::int64_t>(
                                                 2 * kStepCacheBytes / pageSize, 100)),
                kSource, what);
    // What a step changes is most of what the cache holds; the pages it only read are few that
    // it reads again.
    cacheSizeBefore_ = singleNumber(db, "PRAGMA main.cache_size", what);
    sqlite::run(db, "PRAGMA main.cache_size=" + std::to_string(-kReadCacheBytes / 1024), kSource,
                what);
    writtenByOthers_ = false;
    watch_.start(held_.resolved);
    writeback_.start({held_.resolved, held_.resolved + (wal_ ? "-wal" : "-journal")});
    if (wal_) {
        logFrames_ = 0;
        frameBytes_ = pageSize + 24;
        autoCheckpoint_ = static_cast<int>(singleNumber(db, "PRAGMA wal_autocheckpoint", what));
        // The hook takes the place of the automatic checkpoint, which is SQLite's own hook.
        sqlite3_wal_hook(db, countFrames, &logFrames_);
    } else {
        autoCheckpoint_ = 0;
    }
}

void Database::endDeletions() noexcept {
    if (autoCheckpoint_ < 0)
        return;
    rollbackStep();
    if (moved_) {
        autoCheckpoint_ = -1;
        watch_.stop();
        writeback_.stop();
        return foldMovedLog();
    }
    sqlite3* db = conn_->handle();
    try {
        sqlite::run(db, "PRAGMA main.cache_spill=ON", kSource, "");
        sqlite::run(db, "PRAGMA main.cache_size=" + std::to_string(cacheSizeBefore_), kSource, "");
    } catch (...) {
    }
    // One look more once the last write is done: a copy may land after the last step.
    const struct LastLook {
        Database& database;
        ~LastLook() {
            database.writtenByOthers_ |= database.watch_.look().written;
            database.watch_.stop();
        }
    } lastLook{*this};
    if (wal_) {
        sqlite3_wal_autocheckpoint(db, autoCheckpoint_);
        // The log is given back as far as other programs allow: without the busy timeout the
        // checkpoint copies what it can, and a card application busy now makes it stop short,
        // never wait. A log left in place is still sound.
        // The passive copy first: a truncation holds the write lock while it copies, which
        // would keep a card application's write waiting for all of it.
        const OwnChangeMarker marker{*this};
        sqlite3_busy_timeout(db, 0);
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(db, sqlite::kBusyTimeoutMs);
    }
    writeback_.stop();
    autoCheckpoint_ = -1;
}

void Database::beginStep() {
    // A file found moved before is opened again; whether this one is still at its path is
    // looked at once, below, under the write lock.
    reopenIfMoved();
    sqlite3* db = conn_->handle();
    try {
        sqlite::run(db, "BEGIN IMMEDIATE", kSource, "Could not change " + conn_->displayName());
    } catch (const Error& e) {
        if (e.primaryCode() == SQLITE_IOERR)
            refuseIfMoved();
        throw;
    }
    inStep_ = true;
    // With the write lock held no other SQLite writer can move the file on: what changed it
    // since the last look was no commit.
    try {
        const held::Standing standing = held::standing(db, held_, wal_);
        if (standing != held::Standing::AtPath)
            refuseMoved(standing);
    } catch (...) {
        rollbackStep();
        throw;
    }
    // Between steps another program's commit or checkpoint writes the file as a copy would.
    writtenByOthers_ |= watch_.look().written;
}

void Database::commitStep() {
    if (!inStep_)
        return;
    sqlite3* db = conn_->handle();
    // Under a rollback journal no SQLite writer but this one can write while the step holds
    // the write lock: whatever wrote the file meanwhile is a copy over it.
    if (watch_.look().written) {
        if (!wal_)
            refuseMoved(held::Standing::ReplacedInPlace);
        writtenByOthers_ = true; // in WAL mode, another program's checkpoint may have
    }
    const OwnChangeMarker marker{*this};
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // A deferred foreign key refuses the deletions at the commit, not at the deletion.
        try {
            raiseChangeFailed(sqlite3_extended_errcode(db));
        } catch (...) {
            rollbackStep();
            throw;
        }
    }
    inStep_ = false;
}

void Database::rollbackStep() noexcept {
    if (!inStep_)
        return;
    inStep_ = false;
    sqlite3* db = conn_->handle();
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Database::stepOpen() const noexcept {
    return inStep_ && !sqlite3_get_autocommit(conn_->handle());
}

std::int64_t Database::cacheBytes() const noexcept {
    int current = 0, highest = 0;
    sqlite3_db_status(conn_->handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    return current;
}

std::int64_t Database::roomBeside() const noexcept {
    struct statvfs vfs {};
    if (::statvfs(folderOf(held_.resolved).c_str(), &vfs) != 0)
        return -1;
    return std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
}

bool Database::othersMayWrite() const {
    return !wal_ || held::othersHaveLogOpen(held_);
}

std::int64_t Database::logFileBytes() const noexcept {
    struct stat sb {};
    return wal_ && ::stat((held_.resolved + "-wal").c_str(), &sb) == 0 ? std::int64_t(sb.st_size)
                                                                       : 0;
}

std::int64_t Database::logBytes() const noexcept {
    return logFrames_ * frameBytes_;
}

bool Database::copyBackLog() noexcept {
    if (!wal_ || moved_)
        return true;
    sqlite3* db = conn_->handle();
    const OwnChangeMarker marker{*this};
    // A passive copy takes no lock that another program's writes wait for. Once it has copied
    // everything, a restart, which holds the write lock only for the moment it takes when
    // nothing is left to copy, makes the next write start the log over: after another
    // program's commit a passive copy alone cannot. Neither waits for anybody.
    sqlite3_busy_timeout(db, 0);
    bool done = false;
    for (int pass = 0; pass < 2 && !done; ++pass) {
        int frames = 0, copied = 0;
        if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) !=
                SQLITE_OK ||
            copied != frames)
            continue;
        done = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, &frames, &copied) ==
                   SQLITE_OK &&
               copied == frames;
    }
    sqlite3_busy_timeout(db, sqlite::kBusyTimeoutMs);
    if (done)
        logFrames_ = 0; // the next commit starts the log over
    return done;
}

Database::OwnChangeMarker::OwnChangeMarker(Database& d) noexcept : database(d) {
    d.writtenByOthers_ |= d.watch_.look().written;
}

Database::OwnChangeMarker::~OwnChangeMarker() {
    // The writes seen now may be this connection's own; a file opened meanwhile, as a copy
    // over it opens it, leaves in doubt whose they were.
    database.writtenByOthers_ |= database.watch_.look().opened;
    if (!database.moved_)
        held::markOwnChange(database.conn_->handle(), database.held_, database.wal_);
}

void Database::checkWrittenOnlyBySqlite() {
    if (!std::exchange(writtenByOthers_, false))
        return;
    // A connection of its own reads the file as it lies on disk, not as this one's cache of
    // it remembers it.
    sqlite3* check = nullptr;
    std::string verdict;
    if (sqlite3_open_v2(held_.resolved.c_str(), &check,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(check, sqlite::kBusyTimeoutMs);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(check, "PRAGMA integrity_check(1)", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(check);
    if (verdict == "ok")
        return;
    throw Error(errc::DatabaseMoved, kSource,
                "The card database " + conn_->displayName() +
                    " was moved or replaced while the cleaner had it open: something that is "
                    "not SQLite wrote it meanwhile, as a copy over it in place does, and it is "
                    "damaged now. Check it with PRAGMA integrity_check in the sqlite3 shell, "
                    "and put a good copy back by renaming it over the file, never by copying "
                    "it over the file in place.");
}

void Database::checkStillAtPath() {
    // A file opened only to be read is never written, so there is nothing to keep from it; a
    // change under the reader is checkUnchanged's to tell.
    if (readOnly_)
        return;
    reopenIfMoved();
    const held::Standing standing = held::standing(conn_->handle(), held_, wal_);
    if (standing != held::Standing::AtPath)
        refuseMoved(standing);
}

void Database::refuseMoved(held::Standing standing) {
    sqlite3* db = conn_->handle();
    moved_ = standing;
    // SQLite deletes a log by its name when the last connection closes it; beside the path
    // that name may now be another file's log.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Copied over in place, the file held is the new file: the old log must not go into it.
    if (standing == held::Standing::ReplacedInPlace)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::string description = "The card database " + conn_->displayName() +
                              " was moved or replaced while the cleaner had it open; nothing "
                              "more was written to it. The next try opens the file now in its "
                              "place.";
    // A copy over the file in place lands on a file that SQLite is using: its pages and the
    // log may no longer agree.
    if (standing == held::Standing::ReplacedInPlace)
        description += " It may be damaged: check it with PRAGMA integrity_check in the sqlite3 "
                       "shell.";
    const Error moved(errc::DatabaseMoved, kSource, description);
    // The results handed out read no further, and a change left open is undone: the log can
    // only be folded once no read or write of this connection is under way.
    for (const auto& w : open_)
        if (auto rs = w.lock())
            rs->detach(moved);
    if (!sqlite3_get_autocommit(db)) {
        try {
            sqlite::run(db, "ROLLBACK", kSource, "Could not undo the change under way");
        } catch (const Error&) {
            // Then the change goes when the connection closes.
        }
    }
    foldMovedLog();
    throw moved;
}

// The old log goes into the file it belongs to, by the handles SQLite holds, and its names are
// taken away from beside the path before anything opens the file now there.
void Database::foldMovedLog() noexcept {
    if (moved_ != held::Standing::Moved || !wal_)
        return;
    sqlite3_wal_checkpoint_v2(conn_->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                              nullptr);
    held::removeOwnLogNames(held_);
}

void Database::reopenIfMoved() {
    if (!moved_)
        return;
    foldMovedLog();
    const std::shared_ptr<Database> fresh = open(path_);
    // The old connection lives on only as long as results handed out before still hold it.
    std::swap(conn_, fresh->conn_);
    std::swap(wal_, fresh->wal_);
    std::swap(held_, fresh->held_);
    std::swap(moved_, fresh->moved_);
    std::swap(childTables_, fresh->childTables_);
    open_.clear();
}

// An I/O error or SQLite's own "moved" refusal may be how a change meets a file gone from its
// path mid-step: under a rollback journal, opening the journal asks the path for the file's
// mode. Then that is the cause to tell.
void Database::refuseIfMoved() {
    if (moved_ || readOnly_)
        return;
    const held::Standing standing = held::standing(conn_->handle(), held_, wal_);
    if (standing != held::Standing::AtPath)
        refuseMoved(standing);
}

void Database::raiseChangeFailed(int rc) {
    sqlite3* db = conn_->handle();
    if (primaryCode(rc) == SQLITE_IOERR || rc == SQLITE_READONLY_DBMOVED)
        refuseIfMoved();
    // SQLite refuses a RESTRICT as a trigger of its own would, with that trigger's number.
    const bool foreignKey = rc == SQLITE_CONSTRAINT_FOREIGNKEY ||
                            (rc == SQLITE_CONSTRAINT_TRIGGER &&
                             std::string(sqlite3_errmsg(db)) == "FOREIGN KEY constraint failed");
    try {
        sqlite::raise(db, rc, kSource, "Could not change " + conn_->displayName());
    } catch (const Error& e) {
        if (!foreignKey || childTables_.empty())
            throw;
        throw Error(e.number(), e.source(),
                    e.description() +
                        " The foreign key of a table that refers to Card_Picture "
                        "keeps these pictures from being deleted: " +
                        joined(childTables_) + ".");
    }
}

Room Database::room() {
    const auto rs = OpenRecordset("SELECT (SELECT page_size FROM pragma_page_size()) AS size,"
                                  " (SELECT page_count FROM pragma_page_count()) AS pages,"
                                  " (SELECT freelist_count FROM pragma_freelist_count()) AS free");
    const Fields f = rs->Fields();
    return {f.Item("size").Value().asInteger(), f.Item("pages").Value().asInteger(),
            f.Item("free").Value().asInteger()};
}

void Database::vacuum() {
    checkStillAtPath();
    const OwnChangeMarker marker{*this};
    sqlite3* db = conn_->handle();
    const std::string what = "Could not compact " + conn_->displayName();
    sqlite::run(db, "VACUUM", kSource, what);
    if (wal_) {
        const int rc =
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc != SQLITE_OK)
            sqlite::raise(db, rc, kSource, what);
    }
}

} // namespace db
