// Putting kept rows back into the card database, in steps of the StepLoop, each row checked
// against its digest and put back only under its own row id.

#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "clean/Keep.h"
#include "clean/Steps.h"
#include "db/Error.h"
#include "db/RecoveryFile.h"

namespace db {
class Database;
}

namespace clean {

// What became of a kept row.
enum class RestoreOutcome {
    PutBack,      // it is in the database again, under its own row id
    AlreadyThere, // a row of that id with the same contents is there: never deleted, or put back
    IdTaken,      // another row has its row id now
    Refused,      // the database refused it (a constraint or trigger of the file)
    Damaged,      // it is not the row that was kept (its digest does not match): never put back
};

// Where putting back stands, as told between its steps.
struct RestoreProgress {
    std::int64_t rowsLookedAt = 0; // kept rows dealt with so far
    std::int64_t putBack = 0;      // rows put back by committed steps
    // Between steps: waiting, with no lock held, for another program's read that keeps the log
    // from starting over.
    bool waitingForReader = false;
};

struct RestoreHooks {
    // Only the rows whose picture name this accepts; none: every row.
    std::function<bool(const db::Value& name)> wanted;
    // Told each row by its ids once its step has committed (in a dry run, once it has been
    // looked at), with its picture name and, for a refused one, the database's refusal (else
    // none).
    std::function<void(const db::KeptRow& row, const db::Value& name, RestoreOutcome what,
                       const db::Error* why)>
        row;
    // Asked between steps; true ends it there.
    std::function<bool()> stopRequested;
    // Told between steps.
    std::function<void(const RestoreProgress&)> progress;
    // Puts nothing back and tells what would come back now.
    bool dryRun = false;
    // Puts back rows kept from another database, and rows that cannot be checked, all the same.
    bool force = false;
    // Told once, before any row, when the file was kept from another path or file and is taken
    // as this database's all the same, with why.
    std::function<void(const KeptFrom& from)> takenAs;
    // As for the sweep (see StepSettings).
    std::int64_t rowsPerStep = 0;
    std::int64_t logBound = 0;
    std::chrono::milliseconds logWaitLimit{30000};
    Machinery machinery;
};

struct RestoreResult {
    std::int64_t putBack = 0;
    std::int64_t alreadyThere = 0;
    std::int64_t idTaken = 0;
    std::int64_t refused = 0;
    std::int64_t damaged = 0;
    bool stopped = false;
    // As for the sweep (see SweepResult).
    double longestStepSeconds = 0;
    std::int64_t steps = 0;
    std::int64_t loneSteps = 0;
};

// An error that ended putting back, with what the steps committed before it had done.
class RestoreFailed : public db::Error {
public:
    RestoreFailed(const db::Error& cause, const RestoreResult& before)
        : db::Error(cause), before_(before) {}
    const RestoreResult& before() const noexcept { return before_; }

private:
    RestoreResult before_;
};

// Any other exception that ended putting back (see Interrupted), with the same account.
class RestoreInterrupted : public Interrupted {
public:
    RestoreInterrupted(std::exception_ptr cause, const RestoreResult& before)
        : Interrupted(std::move(cause)), before_(before) {}
    const RestoreResult& before() const noexcept { return before_; }

private:
    RestoreResult before_;
};

// The facts of a recovery file of rows of another table. Names are printable.
struct NotPictures {
    std::string file;
    std::string table;
};

// Puts the kept rows back into Card_Picture, each under its own row id, in the steps of the
// sweep (StepLoop: the same log bound, waits for another program's read, step sizes and pauses,
// and the same account after a failure of any kind), so that the card application can write
// meanwhile. A row whose id is taken, or which is there already, is skipped and told; a row that
// does not match its digest is never put back and told. Refuses a recovery file kept from another
// database (errc::KeptFromAnotherDatabase) and one whose rows cannot be checked
// (errc::RowsNotCheckable) unless forced; one of rows of another table always
// (errc::NotARecoveryFile, with the facts below).
RestoreResult restoreKept(db::Database& database, db::RecoveryFile& file,
                          const RestoreHooks& hooks = {});

} // namespace clean
