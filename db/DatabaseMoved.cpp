// The file found moved, replaced in place, or written beside SQLite: raised with its facts,
// after which nothing more is written to the file held and its log never reaches the file now at
// the path.

// A file moved or replaced while it is open: found before anything is written to it, its log
// kept from the file now at the path, and that file opened in its place at the next use.

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "db/Database.h"
#include "db/Error.h"
#include "db/RecordsetState.h"
#include "db/Sqlite.h"

namespace db {

namespace {
const std::string kSource = "Database";
} // namespace


Database::OwnChangeMarker::OwnChangeMarker(Database& d) noexcept : database(d) {
    // What others wrote before this change would pass for this change's own once the mark is
    // taken again after it: it is told apart first.
    if (d.watch_.watching() && !d.moved_ && !d.found_) {
        const held::Standing standing = d.classify();
        if (standing != held::Standing::AtPath)
            d.found_ = standing;
    }
}

Database::OwnChangeMarker::~OwnChangeMarker() {
    const held::Seen own = database.watch_.look();
    // A file opened meanwhile, as a copy over it opens it, leaves in doubt whose the writes
    // were: such a copy may end within this write and leave no other trace (under a rollback
    // journal one that passed the file's first page before the commit wrote it leaves the
    // commit's own change counter there). A copy that goes on after it is found by the next
    // look: it writes with no journal beside it, and moves no log's index.
    if (own.opened)
        database.doubt_ = true;
    if (!database.moved_ &&
        !held::markOwnChange(database.conn_->handle(), database.held_, database.wal_) &&
        !database.found_)
        database.found_ = held::Standing::ReplacedInPlace;
}

held::Standing Database::classify() noexcept {
    outside_ |= watch_.look();
    // Without a watch of the journal nothing says it was not written: the stamp alone tells.
    const bool journalSeen = !watch_.watchingJournal() || outside_.journal;
    held::Standing standing = held::Standing::AtPath;
    try {
        standing = held::standing(conn_->handle(), held_, wal_, journalSeen);
    } catch (...) {
    }
    outside_ = {};
    return standing;
}

void Database::raiseFound() {
    const held::Standing standing = *found_;
    found_.reset();
    refuseMoved(standing);
}

void Database::checkAsItLies(std::int64_t logBound) {
    if (!std::exchange(doubt_, false))
        return;
    // A connection of its own reads the file as it lies on disk, not as this one's cache of it
    // remembers it. In WAL mode that read keeps no writer waiting; it keeps the log from starting
    // over, so it gives up once the log has grown past its bound meanwhile. Under a rollback
    // journal it keeps another program's commit waiting: it lets go as soon as one waits (a few
    // milliseconds later) and begins again once that commit is in, giving up after a while.
    struct Look {
        const Database* database;
        std::int64_t bound;
        bool gaveUp = false;
        bool yielded = false;
    } look{this, std::max(logBound, logFileBytes())};
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    std::string verdict;
    for (;;) {
        look.yielded = false;
        verdict.clear();
        sqlite3* check = nullptr;
        if (sqlite3_open_v2(held_.resolved.c_str(), &check,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                            nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(check, sqlite::kBusyTimeoutMs);
            sqlite3_progress_handler(
                check, wal_ ? 10000 : 2000,
                [](void* p) {
                    auto* l = static_cast<Look*>(p);
                    if (l->database->wal_)
                        l->gaveUp = l->database->logFileBytes() > l->bound;
                    else
                        l->yielded = held::otherWaitsToCommit(l->database->held_);
                    return l->gaveUp || l->yielded ? 1 : 0;
                },
                &look);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(check, "PRAGMA integrity_check(1)", -1, &st, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(check);
        if (!look.yielded)
            break;
        if (Clock::now() >= giveUp) {
            look.gaveUp = true;
            break;
        }
        // The other program's commit goes in first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (verdict == "ok")
        return;
    throw Error::ofFacts(errc::DatabaseMoved, kSource,
                         MovedFacts{.what = look.gaveUp ? MovedFacts::What::MaybeWrittenBeside
                                                        : MovedFacts::What::WrittenBeside,
                                    .file = conn_->displayName(),
                                    .wal = wal_});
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
    // A copy over the file in place lands on a file that SQLite is using: its pages and the
    // log may no longer agree.
    const Error moved =
        Error::ofFacts(errc::DatabaseMoved, kSource,
                       MovedFacts{.what = standing == held::Standing::ReplacedInPlace
                                              ? MovedFacts::What::ReplacedInPlace
                                              : MovedFacts::What::Moved,
                                  .file = conn_->displayName(),
                                  .wal = wal_});
    lease_.release();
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
    const std::shared_ptr<Database> fresh = open(path_, kind_);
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

} // namespace db
