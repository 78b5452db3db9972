// The file found moved, replaced in place, or written beside SQLite: raised with its facts,
// after which nothing more is written to the file held and its log never reaches the file now at
// the path.

// A file moved or replaced while it is open: found before anything is written to it, its log
// kept from the file now at the path, and that file opened in its place at the next use.

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "db/DatabasePrivate.h"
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
    if (d.d_->watch.watching() && !d.d_->moved && !d.d_->found) {
        const held::Standing standing = d.classify();
        if (standing != held::Standing::AtPath)
            d.d_->found = standing;
    }
}

Database::OwnChangeMarker::~OwnChangeMarker() {
    const held::Seen own = database.d_->watch.look();
    // A file opened meanwhile, as a copy over it opens it, leaves in doubt whose the writes
    // were: such a copy may end within this write and leave no other trace (under a rollback
    // journal one that passed the file's first page before the commit wrote it leaves the
    // commit's own change counter there). A copy that goes on after it is found by the next
    // look: it writes with no journal beside it, and moves no log's index.
    if (own.opened)
        database.d_->doubt = true;
    if (!database.d_->moved &&
        !held::markOwnChange(database.d_->conn->handle(), database.d_->held, database.wal_) &&
        !database.d_->found)
        database.d_->found = held::Standing::ReplacedInPlace;
}

held::Standing Database::classify() noexcept {
    d_->outside |= d_->watch.look();
    // Without a watch of the journal nothing says it was not written: the stamp alone tells.
    const bool journalSeen = !d_->watch.watchingJournal() || d_->outside.journal;
    held::Standing standing = held::Standing::AtPath;
    try {
        standing = held::standing(d_->conn->handle(), d_->held, wal_, journalSeen);
    } catch (...) {
    }
    d_->outside = {};
    return standing;
}

void Database::raiseFound() {
    const held::Standing standing = *d_->found;
    d_->found.reset();
    refuseMoved(standing);
}

void Database::checkAsItLies(std::int64_t logBound) {
    if (!std::exchange(d_->doubt, false))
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
        // A file that cannot be opened or read leaves no verdict, which is no "ok".
        try {
            const sqlite::ConnectionPtr check = sqlite::openConnection(
                d_->held.resolved,
                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, kSource,
                {Doing::Action::ReadDatabase, d_->conn->displayName()});
            sqlite3_progress_handler(
                check.get(), wal_ ? 10000 : 2000,
                [](void* p) {
                    auto* l = static_cast<Look*>(p);
                    if (l->database->wal_)
                        l->gaveUp = l->database->logFileBytes() > l->bound;
                    else
                        l->yielded = held::otherWaitsToCommit(l->database->d_->held);
                    return l->gaveUp || l->yielded ? 1 : 0;
                },
                &look);
            sqlite::Statement st(check.get(), "PRAGMA integrity_check(1)", kSource);
            if (st.stepCode() == SQLITE_ROW)
                verdict = st.columnText(0);
        } catch (const Error&) {
        }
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
                                    .file = d_->conn->displayName(),
                                    .wal = wal_});
}

void Database::checkStillAtPath() {
    // A file opened only to be read is never written, so there is nothing to keep from it; a
    // change under the reader is checkUnchanged's to tell.
    if (d_->readOnly)
        return;
    reopenIfMoved();
    const held::Standing standing = held::standing(d_->conn->handle(), d_->held, wal_);
    if (standing != held::Standing::AtPath)
        refuseMoved(standing);
}

void Database::refuseMoved(held::Standing standing) {
    sqlite3* db = d_->conn->handle();
    d_->moved = standing;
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
                                  .file = d_->conn->displayName(),
                                  .wal = wal_});
    d_->lease.release();
    // The results handed out read no further, and a change left open is undone: the log can
    // only be folded once no read or write of this connection is under way.
    for (const auto& w : d_->open)
        if (auto rs = w.lock())
            rs->detach(moved);
    // Should the rollback fail, the change goes when the connection closes.
    if (!sqlite3_get_autocommit(db))
        sqlite::runCode(db, "ROLLBACK");
    foldMovedLog();
    throw moved;
}

// The old log goes into the file it belongs to, by the handles SQLite holds, and its names are
// taken away from beside the path before anything opens the file now there.
void Database::foldMovedLog() noexcept {
    if (d_->moved != held::Standing::Moved || !wal_)
        return;
    sqlite3_wal_checkpoint_v2(d_->conn->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                              nullptr);
    held::removeOwnLogNames(d_->held);
}

void Database::reopenIfMoved() {
    if (!d_->moved)
        return;
    foldMovedLog();
    const std::shared_ptr<Database> fresh = open(path_, kind_);
    // The old connection lives on only as long as results handed out before still hold it.
    std::swap(d_->conn, fresh->d_->conn);
    std::swap(wal_, fresh->wal_);
    std::swap(d_->held, fresh->d_->held);
    std::swap(d_->moved, fresh->d_->moved);
    std::swap(d_->childTables, fresh->d_->childTables);
    d_->open.clear();
}

// An I/O error or SQLite's own "moved" refusal may be how a change meets a file gone from its
// path mid-step: under a rollback journal, opening the journal asks the path for the file's
// mode. Then that is the cause to tell.
void Database::refuseIfMoved() {
    if (d_->moved || d_->readOnly)
        return;
    const held::Standing standing = held::standing(d_->conn->handle(), d_->held, wal_);
    if (standing != held::Standing::AtPath)
        refuseMoved(standing);
}

} // namespace db
