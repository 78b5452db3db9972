// The run of deletions: its steps, each one write transaction, and the write-ahead log that
// they grow, copied back between them and given back at the end.

#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Sqlite.h"

namespace db {

namespace {
const std::string kSource = "Database";

// A setting's number read as the number the engine holds, never parsed from text.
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
        // checkpoint copies what it can, and another program busy now makes it stop short,
        // never wait. A log left in place is still sound.
        // The passive copy first: a truncation holds the write lock while it copies, which
        // would keep another program's write waiting for all of it.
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

} // namespace db
