/*
 * Copies picture rows into a recovery file before a sweep deletes them, and checks that such a
 * file belongs to a given database. begin() inspects the schema and prepares the SELECT that
 * keep() completes and runs; commit() makes the copies lasting, and stepEnded() undoes them if the
 * database's own step did not commit. An error in keep() or commit() stays in failed_ and is
 * raised again by both until stepEnded() or begin() clears it, so a step cannot go on past a row
 * that was not kept.
 */
#include "clean/Keep.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "db/Database.h"
#include "db/Files.h"
#include "db/Printable.h"

namespace clean {

namespace {
const std::string kTable = "Card_Picture";

// Any db::Error counts as a no, whatever its cause, so callers use this only to choose between
// forms of a query.
bool answers(db::Database& database, const std::string& query) {
    try {
        database.queryPlan(query);
        return true;
    } catch (const db::Error&) {
        return false;
    }
}

std::string shownName(db::Database& database) {
    return db::printable(db::baseName(database.path()));
}

// The folders of the path that are missing, made for the user alone.
void makeFolders(const std::string& folder) {
    std::string path;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // The search starts one past the last slash, so "/a/b" gives "/a" and then, once find()
        // returns npos, the whole "/a/b". An empty folder gives a single empty path, which is
        // skipped.
        at = folder.find('/', at + 1);
        path = folder.substr(0, at);
        if (path.empty())
            continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            // errno is saved first, because building the message may change it.
            const int reason = errno;
            throw db::Error(db::errc::NotARecoveryFile, "Recovery",
                            "Could not make the folder " + db::printable(path) +
                                " for the recovery files: " + std::strerror(reason) + ".");
        }
    }
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The stamp takes 16 characters and a terminator, so it fits.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool exists(const std::string& path) {
    struct stat sb {};
    // lstat() does not follow links, so a dangling symbolic link also counts as a name in use.
    return ::lstat(path.c_str(), &sb) == 0;
}

// The tables whose foreign keys would have SQLite change their rows when a picture goes:
// Card_Picture's own rows too, when it refers to itself.
std::vector<std::string> changedAlong(db::Database& database) {
    // NOCASE is needed because a foreign key may spell the table's name in another case. Keys with
    // NO ACTION or RESTRICT are left out, since they change no rows.
    const auto rs = database.OpenRecordset(
        "SELECT DISTINCT m.name AS name FROM main.sqlite_schema AS m"
        " JOIN pragma_foreign_key_list(m.name, 'main') AS f"
        " WHERE m.type = 'table' AND f.\"table\" = 'Card_Picture' COLLATE NOCASE"
        " AND upper(f.on_delete) IN ('CASCADE', 'SET NULL', 'SET DEFAULT') ORDER BY m.name");
    std::vector<std::string> tables;
    const db::Field name = rs->Fields().Item("name");
    for (; !rs->AtEnd(); rs->MoveNext())
        tables.push_back(db::printable(name.Value().bytes()));
    return tables;
}
} // namespace

// Both begin() and checkKeptFrom() take the origin from here, so the samples they record and
// compare are chosen in the same way.
db::Origin cardOrigin(db::Database& database) {
    const std::string byAge = answers(database, "SELECT rowid FROM main.Card_Info")
                                  ? "rowid"
                                  : "Card_Name"; // WITHOUT ROWID: the lowest names instead
    return db::originOf(database, kTable,
                        "SELECT Card_Name FROM main.Card_Info ORDER BY " + byAge + " LIMIT 16",
                        "Card_Name");
}

PictureColumns pictureColumns(db::Database& database) {
    PictureColumns c;
    // hidden = 0 leaves out generated columns, and the order by cid matters because begin()
    // compares the names as an ordered list.
    const auto rs = database.OpenRecordset("SELECT name FROM pragma_table_xinfo('Card_Picture', "
                                           "'main') WHERE hidden = 0 ORDER BY cid");
    const db::Field name = rs->Fields().Item("name");
    for (; !rs->AtEnd(); rs->MoveNext())
        c.names.push_back(name.Value().bytes());
    // A column may take one of the row id's names; SQL then means the column by it.
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        // SQLite ignores case in names, so a column called RowId rules out "rowid" and "_rowid_"
        // is tried next.
        bool taken = false;
        for (const auto& n : c.names)
            taken = taken || ::strcasecmp(n.c_str(), candidate) == 0;
        if (taken)
            continue;
        if (answers(database, std::string("SELECT ") + candidate + " FROM main.Card_Picture"))
            c.rowId = candidate;
        // The first free name settles it: the three are aliases, so if one gives no row id, the
        // others would not either.
        break;
    }
    return c;
}

void checkKeptFrom(db::Database& database, const db::RecoveryFile& file) {
    const db::Origin now = cardOrigin(database);
    if (db::sameDatabase(file.origin(), now))
        return;
    const db::Origin& then = file.origin();
    throw db::Error(db::errc::KeptFromAnotherDatabase, "Recovery",
                    db::printable(db::baseName(file.path())) + " was kept from another database: " +
                        db::printable(then.path) + " (device " + std::to_string(then.device) +
                        ", inode " + std::to_string(then.inode) + ", kept " + file.made() +
                        "), and " + shownName(database) +
                        " is neither that file nor a copy of it. Nothing was put back.");
}

RecoveryKeeper::RecoveryKeeper(KeepTarget target) : target_(std::move(target)) {}

RecoveryKeeper::~RecoveryKeeper() = default;

std::string RecoveryKeeper::file() const {
    return file_ ? file_->path() : std::string();
}

std::int64_t RecoveryKeeper::rowsKept() const noexcept {
    return file_ ? file_->rowsAdded() : 0;
}

void RecoveryKeeper::begin(db::Database& database) {
    failed_.reset();
    // This check comes before any folder or file is made, so a refusal leaves nothing behind.
    const std::vector<std::string> tables = changedAlong(database);
    if (!tables.empty()) {
        std::string names;
        for (const auto& t : tables)
            names += (names.empty() ? "" : ", ") + t;
        throw db::Error(db::errc::CannotKeepWhole, "Database",
                        "The orphan pictures of " + shownName(database) +
                            " cannot be kept whole: its foreign keys would have SQLite change "
                            "rows of these tables along with the pictures (ON DELETE CASCADE, "
                            "SET NULL or SET DEFAULT), and those could not be put back: " +
                            names +
                            ". Nothing was deleted. Turn keeping off to clean this file as it "
                            "is.");
    }
    columns_ = pictureColumns(database);
    origin_ = cardOrigin(database);
    // NULL fills the row id's place when there is none, so the columns keep their positions:
    // columns A and B are selected as NULL, A, B.
    select_ = "SELECT " + (columns_.rowId.empty() ? std::string("NULL") : columns_.rowId);
    for (const auto& n : columns_.names)
        select_ += ", " + db::quotedIdentifier(n);
    select_ += " FROM main.Card_Picture WHERE ";
    // A file that cannot take the rows is found now, before anything is deleted.
    if (!file_ && !target_.file.empty() && exists(target_.file)) {
        // A named file that does not exist yet is left for makeFile() to create at the first kept
        // row.
        file_ = db::RecoveryFile::open(target_.file, true, cardDatabase().opener);
        checkKeptFrom(database, *file_);
        if (file_->columns() != columns_.names)
            throw db::Error(db::errc::NotARecoveryFile, "Recovery",
                            db::printable(db::baseName(target_.file)) +
                                " keeps pictures of other columns than those of " +
                                shownName(database) + "; name a new recovery file.");
    } else if (target_.file.empty()) {
        makeFolders(target_.folder);
    }
}

void RecoveryKeeper::makeFile(db::Database& database) {
    std::string path = target_.file;
    if (path.empty()) {
        const std::string stem =
            target_.folder + "/" + db::baseName(database.path()) + "-" + utcStamp();
        path = stem + ".sqlite";
        // If the plain name is taken, "-2" is added before the extension, then "-3" and so on.
        for (int n = 2; exists(path); ++n)
            path = stem + "-" + std::to_string(n) + ".sqlite";
    }
    // origin_ and columns_ were filled by begin(), which must therefore have run for this
    // database.
    file_ = db::RecoveryFile::create(path, origin_, kTable, columns_.names,
                                     cardDatabase().opener);
}

void RecoveryKeeper::keep(db::Database& database, const std::string& rows, db::ValueView name) {
    if (failed_)
        throw *failed_;
    try {
        if (!file_)
            makeFile(database);
        // select_ ends in WHERE, so rows must be a bare condition; name is passed beside it as a
        // value, not pasted into the SQL.
        file_->copy(database, select_ + rows, {name});
    } catch (const db::Error& e) {
        failed_ = e;
        throw;
    }
}

void RecoveryKeeper::deletionFailed() noexcept {
    // The rows of the failed deletion are still in the database, so their copy must not be kept.
    // Without a file there is no copy to drop.
    if (file_)
        file_->forgetLastCopy();
}

void RecoveryKeeper::commit() {
    if (failed_)
        throw *failed_;
    // No file means that no row was kept, so there is nothing to commit.
    if (!file_)
        return;
    try {
        file_->commit();
        // Tells stepEnded() that a rollback alone no longer undoes this step's copies.
        committed_ = true;
    } catch (const db::Error& e) {
        failed_ = e;
        throw;
    }
}

void RecoveryKeeper::stepEnded(bool committed) noexcept {
    // Rows whose deletion did not commit are still in the database: had they stayed here too,
    // they would come back twice.
    if (file_ && !committed) {
        // The rollback drops copies not yet committed; if commit() had already succeeded, that
        // commit is taken back as well.
        file_->rollback();
        if (committed_)
            file_->takeBackLastCommit();
    }
    // Both are reset after success and failure alike, so the next step starts afresh.
    committed_ = false;
    failed_.reset();
}

} // namespace clean
