// Runs, steps and the log: the transactions of a step, the cache and page counts that size
// it, copying the log back, and whether other programs may write. A step is one transaction;
// during a run the log is copied back only when asked.

// A run of steps, each one transaction, and the write-ahead log that they grow, copied back
// between them and given back at the end.

#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Sqlite.h"
#include "db/Step.h"

namespace db {

namespace {
const std::string kSource = "Database";

// A setting's number read as the number the engine holds, never parsed from text.
std::string single(sqlite3* db, const std::string& sql, const std::string& what) {
    sqlite::Statement st(db, sql, kSource, what);
    return st.step(what) ? st.columnText(0) : std::string();
}

std::int64_t singleNumber(sqlite3* db, const std::string& sql, const std::string& what) {
    sqlite::Statement st(db, sql, kSource, what);
    if (!st.step(what))
        throw Error(errc::BadStatement, kSource, what + ": the engine gave no answer.");
    return st.columnInt(0);
}

int countFrames(void* self, sqlite3*, const char*, int frames) {
    *static_cast<std::int64_t*>(self) = frames;
    return SQLITE_OK;
}
} // namespace

void Database::beginRun(bool writeback) {
    // Each step grows SQLite's page cache by its changes and each commit shrinks it again; the
    // allocator would hand that memory back to the system and fault it in anew at every step.
    static std::once_flag keepHeap;
    std::call_once(keepHeap, [] {
        mallopt(M_TRIM_THRESHOLD, int(kRunCacheBytes));
        mallopt(M_TOP_PAD, int(kSharedStepBytes));
    });
    sqlite3* db = conn_->handle();
    const std::string what = "Could not set up " + conn_->displayName();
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
    cacheSizeBefore_ = singleNumber(db, "PRAGMA main.cache_size", what);
    sqlite::run(db, "PRAGMA main.cache_size=" + std::to_string(-kRunCacheBytes / 1024), kSource,
                what);
    // A journal that is deleted or cut back after each commit grows by each page a step changes.
    const std::string mode = single(db, "PRAGMA main.journal_mode", what);
    journalSized_ = mode == "delete" || mode == "truncate";
    outside_ = {};
    found_.reset();
    doubt_ = false;
    watch_.start(held_.resolved, !wal_);
    if (writeback)
        writeback_.start({held_.resolved, held_.resolved + (wal_ ? "-wal" : "-journal")});
    if (wal_) {
        logFrames_ = 0;
        frameBytes_ = pageSize + 24;
        autoCheckpoint_ = static_cast<int>(singleNumber(db, "PRAGMA wal_autocheckpoint", what));
        // The hook takes the place of the automatic checkpoint, which is SQLite's own hook.
        sqlite3_wal_hook(db, countFrames, &logFrames_);
    }
}

void Database::endRun(bool lookLast) noexcept {
    lease_.release();
    if (moved_) {
        watch_.stop();
        writeback_.stop();
        return foldMovedLog();
    }
    sqlite3* db = conn_->handle();
    try {
        // SQLite's own: a spill once the cache is full.
        sqlite::run(db, "PRAGMA main.cache_spill=1", kSource, "");
        sqlite::run(db, "PRAGMA main.cache_size=" + std::to_string(cacheSizeBefore_), kSource, "");
    } catch (...) {
    }
    // The run's end looks once more at what came after its last write (finishRun).
    const struct Watching {
        Database& database;
        bool keep;
        ~Watching() {
            if (!keep)
                database.watch_.stop();
        }
    } watching{*this, lookLast};
    if (wal_) {
        sqlite3_wal_autocheckpoint(db, autoCheckpoint_);
        // The log is given back as far as other programs allow: without the busy timeout the
        // checkpoint copies what it can, and another program busy now makes it stop short,
        // never wait. A log left in place is still sound.
        // The passive copy first: a truncation holds the write lock while it copies, which
        // would keep another program's write waiting for all of it.
        // Nothing of a log goes into a file copied over in place: the copy is another file.
        const OwnChangeMarker marker{*this};
        if (!found_) {
            sqlite3_busy_timeout(db, 0);
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            sqlite3_busy_timeout(db, sqlite::kBusyTimeoutMs);
        } else {
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
    }
    writeback_.stop();
}

void Database::finishRun(std::int64_t logBound) {
    endRun(true);
    // What wrote the file after the run's last write of its own.
    const struct Watching {
        held::Watch& watch;
        ~Watching() { watch.stop(); }
    } watching{watch_};
    if (!found_ && !moved_) {
        const held::Standing standing = classify();
        if (standing != held::Standing::AtPath)
            found_ = standing;
    }
    if (found_)
        raiseFound();
    if (!moved_)
        checkAsItLies(logBound);
}

void Database::beginStep(bool write) {
    if (found_)
        raiseFound();
    // A file found moved before is opened again; whether this one is still at its path is
    // looked at once, below, under the write lock.
    reopenIfMoved();
    sqlite3* db = conn_->handle();
    try {
        sqlite::run(db, write ? "BEGIN IMMEDIATE" : "BEGIN", kSource,
                    (write ? "Could not change " : "Could not read ") + conn_->displayName());
        // A read begins at its first read.
        if (!write)
            single(db, "SELECT 1 FROM main.sqlite_schema LIMIT 1",
                   "Could not read " + conn_->displayName());
    } catch (const Error& e) {
        rollbackStep();
        if (write && e.primaryCode() == SQLITE_IOERR)
            refuseIfMoved();
        throw;
    }
    if (!write)
        return;
    if (journalSized_ && !wal_) {
        try {
            stepStartPages_ = pageCount();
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
    sqlite3* db = conn_->handle();
    // Under a rollback journal no SQLite writer but this one can write while the step holds
    // the write lock: whatever wrote the file meanwhile is a copy over it. In WAL mode another
    // program's checkpoint may have, which the look before the commit tells apart.
    if (step_ && step_->writes()) {
        const held::Seen during = watch_.look();
        if (during.written && !wal_)
            refuseMoved(held::Standing::ReplacedInPlace);
        outside_ |= during;
    }
    const OwnChangeMarker marker{*this};
    if (found_)
        raiseFound();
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
}

void Database::rollbackStep() noexcept {
    sqlite3* db = conn_->handle();
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Database::stepOpen() const noexcept {
    return step_ && !sqlite3_get_autocommit(conn_->handle());
}

std::int64_t Database::stepChangedBytes() noexcept {
    if (wal_ || !journalSized_ || !step_)
        return -1;
    struct stat sb {};
    std::int64_t records = 0;
    // Each page as a record of its number, its content and a check sum, after a header.
    if (::stat((held_.resolved + "-journal").c_str(), &sb) == 0)
        records = std::max<std::int64_t>(0, std::int64_t(sb.st_size) - 512) / (pageBytes_ + 8);
    // Pages added past the file's end have no old content to keep: the file's size tells them.
    std::int64_t added = 0;
    try {
        added = std::max<std::int64_t>(0, pageCount() - stepStartPages_);
    } catch (...) {
    }
    return (records + added) * pageBytes_;
}

std::int64_t Database::pageCount() {
    sqlite::Lease st(*conn_, "PRAGMA main.page_count", kSource);
    st->step("Could not read " + conn_->displayName());
    return st->columnInt(0);
}

std::int64_t Database::pagesWritten() const noexcept {
    int current = 0, highest = 0;
    sqlite3_db_status(conn_->handle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0);
    return current;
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

bool Database::othersMayWrite() {
    if (wal_)
        return held::othersHaveLogOpen(held_);
    // Never while a step holds the lease: that descriptor is the one asked.
    if (lease_.held())
        return lease_.broken();
    held::Lease probe;
    return !probe.take(held_);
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
    // Nothing of the log goes into a file copied over in place; the next step says why.
    if (found_)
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
        logFrames_ = 0; // the next commit starts the log over
    return done;
}

} // namespace db

namespace db {

StepRun::StepRun(Database& database, Options options) : db_(database) {
    db_.beginRun(options.writeback);
    db_.run_ = this;
}

StepRun::~StepRun() {
    if (!ended_)
        db_.endRun();
    db_.run_ = nullptr;
}

void StepRun::finish(std::int64_t logBound) {
    // The log is given back first: the answer is about the file as it is left.
    ended_ = true;
    db_.run_ = nullptr;
    db_.finishRun(logBound);
}

Step::Step(Database& database, Kind kind, bool lookAlone)
    : db_(database), write_(kind == Kind::Write) {
    // Taken before the write lock is asked for: a lease that the kernel grants says that nobody
    // else has the file open, so nobody can be waiting for the lock either.
    if (lookAlone && !db_.wal_ && !db_.readOnly_)
        alone_ = db_.lease_.take(db_.held_);
    else if (lookAlone && db_.wal_)
        alone_ = !held::othersHaveLogOpen(db_.held_);
    try {
        db_.beginStep(write_);
    } catch (...) {
        db_.lease_.release();
        throw;
    }
    db_.step_ = this;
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
    db_.step_ = nullptr;
    db_.lease_.release();
}

void Step::rollback() noexcept {
    if (ended_)
        return;
    ended_ = true;
    db_.rollbackStep();
    db_.step_ = nullptr;
    db_.lease_.release();
}

bool Step::open() const noexcept {
    return !ended_ && db_.stepOpen();
}

bool Step::othersCame() {
    if (ended_ || !alone_)
        return false;
    if (!db_.wal_) {
        if (!db_.lease_.broken())
            return false;
        db_.lease_.release();
        return true;
    }
    return held::othersHaveLogOpen(db_.held_);
}

} // namespace db
