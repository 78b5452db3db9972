// The keeper of a press and the checks of a recovery file against this database. Refusals
// are raised with their facts; policy/ words them.

#include "clean/Keep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <vector>

#include "db/Database.h"
#include "db/Files.h"
#include "db/Printable.h"
#include "db/SqlLiteral.h"

namespace clean {

namespace {
const std::string kTable = "Card_Picture";

// Asks only for the query's plan and takes any db::Error as a no. cardOrigin and pictureColumns
// use it to find out whether a row id can be named in SQL.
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
    namespace fs = std::filesystem;
    // Filled from the deepest folder up to the outermost, and before anything is made, so that the
    // permissions set at the end touch only folders that were missing and leave the modes of
    // existing parents alone.
    std::vector<fs::path> missing;
    for (fs::path p = fs::path(folder).lexically_normal(); !p.empty() && !db::entryExists(p);
         p = p.parent_path())
        missing.push_back(p);
    std::error_code error;
    fs::create_directories(folder, error);
    // Something in the way that is no folder is refused by the checks that follow. Of those that
    // could not be made the first is named, with what making it answers.
    if (error && !missing.empty()) {
        // Searched from the back, so the outermost folder that is still missing is found: that is
        // the one that stopped the rest.
        const auto failed = std::find_if(missing.rbegin(), missing.rend(),
                                         [](const fs::path& p) { return !db::entryExists(p); });
        const fs::path& at = failed == missing.rend() ? missing.front() : *failed;
        std::error_code why;
        // Made once more on its own to get the error of this very folder; should that succeed, the
        // error of the first attempt is reported.
        fs::create_directory(at, why);
        throw db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery",
                                 FolderNotMade{.folder = db::printable(at.string()),
                                               .error = (why ? why : error).value()});
    }
    // This replaces the mode whatever the umask left. A failure is not raised here; privateFolder
    // looks at the modes of the folders it answers for afterwards.
    for (const fs::path& made : missing)
        fs::permissions(made, fs::perms::owner_all, error);
}

// The tables whose foreign keys would have SQLite change their rows when a picture goes:
// Card_Picture's own rows too, when it refers to itself.
std::vector<std::string> changedAlong(db::Database& database) {
    std::vector<std::string> tables = database.tablesChangedAlong("Card_Picture");
    for (std::string& table : tables)
        table = db::printable(table);
    return tables;
}
} // namespace

// With row ids, 64 evenly spaced points are laid from the lowest id to the highest, and each takes
// the first named card at or after it: ids 1 to 127 give the points 1, 3, 5 and so on to 127. Gaps
// can lead several points to one card, hence the DISTINCT, and fewer than 64 witnesses. Without
// row ids the cards are numbered by name and every (count / 64)th is taken: every third of 200, or
// each one when there are fewer than 64.
db::Origin cardOrigin(db::Database& database) {
    const bool rowIds = answers(database, "SELECT rowid FROM main.Card_Info");
    // Spread over the row ids, old cards and new; on a table without row ids over the names.
    const std::string witnesses =
        rowIds ? "WITH b AS (SELECT min(rowid) AS lo, max(rowid) AS hi FROM main.Card_Info),"
                 " s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 63),"
                 " picked AS (SELECT DISTINCT (SELECT rowid FROM main.Card_Info"
                 "  WHERE rowid >= b.lo + CAST((b.hi - b.lo) / 63.0 * s.i AS INTEGER)"
                 "  AND Card_Name IS NOT NULL ORDER BY rowid LIMIT 1) AS r"
                 "  FROM b, s WHERE b.lo IS NOT NULL)"
                 " SELECT Card_Name FROM main.Card_Info WHERE rowid IN (SELECT r FROM picked)"
                 " ORDER BY rowid"
               : "SELECT Card_Name FROM (SELECT Card_Name, row_number() OVER (ORDER BY"
                 " Card_Name) - 1 AS n, count(*) OVER () AS c FROM main.Card_Info"
                 " WHERE Card_Name IS NOT NULL) WHERE n % max(1, c / 64) = 0 LIMIT 64";
    return db::originOf(database, kTable,
                        "SELECT Card_Name FROM main.Card_Info ORDER BY " +
                            std::string(rowIds ? "rowid" : "Card_Name") + " LIMIT 16",
                        "Card_Name", witnesses);
}

// The column names come in table order, and hidden = 0 leaves out generated columns, which cannot
// be written back. An empty rowId is a valid answer that callers have to handle.
PictureColumns pictureColumns(db::Database& database) {
    PictureColumns c;
    const auto rs = database.OpenRecordset("SELECT name FROM pragma_table_xinfo('Card_Picture', "
                                           "'main') WHERE hidden = 0 ORDER BY cid");
    const db::Field name = rs->Fields().Item("name");
    for (; !rs->AtEnd(); rs->MoveNext())
        c.names.push_back(name.Value().bytes());
    // A column may take one of the row id's names; SQL then means the column by it.
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        // SQLite compares column names without regard to case, so a column named RowID takes the
        // name rowid as well.
        bool taken = false;
        for (const auto& n : c.names)
            taken = taken || ::strcasecmp(n.c_str(), candidate) == 0;
        if (taken)
            continue;
        if (answers(database, std::string("SELECT ") + candidate + " FROM main.Card_Picture"))
            c.rowId = candidate;
        // The three names mean the same row id, so the first one that no column takes settles it:
        // if the table does not answer to that one, it has no row id under the others either.
        break;
    }
    return c;
}

// Of 64 rows looked at, 16 taken by others still pass and 17 refuse. Of 64 witnesses 33 must be
// here; 32 are not enough. With no row looked at, the quarter rule cannot refuse, and the
// witnesses decide.
bool KeptFrom::same() const noexcept {
    if (!sameHeader || !sameTable || rowsTaken * 4 > rowsLooked)
        return false;
    if (rowsLooked > 0 && rowsHere == rowsLooked)
        return true;
    // The same file or sample counts only when there are no witnesses; the conditional takes in
    // the whole of what follows the colon. samePath has no part in the decision.
    return witnesses > 0 ? witnessesHere * 2 > witnesses : sameFile || sameSample;
}

// Gathers the facts and judges nothing; same() does that. The row counts stay zero when the rows
// cannot be looked up by row id.
KeptFrom keptFrom(db::Database& database, db::RecoveryFile& file) {
    const db::Origin now = cardOrigin(database);
    const db::Origin& then = file.origin();
    KeptFrom k;
    k.sameHeader = then.header == now.header;
    k.sameTable = then.tableSql == now.tableSql;
    k.samePath = then.path == now.path;
    k.sameFile = then.device == now.device && then.inode == now.inode;
    k.sameSample = then.sample == now.sample;
    k.witnesses = static_cast<int>(then.witnesses.size());
    if (k.witnesses > 0) {
        // One pass over the cards however they are indexed, each witness counted once.
        std::string values;
        std::vector<db::Value> params;
        for (int i = 0; i < k.witnesses; ++i) {
            // Builds (0, ?1), (1, ?2) and so on. SQLite names the columns of a VALUES list column1
            // and column2; counting distinct column1 keeps a witness from counting twice when
            // several cards bear its name.
            values += (i ? ", (" : "(") + std::to_string(i) + ", ?" + std::to_string(i + 1) + ")";
            params.push_back(then.witnesses[static_cast<std::size_t>(i)]);
        }
        const auto rs =
            database.OpenRecordset("SELECT count(DISTINCT w.column1) AS n FROM (VALUES " + values +
                                       ") AS w JOIN main.Card_Info AS c ON c.Card_Name = w.column2",
                                   params);
        k.witnessesHere = static_cast<int>(rs->Fields().Item("n").Value().asInteger());
    }
    // Kept rows are found again by row id and compared column by column, which makes sense only
    // with a row id to name and an unchanged table definition.
    const std::string rowId = pictureColumns(database).rowId;
    if (rowId.empty() || !k.sameTable)
        return k;
    const std::string standing = "SELECT " + db::quotedIdentifiers(file.columns()) +
                                 " FROM main.Card_Picture WHERE " + rowId + " = ?1";
    for (const db::KeptRow& row : file.rows(0, 64)) {
        // A row kept without its row id cannot be looked up, and one that differs from its digest
        // proves nothing about the database. Neither counts as looked at.
        if (!row.rowId || row.check == db::RowCheck::Differs)
            continue;
        ++k.rowsLooked;
        const auto there = database.OpenRecordset(standing, {db::Value::integer(*row.rowId)});
        // The usual case after a deletion: the row id is free, so the row counts as looked at but
        // neither as here nor as taken.
        if (there->AtEnd())
            continue;
        const db::Fields f = there->Fields();
        bool same = true;
        for (std::size_t i = 0; i < file.columns().size() && same; ++i)
            same = f.Item(file.columns()[i]).Value().view() == row.values[i].view();
        // One differing column is enough to call the row id taken by another row.
        ++(same ? k.rowsHere : k.rowsTaken);
    }
    return k;
}

// `restoring` does not alter the check; it only goes into the facts, so that the refusal can tell
// what was not done. begin() passes false, as it is adding to the file.
KeptFrom checkKeptFrom(db::Database& database, db::RecoveryFile& file, bool restoring) {
    const KeptFrom k = keptFrom(database, file);
    if (k.same())
        return k;
    throw db::Error::ofFacts(db::errc::KeptFromAnotherDatabase, "Recovery",
                             KeptElsewhere{.file = db::printable(db::baseName(file.path())),
                                           .database = shownName(database),
                                           .then = file.origin(),
                                           .made = file.made(),
                                           .now = cardOrigin(database),
                                           .from = k,
                                           .restoring = restoring});
}

void checkRowsCheckable(const db::RecoveryFile& file) {
    if (file.uncheckable() == db::Uncheckable::None)
        return;
    throw db::Error::ofFacts(
        db::errc::RowsNotCheckable, "Recovery",
        Unchecked{.file = db::printable(db::baseName(file.path())), .why = file.uncheckable()});
}

namespace {
// Callers give the reason and its details; the folder's name is filled in here, in printable form.
[[noreturn]] void refuseFolder(const std::string& folder, FolderRefused facts) {
    facts.folder = db::printable(folder);
    throw db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery", std::move(facts));
}

// Compares text only, so links must be resolved beforehand where they matter. The character after
// the prefix must be a slash: /data/x is inside /data, but /data2 is not.
bool inside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (folder.ends_with('/') || path[folder.size()] == '/'));
}
} // namespace

std::string privateFolder(const std::string& folder, const std::string& within) {
    makeFolders(folder);
    // The folders below `within` are the program's own: every one of them, not only the last,
    // since whoever may write a parent may move the folder away and put another in its place.
    std::vector<std::string> own{folder};
    // Each parent is inserted before the last entry, so the list runs from the outermost to the
    // folder itself: for /a/b/c within /a it holds /a/b and /a/b/c. `within` itself is not
    // checked.
    if (!within.empty() && inside(folder, within) && folder != within)
        for (std::size_t at = folder.find('/', within.size() + 1); at != std::string::npos;
             at = folder.find('/', at + 1))
            own.insert(own.end() - 1, folder.substr(0, at));
    // Resolved too, since it is compared with resolved link targets. With no `within` it stays
    // empty and links are not held to any place.
    const std::string home = within.empty() ? std::string() : db::resolvedPath(within);
    for (const std::string& f : own) {
        struct stat sb {};
        // lstat looks at the link itself; the stat below follows it, so type, owner and mode are
        // those of the folder it leads to. A link that stays inside `within` is accepted.
        if (::lstat(f.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
            const std::string real = db::resolvedPath(f);
            if (!home.empty() && !inside(real, home))
                refuseFolder(f, {.why = FolderRefused::Why::LinkOut,
                                 .target = db::printable(real),
                                 .within = db::printable(within)});
        }
        if (::stat(f.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
            refuseFolder(f, {.why = FolderRefused::Why::NotAFolder});
        if (sb.st_uid != ::geteuid())
            refuseFolder(f, {.why = FolderRefused::Why::NotYours,
                             .owner = db::shownOwner(sb.st_uid),
                             .mode = unsigned(sb.st_mode)});
        // Made by hand or by another program, it may be open to others.
        if ((sb.st_mode & 077) != 0 && ::chmod(f.c_str(), 0700) != 0) {
            // Saved at once, because the calls that build the refusal may change errno.
            const int reason = errno;
            refuseFolder(f, {.why = FolderRefused::Why::OpenToOthers, .error = reason});
        }
    }
    return db::resolvedPath(folder);
}

RecoveryKeeper::RecoveryKeeper(KeepTarget target) : target_(std::move(target)) {}

RecoveryKeeper::~RecoveryKeeper() = default;

std::string RecoveryKeeper::file() const {
    return file_ ? file_->path() : std::string();
}

std::int64_t RecoveryKeeper::rowsKept() const noexcept {
    return file_ ? file_->rowsAdded() : 0;
}

// Must run before the first keep(), which relies on the columns, origin and query prepared here.
// They are read while the pictures are all still there, so the origin describes the database
// before this press.
void RecoveryKeeper::begin(db::Database& database) {
    failed_.reset();
    std::vector<std::string> tables = changedAlong(database);
    if (!tables.empty())
        throw db::Error::ofFacts(
            db::errc::CannotKeepWhole, "Database",
            ChangedAlong{.database = shownName(database), .tables = std::move(tables)});
    columns_ = pictureColumns(database);
    origin_ = cardOrigin(database);
    // NULL stands in for a row id that cannot be named, so the row id keeps the first place in the
    // query and the columns follow it in either case.
    select_ = "SELECT " + (columns_.rowId.empty() ? std::string("NULL") : columns_.rowId);
    if (!columns_.names.empty())
        select_ += ", " + db::quotedIdentifiers(columns_.names);
    // Left open at its end: keep() appends the condition that picks the rows.
    select_ += " FROM main.Card_Picture WHERE ";
    // A file that cannot take the rows is found now, before anything is deleted.
    if (!file_ && !target_.file.empty())
        db::checkRecoveryPath(target_.file, {database.path()});
    // A named file that exists is opened and compared with the database before any deletion; one
    // that does not exist yet is left to makeFile().
    if (!file_ && !target_.file.empty() && db::entryExists(target_.file)) {
        file_ = db::RecoveryFile::open(target_.file, true, cardDatabase().opener, target_.key);
        checkKeptFrom(database, *file_, false);
        // The order of the columns counts as well as their names.
        if (file_->columns() != columns_.names)
            throw db::Error::ofFacts(db::errc::NotARecoveryFile, "Recovery",
                                     OtherColumns{.file = db::printable(db::baseName(target_.file)),
                                                  .database = shownName(database)});
    } else if (target_.file.empty()) {
        target_.folder = privateFolder(target_.folder, target_.within);
    }
}

// Called by keep() for the first row, after begin() has set the folder, origin and columns. The
// time in the name has a resolution of one second, so a name already in use gets -2, then -3, and
// so on.
void RecoveryKeeper::makeFile(db::Database& database) {
    std::string path = target_.file;
    if (path.empty()) {
        const std::string stem = target_.folder + "/" + db::baseName(database.path()) + "-" +
                                 db::utcNow("%Y%m%dT%H%M%SZ");
        path = stem + ".sqlite";
        for (int n = 2; db::entryExists(path); ++n)
            path = stem + "-" + std::to_string(n) + ".sqlite";
    }
    file_ = db::RecoveryFile::create(path, origin_, kTable, columns_.names, cardDatabase().opener,
                                     target_.key);
}

void RecoveryKeeper::keep(db::Database& database, const std::string& rows, db::ValueView name) {
    // After a failure no further row of this step is accepted: the same error is raised again,
    // here and in commit(), so the step cannot go on as if its rows were kept.
    if (failed_)
        throw *failed_;
    try {
        if (!file_)
            makeFile(database);
        // `rows` completes the query after its WHERE, and `name` is bound to it as a parameter
        // rather than written into the text.
        file_->copy(database, select_ + rows, {name});
    } catch (const db::Error& e) {
        failed_ = e;
        throw;
    }
}

// The row stayed in the database, so its copy must not remain in the file.
void RecoveryKeeper::deletionFailed() noexcept {
    if (file_)
        file_->forgetLastCopy();
}

void RecoveryKeeper::commit() {
    if (failed_)
        throw *failed_;
    // No file means that no row was kept so far, so there is nothing to make durable.
    if (!file_)
        return;
    try {
        file_->commit();
        // Remembered until stepEnded(): the database's own commit comes after this one and may
        // still fail.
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
        // Drops copies not yet committed. If the file had already committed them and only the
        // database's commit failed, a rollback cannot reach them, and that last commit is taken
        // back instead.
        file_->rollback();
        if (committed_)
            file_->takeBackLastCommit();
    }
    // The next step starts afresh: it may try again after an error, and must not take back a
    // commit of this one.
    committed_ = false;
    failed_.reset();
}

} // namespace clean
