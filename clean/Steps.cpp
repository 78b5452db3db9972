// The StepLoop: steps sized by who is there, keep before commit, count after commit, the
// log bound and the wait for a read that pins it. The rules of Steps.h hold for every work.

#include "clean/Steps.h"

#include <algorithm>
#include <cassert>
#include <thread>
#include <utility>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Step.h"

namespace clean {

namespace {
using Clock = StepClock;
using namespace std::chrono_literals;

// A step beside another program works this long at most, so that a stop, the window and that
// program are never far: the write lock it holds is free again well within the first tenth of
// a second of the other program's wait. Its commit (under a rollback journal two full syncs and
// every page it changed written twice) adds to how long it holds the lock; the next step works
// for less when the last one, commit and all, held it longer than kSharedHold.
constexpr Clock::duration kSharedStepTime = 50ms;
constexpr Clock::duration kSharedHold = 80ms;
// A step with nobody else there is bound by the log and the memory, and by this: one who comes
// meanwhile is seen within the step, which then ends at once, but its commit still comes first.
constexpr Clock::duration kLoneStepTime = 200ms;
constexpr Clock::duration kLoneHold = 250ms;
constexpr Clock::duration kShortestStep = 5ms;
// How often a lone step in WAL mode looks at the kernel's locks for another program; under a
// rollback journal the lease is asked every few rows, which costs nothing.
constexpr Clock::duration kLookForOthers = 10ms;
constexpr std::int64_t kRowsPerLook = 64;
// The log is copied back between steps before it reaches this bound. Each copy writes again the
// pages that later changes dirty: on 1,000,000 cards a 64 MiB bound costs about 14%, 16 MiB
// 35%, SQLite's own 4 MiB 54%.
constexpr std::int64_t kLogBound = std::int64_t(64) << 20;
// Below that on a nearly full disk: a quarter of the room, never so little that one change
// could not fit.
constexpr std::int64_t kFewestLogPages = 16;
constexpr std::int64_t kRoomShare = 4;
// How often a run waiting for another program's read tries the copy again.
constexpr Clock::duration kLogRetry = 50ms;
// What a step's commit wrote says how many pages a change takes once a step has made this many.
constexpr std::int64_t kChangesToLearn = 32;
// A gap with no lock held, long enough for another program's busy handler to get in: SQLite's
// default one tries again after 1, 2, 5, 10, 15, 20, 25, 25, 25 ms, so no gap between its tries
// in the first 128 ms of a wait is longer than this. The run leaves one at least every 100 ms
// of holding the lock, so such a write gets in within about that.
constexpr Clock::duration kPauseTime = 25ms;
constexpr Clock::duration kHoldBetweenPauses = 100ms;
// Past that its tries come 50 ms apart, and 100 ms apart once it has waited 228 ms: a writer
// that waited through a longer hold is let in by a gap as long as its tries are apart then.
Clock::duration pauseAfter(Clock::duration waited) {
    return waited <= 128ms ? kPauseTime : waited <= 228ms ? Clock::duration(50ms) : 100ms;
}
} // namespace

bool StepBudget::spent(std::int64_t changed, double pages) {
    ++rows_;
    if (changed > 0) {
        changes_ += changed;
        pages_ += double(changed) * pages;
    }
    if (over_)
        return true;
    if ((rowLimit_ > 0 && rows_ >= rowLimit_) || (changeLimit_ >= 0 && changes_ >= changeLimit_) ||
        (pageLimit_ >= 0 && pages_ >= pageLimit_))
        return over_ = true;
    if (rows_ % kRowsPerLook != 0)
        return false;
    const auto now = Clock::now();
    if (now >= deadline_ || (byteLimit_ >= 0 && db_->stepChangedBytes() >= byteLimit_) ||
        (cacheLimit_ >= 0 && db_->cacheBytes() >= cacheLimit_))
        return over_ = true;
    // Somebody opened the file while this step had it alone: let them in after this step.
    if (step_->alone() && (!db_->wal() || now >= nextLook_)) {
        nextLook_ = now + kLookForOthers;
        if (step_->othersCame())
            return over_ = othersCame_ = true;
    }
    return false;
}

bool StepBudget::spentMany(std::int64_t rows) {
    rows_ += rows;
    if (!over_ && rowLimit_ > 0 && rows_ >= rowLimit_)
        over_ = true;
    if (!over_ && Clock::now() >= deadline_)
        over_ = true;
    if (!over_ && step_->alone() && step_->othersCame())
        over_ = othersCame_ = true;
    return over_;
}

void StepBudget::extend(Clock::duration spent) {
    // As long again to work, so that a run gets on however often another program writes.
    extended_ += spent;
    deadline_ += spent + std::max(Clock::duration::zero(), spent - stepTime_);
}

StepLoop::StepLoop(db::Database& database, StepSettings settings)
    : db_(database), settings_(std::move(settings)), logBound_(kLogBound),
      sharedTime_(kSharedStepTime),
      loneTime_(std::max<Clock::duration>(kLoneStepTime, settings_.loneStepTime)) {
    if (settings_.readOnly)
        settings_.keeper = nullptr;
    if (settings_.keeper)
        settings_.keeper->begin(db_);
    if (!settings_.readOnly)
        run_ = std::make_unique<db::StepRun>(
            db_, db::StepRun::Options{.writeback = settings_.machinery.writeback,
                                      .persistentJournal = settings_.machinery.persistentJournal});
    updateLogBound();
}

StepLoop::~StepLoop() = default;

void StepLoop::finish() {
    if (!run_)
        return;
    const auto run = std::move(run_);
    run->finish(logBound_);
}

void StepLoop::noteFileRead() {
    knownVersion_ = db_.dataVersion();
}

bool StepLoop::run(StepWork& work) {
    for (;;) {
        if (oneStep(work))
            return true;
        if (!between(work))
            return false;
    }
}

bool StepLoop::oneStep(StepWork& work) {
    const bool write = !settings_.readOnly;
    const std::int64_t writtenBefore = write ? db_.pagesWritten() : 0;
    db::Step step(db_, write ? db::Step::Kind::Write : db::Step::Kind::Read,
                  settings_.machinery.loneSteps);
    // The lock is held from here: the wait for it was another program's turn.
    const auto begun = Clock::now();
    const bool alone = step.alone();
    ++steps_;
    loneSteps_ += alone ? 1 : 0;

    StepBudget budget;
    budget.db_ = &db_;
    budget.step_ = &step;
    budget.first_ = std::exchange(first_, false);
    budget.stepTime_ = alone ? loneTime_ : sharedTime_;
    budget.deadline_ = begun + budget.stepTime_;
    budget.nextLook_ = begun + kLookForOthers;
    budget.rowLimit_ = settings_.rowsPerStep;
    // Bounded by the file's own commits since the last look, so read within the step.
    const std::int64_t version = db_.dataVersion();
    othersCommitted_ = knownVersion_ && version != *knownVersion_;
    othersWrote_ = othersWrote_ || othersCommitted_;
    knownVersion_ = version;
    budget.othersCommitted_ = othersCommitted_;
    if (write) {
        const std::int64_t page = db_.pageBytes();
        // On a nearly full disk a step keeps to a share of the room there is, by the work's own
        // estimate of what its changes take, so that a press gets further however little it is.
        double pages =
            availableDiskBytes_ < 0 ? -1 : double(availableDiskBytes_ / kRoomShare / page);
        // Its changes stay in the cache until its commit (see db::kSharedStepBytes). Under a
        // rollback journal the journal says exactly how much they are.
        const std::int64_t memory = db_.wal() ? db::kSharedStepBytes
                                    : alone   ? db::kLoneStepBytes
                                              : db::kSharedJournalStepBytes;
        double changedPages = double(memory / page);
        // A journal kept from the last step tells the bound only where this step must write past
        // it to reach the bound; else the commits so far tell what a change takes.
        const std::int64_t journalHolds = db_.stepChangedBytes();
        if (journalHolds >= 0 && journalHolds < memory) {
            budget.byteLimit_ = memory;
            changedPages = -1;
        }
        // Whatever a change takes, the step ends before the cache spills its changes into the
        // file, which under a rollback journal would take the file's exclusive lock mid-step.
        // At the start all it holds is clean, the file's at most the run's cache: the caches'
        // growth past that and past what they held is the step's changes.
        if (!db_.wal())
            budget.cacheLimit_ = std::max(db_.cacheBytes(), db::kRunCacheBytes) +
                                 db::kSharedStepBytes / 2;
        // Two steps beside another program fit under the log's bound, so that its copy starts in
        // time also when that program is copying meanwhile; a lone step takes a quarter of it.
        if (db_.wal()) {
            const double logPages = double((alone ? logBound_ / 4 : logBound_ / 2) / page);
            changedPages = changedPages < 0 ? logPages : std::min(changedPages, logPages);
        }
        // Deletions change no more pages than the file has: where the step may change that many,
        // it is bound by its time alone.
        if (changedPages >= 0 && !settings_.puttingBack && db_.pageCount() <= changedPages)
            changedPages = -1;
        // What earlier commits wrote tells what a change takes; until then, the work's estimate.
        if (changedPages >= 0) {
            if (pagesPerChange_ && logBound_ == kLogBound)
                budget.changeLimit_ =
                    std::max<std::int64_t>(1, std::int64_t(changedPages / *pagesPerChange_));
            else
                pages = pages < 0 ? changedPages : std::min(pages, changedPages);
        }
        budget.pageLimit_ = pages < 0 ? -1 : std::max(1.0, pages);
    }

    // Once the step has committed (a read step: ended), what fails later undoes nothing of it.
    bool settled = false;
    try {
        const bool done = work.step(budget);
        if (write) {
            // What the step deletes is safe elsewhere before it leaves the file.
            if (settings_.keeper)
                settings_.keeper->commit();
            step.commit();
            if (settings_.keeper)
                settings_.keeper->stepEnded(true);
            learn(budget.changes_, db_.pagesWritten() - writtenBefore);
        } else {
            step.commit();
        }
        settled = true;
        lastAlone_ = alone && write;
        cutShort_ += budget.othersCame_ ? 1 : 0;
        noteHold(begun, alone, budget);
        assert(!db_.stepOpen());
        work.committed();
        return done;
    } catch (...) {
        if (settled)
            throw;
        // Whatever the failure, the engine's or not, the transaction is still SQLite's to
        // commit unless SQLite itself rolled it back.
        bool kept = false;
        if (write && step.open() && keptSafe()) {
            try {
                step.commit();
                kept = true;
            } catch (...) {
                // the step is undone; the error that ended it is the one to tell
            }
        }
        step.rollback();
        if (write && settings_.keeper)
            settings_.keeper->stepEnded(kept);
        if (kept || !write)
            work.committed();
        else
            work.undone();
        throw;
    }
}

// Whether the changes of a failed step may commit: only once what they deleted is kept.
bool StepLoop::keptSafe() noexcept {
    if (!settings_.keeper)
        return true;
    try {
        settings_.keeper->commit();
        return true;
    } catch (...) {
        return false;
    }
}

void StepLoop::learn(std::int64_t changes, std::int64_t pages) {
    if (changes < kChangesToLearn || pages <= 0)
        return;
    const double perChange = double(pages) / double(changes);
    pagesPerChange_ = std::max(pagesPerChange_.value_or(0.0), perChange);
}

void StepLoop::noteHold(Clock::time_point begun, bool alone, const StepBudget& budget) {
    const auto took = Clock::now() - begun;
    lastHold_ = took;
    longest_ = std::max(longest_, std::chrono::duration<double>(took).count());
    Clock::duration& time = alone ? loneTime_ : sharedTime_;
    const Clock::duration most =
        alone ? std::max<Clock::duration>(kLoneStepTime, settings_.loneStepTime) : kSharedStepTime;
    const Clock::duration target = alone ? kLoneHold : kSharedHold;
    // The time a refill took, and gave the step on top, says nothing of what its commit costs.
    const auto held = took - budget.extended_ -
                      std::max(Clock::duration::zero(), budget.extended_ - budget.stepTime_);
    // The work of a step and the cost of its commit grow together: scaled down at once when a
    // step held the lock too long, back up slowly once it is well within.
    if (held > target)
        time = std::max<Clock::duration>(kShortestStep, time * 7 / 10);
    else if (held < target * 3 / 4)
        time = std::min<Clock::duration>(most, time * 11 / 10);
}

bool StepLoop::between(StepWork& work) {
    if (!settings_.readOnly) {
        // A step's growth of the log is known only once it has committed, so the copy starts
        // below the bound by two of the largest steps: the log never passes it, also when one
        // copy finds another program copying and must wait for the next gap.
        const std::int64_t grown = db_.logBytes() - logBeforeStep_;
        std::int64_t& largest = lastAlone_ ? largestLoneLog_ : largestStepLog_;
        largest = std::max(largest, grown);
        // The next step's kind: beside another program, that program may be copying when this
        // one wants to; alone, nobody else copies meanwhile.
        const bool company = db_.othersMayWrite();
        const std::int64_t room = company ? 2 * largestStepLog_
                                          : std::max(largestLoneLog_ + largestLoneLog_ / 2,
                                                     2 * largestStepLog_);
        // While another program's read keeps part of the log from being copied back, the log
        // cannot start over, and copying again at every step would gain nothing. Another
        // program that writes meanwhile would copy back our steps itself, at each of its commits
        // while the log holds more than its automatic checkpoint allows, inside its own write:
        // the log is kept short for it instead, from its first commit on while it is there, as
        // it need not commit between any two of our steps to come back.
        updateLogBound();
        const bool forOthers = othersWrote_ && company && db_.logBytes() > 0;
        if ((forOthers || db_.logBytes() >= logBound_ - room) &&
            !(logStuck_ && grown <= 0)) {
            const auto copyStart = Clock::now();
            work.withReadersPaused([&] { logStuck_ = !db_.checkpointPassive(); });
            // The copy holds no lock that a writer waits for: long enough, it is a gap too.
            if (Clock::now() - copyStart >= kPauseTime)
                lastGap_ = Clock::now();
        }
        // Another step would take a log that cannot start over past its bound.
        if (logStuck_ &&
            db_.logBytes() + std::max({largestStepLog_, company ? 0 : largestLoneLog_,
                                       db_.pageBytes()}) >
                logBound_ &&
            !waitForLog(work))
            return false;
        logBeforeStep_ = db_.logBytes();
        // Another program that wants to write waits in its busy handler; a real gap with no
        // lock held lets it in, before the next step would take the lock past the bound.
        // Nobody else to let in: no gap. Such a program has waited at most since the last.
        const auto sinceGap = Clock::now() - lastGap_;
        if (sinceGap + lastHold_ > kHoldBetweenPauses && company) {
            std::this_thread::sleep_for(pauseAfter(sinceGap));
            lastGap_ = Clock::now();
        }
    }
    work.between(false);
    return !(settings_.stopRequested && settings_.stopRequested());
}

// Before each step: the room on the disk, and the log's bound that follows from it.
void StepLoop::updateLogBound() {
    availableDiskBytes_ = db_.availableDiskBytes();
    if (settings_.logBound > 0) {
        logBound_ = settings_.logBound;
        return;
    }
    // The room the log may take: what is free, and what its file holds already for reuse.
    logBound_ = availableDiskBytes_ < 0
                    ? kLogBound
                    : std::clamp((availableDiskBytes_ + db_.logFileBytes()) / kRoomShare,
                                 kFewestLogPages * db_.pageBytes(), kLogBound);
}

// Another program's read keeps the log from being copied back to its start: the run waits with
// no lock held, saying so, until that read ends. False when the caller asked to stop; raises
// once the wait has gone on too long.
bool StepLoop::waitForLog(StepWork& work) {
    const auto giveUp = Clock::now() + settings_.logWaitLimit;
    for (;;) {
        work.between(true);
        if (settings_.stopRequested && settings_.stopRequested())
            return false;
        if (Clock::now() >= giveUp)
            throw db::Error::ofFacts(
                db::errc::LogHeldByReader, "Database",
                LogHeld{.file = db::baseName(db_.path()),
                        .seconds =
                            std::chrono::duration_cast<std::chrono::seconds>(settings_.logWaitLimit)
                                .count(),
                        .puttingBack = settings_.puttingBack});
        std::this_thread::sleep_for(kLogRetry);
        bool copied = false;
        work.withReadersPaused([&] { copied = db_.checkpointPassive(); });
        if (copied) {
            logStuck_ = false;
            return true;
        }
    }
}

} // namespace clean
