// Opening a database (every check of Database::open), its recordsets, the failure of a change,
// the file's room and VACUUM. A file is refused at open, never later, for what can be known then.

#include "db/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "db/DatabaseAccess.h"
#include "db/DatabasePrivate.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/RecordsetState.h"
#include "db/Sqlite.h"

namespace db {

namespace {
const std::string kSource = "Database";

// The tables whose foreign keys refer to the table; with changing, only those whose rows
// SQLite changes when a row of the table goes (the others may refuse its deletion).
std::vector<std::string> tablesReferringTo(sqlite3* db, const std::string& name,
                                           const std::string& table, bool changing) {
    const sqlite::Context what{Doing::Action::ReadTablesOf, name};
    sqlite::Statement st(
        db,
        std::string("SELECT DISTINCT m.name FROM main.sqlite_schema AS m "
                    "JOIN pragma_foreign_key_list(m.name, 'main') AS f "
                    "WHERE m.type = 'table' AND f.\"table\" = ?1 COLLATE NOCASE") +
            (changing ? " AND upper(f.on_delete) IN ('CASCADE', 'SET NULL', 'SET DEFAULT')" : "") +
            " ORDER BY m.name",
        kSource, what);
    st.bind({Value::text(table)});
    std::vector<std::string> tables;
    while (st.step(what))
        tables.push_back(st.columnText(0));
    return tables;
}
} // namespace

std::shared_ptr<Database> Database::open(const std::string& path, const FileKind& kind) {
    const std::string name = baseName(path);
    // Read-write, never create: a missing file is an error, not a new empty database. One
    // thread at a time uses the connection (a window that sweeps on another thread leaves the
    // engine alone meanwhile), so it goes without its own mutex, which every call of a walk
    // took twice.
    sqlite::ConnectionPtr db = sqlite::openConnection(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX, kSource,
        {Doing::Action::OpenDatabase, name});

    // SQLite falls back to reading when it may not write; that is known before anything is read,
    // and refusing it then leaves no log files behind beside a file we could not use.
    if (sqlite3_db_readonly(db.get(), "main") != 0)
        throw Error::ofFacts(errc::DatabaseReadOnly, kSource,
                             ReadOnlyFacts{.file = name, .opener = kind.opener});
    // Each deletion needs a journal or log file beside the database, so a folder that can only
    // be read must fail here too, not at the first deletion.
    // Asked as the user the files would be made as, which is the effective one.
    // SQLite follows links and keeps its journal and log beside the file a link leads to, so
    // that file's folder is the one that has to take them.
    const std::string target = resolvedPath(path);
    const bool folderWritable =
        ::faccessat(AT_FDCWD, folderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    const auto readOnlyFolder = [&] {
        return Error::ofFacts(errc::DatabaseReadOnly, kSource,
                              ReadOnlyFacts{.what = ReadOnlyFacts::What::FolderJournal,
                                            .file = name,
                                            .opener = kind.opener});
    };
    // The first read rolls back a change that was cut short, and deletes its journal then.
    if (!folderWritable && held::journalHoldsChange(target + "-journal"))
        throw Error::ofFacts(errc::DatabaseReadOnly, kSource,
                             ReadOnlyFacts{.what = ReadOnlyFacts::What::FolderRollback,
                                           .file = name,
                                           .opener = kind.opener,
                                           .beside = {baseName(target + "-journal")}});
    access::refuseUnwritableFilesBeside(target, name);
    sqlite3* const handle = db.get();
    auto conn = std::make_shared<sqlite::Connection>(std::move(db), name);
    std::shared_ptr<Database> database(new Database(conn, path, false, kind));
    // SQLite opens lazily; reading the schema now makes a bad file fail here, not at "Clean".
    try {
        kind.check(*database, name);
    } catch (const Error& e) {
        // In WAL the shared-memory file beside the database is made by the first read.
        if (!folderWritable &&
            (e.primaryCode() == SQLITE_CANTOPEN || e.primaryCode() == SQLITE_IOERR ||
             e.primaryCode() == SQLITE_READONLY))
            throw readOnlyFolder();
        throw;
    }
    // Cascades run and restrictions hold, as the file declares them; off unless asked for.
    const sqlite::Context setUp{Doing::Action::SetUpDatabase, name};
    sqlite::run(handle, "PRAGMA foreign_keys=ON", kSource, setUp);
    database->d_->childTables = tablesReferringTo(handle, name, kind.deletedFrom, false);
    // The journal mode belongs to the file; in WAL each deletion is then an append to the log.
    const bool wal =
        firstText(handle, "PRAGMA journal_mode", {Doing::Action::ReadDatabase, name}) == "wal";
    if (wal)
        sqlite::run(handle, "PRAGMA synchronous=NORMAL", kSource, setUp);
    else if (!folderWritable)
        throw readOnlyFolder();

    database->wal_ = wal;
    database->d_->held = held::inspect(handle, path, wal);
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
} // namespace

std::shared_ptr<Database> Database::openReadOnly(const std::string& path, const FileKind& kind) {
    const std::string name = baseName(path);
    // Even a read-only connection makes the log and shared-memory files of a WAL file beside it
    // and cannot remove them again. When there is no log, nobody has the file open and the file
    // alone holds every row, so it is read without them (immutable); a writer that comes along
    // meanwhile must make a log first, or change the file, and either is seen at the end.
    auto snapshot = std::make_shared<Snapshot>();
    const bool asItLies = walHeader(path) && !entryExists(path + "-wal") &&
                          !entryExists(path + "-shm") && ::stat(path.c_str(), &snapshot->file) == 0;
    sqlite::ConnectionPtr db =
        sqlite::openConnection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, kSource,
                               {Doing::Action::OpenDatabase, name}, asItLies);
    auto conn = std::make_shared<sqlite::Connection>(std::move(db), name);
    // No log to give back: nothing is ever written through it.
    auto database = std::shared_ptr<Database>(new Database(std::move(conn), path, false, kind));
    database->d_->readOnly = true;
    kind.check(*database, name);
    if (asItLies)
        database->d_->asItLay = std::move(snapshot);
    return database;
}

void Database::checkUnchanged() const {
    if (!d_->asItLay)
        return;
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || !sameFile(now, d_->asItLay->file) ||
        entryExists(path_ + "-wal"))
        throw Error::ofFacts(errc::ChangedWhileRead, kSource,
                             ChangedWhileReadFacts{.file = d_->conn->displayName()});
}

Database::Database(std::shared_ptr<sqlite::Connection> conn, std::string path, bool wal,
                   FileKind kind)
    : path_(std::move(path)), kind_(std::move(kind)), wal_(wal),
      d_(std::make_unique<Private>(std::move(conn))) {}

Database::~Database() = default;

sqlite::Connection& Database::connection() const noexcept {
    return *d_->conn;
}

const std::string& Database::openedPath() const noexcept {
    return d_->held.resolved;
}

std::shared_ptr<Recordset> Database::OpenRecordset(const std::string& query,
                                                   const std::vector<Value>& params) {
    reopenIfMoved();
    auto state = std::make_unique<Recordset::State>();
    state->conn = d_->conn;
    state->query = query;
    state->params = params;
    auto rs = std::make_shared<Recordset>(std::move(state));
    std::erase_if(d_->open, [](const std::weak_ptr<Recordset>& w) { return w.expired(); });
    d_->open.push_back(rs);
    return rs;
}

std::vector<std::string> Database::tablesChangedAlong(const std::string& table) {
    reopenIfMoved();
    return tablesReferringTo(d_->conn->handle(), d_->conn->displayName(), table, true);
}

void Database::raiseChangeFailed(int rc) {
    sqlite3* db = d_->conn->handle();
    if (primaryCode(rc) == SQLITE_IOERR || rc == SQLITE_READONLY_DBMOVED)
        refuseIfMoved();
    // SQLite refuses a RESTRICT as a trigger of its own would, with that trigger's number.
    const bool foreignKey = rc == SQLITE_CONSTRAINT_FOREIGNKEY ||
                            (rc == SQLITE_CONSTRAINT_TRIGGER &&
                             std::string(sqlite3_errmsg(db)) == "FOREIGN KEY constraint failed");
    try {
        sqlite::raise(db, rc, kSource, {Doing::Action::ChangeDatabase, d_->conn->displayName()});
    } catch (const Error& e) {
        if (!foreignKey || d_->childTables.empty())
            throw;
        throw Error::ofFacts(e.number(), e.source(),
                             ForeignKeyRefusal{.engine = std::any_cast<EngineFailure>(e.facts()),
                                               .table = kind_.deletedFrom,
                                               .referring = d_->childTables});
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

bool Database::vacuum(const std::function<bool()>& stopRequested) {
    checkStillAtPath();
    const OwnChangeMarker marker{*this};
    sqlite3* db = d_->conn->handle();
    const sqlite::Context what{Doing::Action::CompactDatabase, d_->conn->displayName()};
    // The rewrite ends at a stop as anything else does: SQLite undoes it, the file stays whole.
    struct Watch {
        sqlite3* db;
        const std::function<bool()>* stop;
        ~Watch() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } watch{db, &stopRequested};
    // Asked often: a row of large pictures is few instructions and much copying.
    if (stopRequested)
        sqlite3_progress_handler(
            db, 64, [](void* w) -> int { return (*static_cast<Watch*>(w)->stop)() ? 1 : 0; },
            &watch);
    const int rc = sqlite::runCode(db, "VACUUM");
    if (rc == SQLITE_INTERRUPT && stopRequested && stopRequested())
        return false;
    if (rc != SQLITE_OK)
        sqlite::raise(db, rc, kSource, what);
    if (wal_) {
        const int rc =
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc != SQLITE_OK)
            sqlite::raise(db, rc, kSource, what);
    }
    return true;
}

} // namespace db
