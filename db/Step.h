// A run of steps and each of its transactions, as scopes: begun and ended on the Database's
// connection however the scope is left, the log given back at the end. Relies on Database's
// private part; callers above see only these two classes.

#pragma once

#include <cstdint>

namespace db {

class Database;

// A long run of changes in steps, as one scope. While it lasts, the log is checkpointed only when
// asked (Database::checkpointPassive), not by SQLite's small automatic checkpoints that would
// write the same pages again and again; a step's changes stay in the page cache up to a bound
// instead of spilling into the file mid-step (under a rollback journal that would shut readers
// out); and what touches the file is watched, so that a copy over it in place is found. However
// the scope is left, the log is given back: emptied into the file as far as other programs'
// readers allow.
class StepRun {
public:
    struct Options {
        // A thread has the disk start on the run's writes before its syncs wait for them.
        bool writeback = true;
        // Under a rollback journal that is deleted or cut back at each commit: the journal is
        // kept from step to step, its header zeroed at each commit (as SQLite's PERSIST mode
        // does), so that a step writes into blocks the file system holds already.
        bool persistentJournal = true;
    };
    StepRun(Database& database, Options options);
    ~StepRun();
    StepRun(const StepRun&) = delete;
    StepRun& operator=(const StepRun&) = delete;

    // Ends the run that went as it should: gives the log back, then raises errc::DatabaseMoved
    // when something that is not SQLite wrote the file meanwhile (a copy over it in place). A
    // SQLite writer's commits and checkpoints put nothing in doubt: its journal or log comes
    // first. Where something else may have written and it is left in doubt, the file is looked
    // at as it lies on disk in one read that never keeps a writer waiting (WAL mode, where a read
    // blocks nobody, and only while the log stays under `logBound`).
    void finish(std::int64_t logBound);

private:
    Database& db_;
    bool ended_ = false;
};

// One step of a run: a transaction in which its statements (Database::Execute) commit together.
// A write step begins with BEGIN IMMEDIATE once no other program holds the write lock (waiting
// as long as the busy timeout allows) and once the file is known to be still the one at its
// path; a read step is one read of one state of the file. Undone unless committed.
class Step {
public:
    enum class Kind { Write, Read };
    // lookAlone: whether to find out that nobody else has the file open (see alone()).
    Step(Database& database, Kind kind, bool lookAlone = true);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    // Commits, or raises and undoes the step when the commit fails (a deferred foreign key).
    void commit();
    void rollback() noexcept;
    bool committed() const noexcept { return committed_; }
    bool writes() const noexcept { return write_; }
    // Whether its transaction is still open: after a failed statement SQLite keeps it (a refused
    // deletion) or has rolled it back (a full disk, an I/O error).
    bool open() const noexcept;
    // Whether no other process had the file open as the step began: in WAL mode none held the
    // log's shared memory; under a rollback journal a lease on the file was granted, and is held
    // until the step ends.
    bool alone() const noexcept { return alone_; }
    // Whether another process has opened the file since a lone step began: under a rollback
    // journal its open broke the lease, which is given up at once so that the open goes through;
    // in WAL mode it holds the log's shared memory (a look at the kernel's locks: ask seldom).
    bool othersCame();

private:
    Database& db_;
    bool write_;
    bool alone_ = false;
    bool committed_ = false;
    bool ended_ = false;
};

} // namespace db
