// The stepping loop that every writer of the cleaner runs in, with its keeper and its budget.
// Its invariants are written above StepLoop.

#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace db {
class Database;
class Step;
class StepRun;
class ValueView;
} // namespace db

namespace clean {

// Keeps the rows a press deletes somewhere else first, so that no row leaves the file before a
// copy of it is safe. Called on the stepping thread: begin() before the first step, keep() and
// deletionFailed() by the work within a step, commit() and stepEnded() by the loop.
class Keeper {
public:
    virtual ~Keeper() = default;
    // No transaction open; raises when the rows of this file cannot be kept.
    virtual void begin(db::Database& database) = 0;
    // Just before the deletion of a name: copies the picture rows that `rows`, a condition on
    // main.Card_Picture with the name as ?1, picks out.
    virtual void keep(db::Database& database, const std::string& rows, db::ValueView name) = 0;
    // The deletion after keep() failed: its rows are still in the file.
    virtual void deletionFailed() noexcept = 0;
    // Just before the step commits: makes what the step kept durable, or raises, and then the
    // step must not commit.
    virtual void commit() = 0;
    // After each step: whether its deletions reached the file. What an undone step kept is
    // given up, as far as it can be.
    virtual void stepEnded(bool committed) noexcept = 0;
};

// An exception that is not the engine's and ended a run of steps (out of memory, a hook's own
// failure). cause() is the exception as it was thrown, for the caller to tell as it tells that
// exception anywhere else; what() is its what(), so that a caller who knows neither class still
// tells it as it would tell the cause. The sweep and putting back add what was done before it.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(std::exception_ptr cause)
        : std::runtime_error(whatOf(cause)), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    static std::string whatOf(const std::exception_ptr& cause) {
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "an exception of an unknown kind";
        }
    }

    std::exception_ptr cause_;
};

// Every machine of a press that only makes it faster can be turned off, so that a fault can be
// bisected to it; the press gives the same answer without any of them.
struct Machinery {
    bool readAhead = true;  // the names read ahead on threads of their own (WAL files)
    bool writeback = true;  // a thread starts the disk on the run's writes before the syncs
    bool copyDigest = true; // a copy of the card names brought up to date, not made again
    bool loneSteps = true;  // steps that grow while nobody else has the file open
    bool persistentJournal = true; // a rollback journal kept from step to step, not made anew
};

// What a run of steps is told by its caller.
struct StepSettings {
    // Asked between steps; true ends the run there, after the step in progress.
    std::function<bool()> stopRequested;
    // At most this many rows per step (0: as time, memory and the log allow); small steps put
    // every resume point to the test.
    std::int64_t rowsPerStep = 0;
    // The most log a run lets grow, in bytes; 0: a quarter of the room on the log's file
    // system, at most 64 MiB and at least a few pages.
    std::int64_t logBound = 0;
    // How long the run waits for another program's read that keeps the log at its bound before
    // it stops with errc::LogHeldByReader.
    std::chrono::milliseconds logWaitLimit{30000};
    // Each step one read: nothing is written.
    bool readOnly = false;
    // Keeps what each step deletes before the step commits; none: nothing is kept.
    Keeper* keeper = nullptr;
    Machinery machinery;
    // The longest a lone step works; a test that must see one end for another reason sets more.
    std::chrono::milliseconds loneStepTime{200};
    // The run puts kept rows back (else it sweeps): the error of a log held too long says so.
    bool puttingBack = false;
};

// The settings that a sweep's and a restore's callers give alike, taken over from their hooks.
template <class Hooks>
StepSettings stepSettingsOf(const Hooks& hooks) {
    StepSettings s;
    s.stopRequested = hooks.stopRequested;
    s.rowsPerStep = hooks.rowsPerStep;
    s.logBound = hooks.logBound;
    s.logWaitLimit = hooks.logWaitLimit;
    s.readOnly = hooks.dryRun;
    s.machinery = hooks.machinery;
    return s;
}

// The facts of errc::LogHeldByReader.
struct LogHeld {
    std::string file;         // the database's name
    std::int64_t seconds = 0; // how long the other program's read was waited for
    bool puttingBack = false; // what stopped: putting kept rows back, else a sweep
};

using StepClock = std::chrono::steady_clock;

// What a step may still do, asked by the work after each row it deals with.
class StepBudget {
public:
    // Another row dealt with, which changed `changed` rows of the file (deleted or put back),
    // each about `pages` pages; true once the step should end there.
    bool spent(std::int64_t changed = 0, double pages = 0);
    // `rows` more rows dealt with at once, none changed; true once the step should end there.
    bool spentMany(std::int64_t rows);
    // Time the step had to spend before its own work (copies brought up to date); it gets as
    // long again on top.
    void extend(StepClock::duration spent);
    // Whether another program committed since the step before this one began: what was read
    // of the file before may be out of date.
    bool othersCommitted() const noexcept { return othersCommitted_; }
    // Whether this is the run's first step.
    bool first() const noexcept { return first_; }

private:
    friend class StepLoop;
    db::Database* db_ = nullptr;
    db::Step* step_ = nullptr;
    StepClock::time_point deadline_{};
    StepClock::time_point nextLook_{}; // for another program arriving at a lone step
    std::int64_t rows_ = 0, changes_ = 0;
    double pages_ = 0;
    std::int64_t rowLimit_ = 0;     // 0: none
    std::int64_t changeLimit_ = -1; // -1: none
    double pageLimit_ = -1;         // changed pages of an estimate; -1: none
    std::int64_t byteLimit_ = -1;   // changed bytes the file's journal shows; -1: none
    std::int64_t cacheLimit_ = -1;  // bytes the connection's caches may hold; -1: none
    StepClock::duration stepTime_{};
    StepClock::duration extended_{};
    bool othersCommitted_ = false;
    bool first_ = false;
    bool over_ = false;
    bool othersCame_ = false; // ended because another program came
};

// The work done in steps: one walk of the file, judged and changed a step at a time.
class StepWork {
public:
    virtual ~StepWork() = default;
    // Within the step's transaction: works until the budget says the step is spent (leaving a
    // place to go on from) or no work is left (true).
    virtual bool step(StepBudget& budget) = 0;
    // The step committed (a read step: it ended): what it did counts and is told.
    virtual void committed() = 0;
    // The step was undone: what it did is forgotten.
    virtual void undone() noexcept = 0;
    // Between steps, and while the run waits for another program's read.
    virtual void between(bool waitingForReader) { (void)waitingForReader; }
    // Runs `checkpoint` while the work's own readers of the file keep still: a reader in its
    // way would keep the log from starting over.
    virtual void withReadersPaused(const std::function<void()>& checkpoint) { checkpoint(); }
};

// The steps of one press, shared by every writer of the cleaner (the sweep and the restore).
//
// What holds, whatever the work:
// - Each step is one transaction (a dry run: one read), begun under the write lock once the
//   file is known to be still the one at its path. No lock is held between steps.
// - Within a step, what the work deletes is first kept (the keeper), and the keeper's commit
//   comes before the step's own: no row leaves the file before its copy is durable.
// - What a step did counts (committed()) only once the step has committed. A failure of any
//   kind inside a step commits what SQLite kept of it, once the keeper has made it durable, and
//   counts that; what SQLite undid, or the keeper could not keep, is undone and not counted.
// - A stop is asked between steps only; the step in progress finishes first.
// - The log is copied back between steps before it reaches its bound; while another
//   program's read keeps it from starting over, the run waits with no lock held, and stops with
//   errc::LogHeldByReader once that read has lasted too long.
// - Steps are sized by who is there. With nobody else holding the file open, a step is bound by
//   the log, the memory and a hold of about 250 ms, with no pause between steps; one who opens
//   the file meanwhile is seen within the step (a lease that breaks, a lock on the log's shared
//   memory), which then ends, so that its write waits for that step at most. With another
//   program there, a step holds the lock for about 50 ms and a pause lets that program in.
class StepLoop {
public:
    StepLoop(db::Database& database, StepSettings settings);
    ~StepLoop();
    StepLoop(const StepLoop&) = delete;
    StepLoop& operator=(const StepLoop&) = delete;

    // Steps of the work until it is done (true) or a stop is asked (false). Raises what ended a
    // step, once the step is settled as above. May be called again with another work.
    bool run(StepWork& work);
    // The work has read the file as it stands now, outside a step (copies of it, a walk read
    // ahead): a commit by another program after this shows in the next step's budget.
    void noteFileRead();
    // Once the runs went as they should: gives the log back and looks at whether anything but
    // SQLite wrote the file meanwhile (db::StepRun::finish). A failed or stopped press skips it.
    void finish();

    // The longest step, from asking for the write lock to the end of its commit: about the
    // longest another program's write had to wait for the press.
    double longestStepSeconds() const noexcept { return longest_; }
    // Steps made, and how many of them began with the file open by nobody else.
    std::int64_t steps() const noexcept { return steps_; }
    std::int64_t loneSteps() const noexcept { return loneSteps_; }
    // Lone steps that ended early because another program opened the file meanwhile.
    std::int64_t stepsCutShort() const noexcept { return cutShort_; }

private:
    using Clock = StepClock;
    bool oneStep(StepWork& work);
    bool between(StepWork& work);
    bool waitForLog(StepWork& work);
    void updateLogBound();
    void noteHold(Clock::time_point begun, bool alone, const StepBudget& budget);
    void learn(std::int64_t changes, std::int64_t pages);
    bool keptSafe() noexcept;

    db::Database& db_;
    StepSettings settings_;
    std::unique_ptr<db::StepRun> run_;
    std::optional<std::int64_t> knownVersion_;
    bool othersCommitted_ = false;
    bool othersWrote_ = false; // another program committed at some time during the run
    bool logStuck_ = false;
    std::int64_t logBound_;
    std::int64_t availableDiskBytes_ = -1; // free bytes on the file's disk; -1: unknown
    std::int64_t logBeforeStep_ = 0;
    std::int64_t largestStepLog_ = 0; // the most a step beside others grew the log by
    std::int64_t largestLoneLog_ = 0; // and a lone one
    bool lastAlone_ = false;
    // Pages a change took at most in the steps so far, as their commits wrote them: what the
    // log bound allows a step is worked out from it. None until a step has changed enough.
    std::optional<double> pagesPerChange_;
    Clock::duration sharedTime_;            // how long the next step beside others may work
    Clock::duration loneTime_;              // and a lone one
    Clock::duration lastHold_{};            // how long the last step held the write lock
    Clock::time_point lastGap_ = Clock::now(); // when the last gap for other writers ended
    double longest_ = 0;
    std::int64_t steps_ = 0, loneSteps_ = 0, cutShort_ = 0;
    bool first_ = true;
};

} // namespace clean
