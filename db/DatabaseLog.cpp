// Runs, steps and the log: the transactions of a step, the cache and page counts that size
// it, copying the log back, and whether other programs may write. A step is one transaction;
// during a run the log is copied back only when asked.

// A run of steps, each one transaction, and the write-ahead log that they grow, copied back
// between them and given back at the end.

#include <algorithm>

#include "db/DatabasePrivate.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Sqlite.h"
#include "db/Step.h"

namespace db {

namespace {
const std::string kSource = "Database";

// A setting's number read as the number the engine holds, never parsed from text.
std::int64_t singleNumber(sqlite3* db, const std::string& sql, const sqlite::Context& what) {
    sqlite::Statement st(db, sql, kSource, what);
    if (!st.step(what))
        throw Error::ofFacts(errc::BadStatement, kSource,
                             EngineFailure{what.doing(), "the engine gave no answer"});
    return st.columnInt(0);
}

int countFrames(void* self, sqlite3*, const char*, int frames) {
    *static_cast<std::int64_t*>(self) = frames;
    return SQLITE_OK;
}
} // namespace

void Database::beginRun(bool writeback, bool persistentJournal) {
    sqlite3* db = d_->conn->handle();
    const sqlite::Context what{Doing::Action::SetUpDatabase, d_->conn->displayName()};
    const std::int64_t pageSize = singleNumber(db, "PRAGMA page_size", what);
    pageBytes_ = pageSize;
    // Steps end before their changes would spill into the file mid-step: under a rollback
    // journal a spill takes the file's exclusive lock until the commit, shutting readers out,
    // and in WAL mode it writes the log page by page and reads it back at the commit. Spilling
    // starts only past that, so that the cache stays bounded should a step's changes be more
    // than it was told. A number sets where spilling starts; SQLite also reads it as a flag, and
    // then as its lowest byte (2048 is off): the flag is set on its own after it.
    const std::int64_t spillBytes = kRunCacheBytes + kSharedStepBytes;
    sqlite::run(db,
                "PRAGMA main.cache_spill=" +
                    std::to_string(std::max<std::int64_t>(spillBytes / pageSize, 100)),
                kSource, what);
    sqlite::run(db, "PRAGMA main.cache_spill=ON", kSource, what);
    d_->cacheSizeBefore = singleNumber(db, "PRAGMA main.cache_size", what);
    sqlite::run(db, "PRAGMA main.cache_size=" + std::to_string(-kRunCacheBytes / 1024), kSource,
                what);
    // A journal that is deleted or cut back after each commit grows by each page a step changes.
    const std::string mode = firstText(db, "PRAGMA main.journal_mode", what);
    const bool sized = mode == "delete" || mode == "truncate";
    // Made again at every commit, each step's journal has the file system find and free its
    // blocks anew (a fifth of a press on 1,000,000 cards). Kept instead, its zeroed header says
    // to every reader, as a deleted one would, that nothing is to be rolled back; after a kill
    // inside a step it is hot like any other. Only this connection's mode changes, for the run.
    d_->journalModeBefore.clear();
    if (sized && persistentJournal &&
        firstText(db, "PRAGMA main.journal_mode=PERSIST", what) == "persist")
        d_->journalModeBefore = mode;
    d_->journalSized = sized;
    d_->outside = {};
    d_->found.reset();
    d_->doubt = false;
    d_->watch.start(d_->held.resolved, !wal_);
    if (writeback)
        d_->writeback.start({d_->held.resolved, d_->held.resolved + (wal_ ? "-wal" : "-journal")});
    if (wal_) {
        d_->logFrames = 0;
        d_->frameBytes = pageSize + 24;
        d_->autoCheckpoint = static_cast<int>(singleNumber(db, "PRAGMA wal_autocheckpoint", what));
        // The hook takes the place of the automatic checkpoint, which is SQLite's own hook.
        sqlite3_wal_hook(db, countFrames, &d_->logFrames);
    }
}

void Database::endRun(bool lookLast) noexcept {
    d_->lease.release();
    if (d_->moved) {
        d_->watch.stop();
        d_->writeback.stop();
        return foldMovedLog();
    }
    sqlite3* db = d_->conn->handle();
    try {
        // SQLite's own: a spill once the cache is full.
        sqlite::runCode(db, "PRAGMA main.cache_spill=1");
        sqlite::runCode(db, "PRAGMA main.cache_size=" + std::to_string(d_->cacheSizeBefore));
    } catch (...) {
    }
    // The journal kept through the run goes as the file's own mode would have it. SQLite deletes
    // it only under the write lock, so never while another program's journal is live there; if
    // it cannot, its zeroed header leaves it as harmless as a deleted one.
    if (!d_->journalModeBefore.empty()) {
        try {
            sqlite::runCode(db, "PRAGMA main.journal_mode=" + d_->journalModeBefore);
        } catch (...) {
        }
        d_->journalModeBefore.clear();
    }
    // The run's end looks once more at what came after its last write (finishRun).
    const struct Watching {
        Database& database;
        bool keep;
        ~Watching() {
            if (!keep)
                database.d_->watch.stop();
        }
    } watching{*this, lookLast};
    if (wal_) {
        sqlite3_wal_autocheckpoint(db, d_->autoCheckpoint);
        // The log is given back as far as other programs allow: without the busy timeout the
        // checkpoint copies what it can, and another program busy now makes it stop short,
        // never wait. A log left in place is still sound.
        // The passive copy first: a truncation holds the write lock while it copies, which
        // would keep another program's write waiting for all of it.
        // Nothing of a log goes into a file copied over in place: the copy is another file.
        const OwnChangeMarker marker{*this};
        if (!d_->found) {
            sqlite3_busy_timeout(db, 0);
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            sqlite3_busy_timeout(db, sqlite::kBusyTimeoutMs);
        } else {
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
    }
    d_->writeback.stop();
}

void Database::finishRun(std::int64_t logBound) {
    endRun(true);
    // What wrote the file after the run's last write of its own.
    const struct Watching {
        held::Watch& watch;
        ~Watching() { watch.stop(); }
    } watching{d_->watch};
    if (!d_->found && !d_->moved) {
        const held::Standing standing = classify();
        if (standing != held::Standing::AtPath)
            d_->found = standing;
    }
    if (d_->found)
        raiseFound();
    if (!d_->moved)
        checkAsItLies(logBound);
}

void Database::beginStep(bool write) {
    if (d_->found)
        raiseFound();
    // A file found moved before is opened again; whether this one is still at its path is
    // looked at once, below, under the write lock.
    reopenIfMoved();
    sqlite3* db = d_->conn->handle();
    const std::string& name = d_->conn->displayName();
    try {
        sqlite::run(db, write ? "BEGIN IMMEDIATE" : "BEGIN", kSource,
                    {write ? Doing::Action::ChangeDatabase : Doing::Action::ReadDatabase, name});
        // A read begins at its first read.
        if (!write)
            firstText(db, "SELECT 1 FROM main.sqlite_schema LIMIT 1",
                   {Doing::Action::ReadDatabase, name});
    } catch (const Error& e) {
        rollbackStep();
        if (write && e.primaryCode() == SQLITE_IOERR)
            refuseIfMoved();
        throw;
    }
    if (!write)
        return;
    if (d_->journalSized && !wal_) {
        try {
            d_->stepStartPages = pageCount();
        } catch (...) {
            rollbackStep();
            throw;
        }
    }
    // With the write lock held no other SQLite writer can move the file on: whatever changed
    // it since the last look without a SQLite writer's traces was no commit.
    try {
        const held::Standing standing = classify();
        if (standing != held::Standing::AtPath)
            refuseMoved(standing);
    } catch (...) {
        rollbackStep();
        throw;
    }
}

void Database::commitStep() {
    sqlite3* db = d_->conn->handle();
    // Under a rollback journal no SQLite writer but this one can write while the step holds
    // the write lock: whatever wrote the file meanwhile is a copy over it. In WAL mode another
    // program's checkpoint may have, which the look before the commit tells apart.
    if (d_->step && d_->step->writes()) {
        const held::Seen during = d_->watch.look();
        if (during.written && !wal_)
            refuseMoved(held::Standing::ReplacedInPlace);
        d_->outside |= during;
    }
    const OwnChangeMarker marker{*this};
    if (d_->found)
        raiseFound();
    const int rc = sqlite::runCode(db, "COMMIT");
    if (rc != SQLITE_OK) {
        // A deferred foreign key refuses the deletions at the commit, not at the deletion.
        try {
            raiseChangeFailed(sqlite3_extended_errcode(db));
        } catch (...) {
            rollbackStep();
            throw;
        }
    }
}

void Database::rollbackStep() noexcept {
    sqlite3* db = d_->conn->handle();
    if (!sqlite3_get_autocommit(db))
        sqlite::runCode(db, "ROLLBACK");
}

bool Database::stepOpen() const noexcept {
    return d_->step && !sqlite3_get_autocommit(d_->conn->handle());
}

std::int64_t Database::stepChangedBytes() noexcept {
    if (wal_ || !d_->journalSized || !d_->step)
        return -1;
    // Each page as a record of its number, its content and a check sum, after a header.
    const std::int64_t records =
        std::max<std::int64_t>(0, fileBytes(d_->held.resolved + "-journal") - 512) /
        (pageBytes_ + 8);
    // Pages added past the file's end have no old content to keep: the file's size tells them.
    std::int64_t added = 0;
    try {
        added = std::max<std::int64_t>(0, pageCount() - d_->stepStartPages);
    } catch (...) {
    }
    return (records + added) * pageBytes_;
}

std::int64_t Database::pageCount() {
    sqlite::CachedStatement st(*d_->conn, "PRAGMA main.page_count", kSource);
    st->step({Doing::Action::ReadDatabase, d_->conn->displayName()});
    return st->columnInt(0);
}

std::int64_t Database::pagesWritten() const noexcept {
    int current = 0, highest = 0;
    sqlite3_db_status(d_->conn->handle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0);
    return current;
}

std::int64_t Database::cacheBytes() const noexcept {
    int current = 0, highest = 0;
    sqlite3_db_status(d_->conn->handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    return current;
}

std::int64_t Database::availableDiskBytes() const noexcept {
    return freeBytes(folderOf(d_->held.resolved));
}

bool Database::othersMayWrite() {
    if (wal_)
        return held::othersHaveLogOpen(d_->held);
    // Never while a step holds the lease: that descriptor is the one asked.
    if (d_->lease.held())
        return d_->lease.broken();
    held::Lease probe;
    return !probe.take(d_->held);
}

std::int64_t Database::logFileBytes() const noexcept {
    return wal_ ? fileBytes(d_->held.resolved + "-wal") : 0;
}

std::int64_t Database::logBytes() const noexcept {
    return d_->logFrames * d_->frameBytes;
}

bool Database::checkpointPassive() noexcept {
    if (!wal_ || d_->moved)
        return true;
    sqlite3* db = d_->conn->handle();
    const OwnChangeMarker marker{*this};
    // Nothing of the log goes into a file copied over in place; the next step says why.
    if (d_->found)
        return true;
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
        d_->logFrames = 0; // the next commit starts the log over
    return done;
}

} // namespace db

namespace db {

StepRun::StepRun(Database& database, Options options) : db_(database) {
    db_.beginRun(options.writeback, options.persistentJournal);
    db_.d_->run = this;
}

StepRun::~StepRun() {
    if (!ended_)
        db_.endRun();
    db_.d_->run = nullptr;
}

void StepRun::finish(std::int64_t logBound) {
    // The log is given back first: the answer is about the file as it is left.
    ended_ = true;
    db_.d_->run = nullptr;
    db_.finishRun(logBound);
}

Step::Step(Database& database, Kind kind, bool lookAlone)
    : db_(database), write_(kind == Kind::Write) {
    // Taken before the write lock is asked for: a lease that the kernel grants says that nobody
    // else has the file open, so nobody can be waiting for the lock either.
    if (lookAlone && !db_.wal_ && !db_.d_->readOnly)
        alone_ = db_.d_->lease.take(db_.d_->held);
    else if (lookAlone && db_.wal_)
        alone_ = !held::othersHaveLogOpen(db_.d_->held);
    try {
        db_.beginStep(write_);
    } catch (...) {
        db_.d_->lease.release();
        throw;
    }
    db_.d_->step = this;
}

Step::~Step() {
    rollback();
}

void Step::commit() {
    if (ended_)
        return;
    try {
        db_.commitStep();
    } catch (...) {
        rollback();
        throw;
    }
    committed_ = true;
    ended_ = true;
    db_.d_->step = nullptr;
    db_.d_->lease.release();
}

void Step::rollback() noexcept {
    if (ended_)
        return;
    ended_ = true;
    db_.rollbackStep();
    db_.d_->step = nullptr;
    db_.d_->lease.release();
}

bool Step::open() const noexcept {
    return !ended_ && db_.stepOpen();
}

bool Step::othersCame() {
    if (ended_ || !alone_)
        return false;
    if (!db_.wal_) {
        if (!db_.d_->lease.broken())
            return false;
        db_.d_->lease.release();
        return true;
    }
    return held::othersHaveLogOpen(db_.d_->held);
}

} // namespace db
