// The orphan picture sweep: the card application's queries, the sweep's hooks, its result and
// the errors that carry the count deleted before them.

#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "clean/CardSchema.h"
#include "clean/Steps.h"
#include "db/Error.h"

namespace db {
class Database;
class Value;
class ValueView;
} // namespace db

namespace clean {

inline const std::string kCardQuery =
    std::string("SELECT Card_Name FROM Card_Info WHERE Card_Name <> '") + kReservedCard +
    "' ORDER BY Card_Name ASC;";
inline const std::string kPictureQuery =
    std::string("SELECT * FROM Card_Picture WHERE Card_Name <> '") + kReservedPicture +
    "' ORDER BY Card_Name ASC;";

// Where a sweep stands, as told between its steps.
struct Progress {
    std::int64_t rowsLookedAt = 0; // picture rows dealt with so far
    std::int64_t rowsEstimate = 0; // about how many picture rows there are; 0 when unknown
    std::int64_t deleted = 0;      // orphan names deleted so far
    // Between steps: waiting, with no lock held, for another program's read that keeps the log
    // from starting over.
    bool waitingForReader = false;
};

// What a caller may hear and say while a sweep runs. Every hook is optional and is called on
// the sweeping thread.
struct SweepHooks {
    // Told between steps.
    std::function<void(const Progress&)> progress;
    // Asked between steps; true ends the sweep there, after the step in progress.
    std::function<bool()> stopRequested;
    // Told each orphan name once the step that deleted it has committed (in a dry run, once
    // its step has found it).
    std::function<void(const db::Value&)> orphan;
    // Deletes nothing and counts the orphan names that a sweep would delete now.
    bool dryRun = false;
    // At most this many picture rows per step (0: as many as about 50 ms allow); small steps
    // put every resume point to the test.
    std::int64_t rowsPerStep = 0;
    // Keeps every row deleted before it is deleted; none: the rows are gone.
    Keeper* keeper = nullptr;
    // The most log a press lets grow, in bytes; 0: a quarter of the room on the log's file
    // system, at most 64 MiB and at least a few pages.
    std::int64_t logBound = 0;
    // How long the press waits for another program's read that keeps the log at its bound
    // before it stops with errc::LogHeldByReader.
    std::chrono::milliseconds logWaitLimit{30000};
    // What of the press's machinery runs (each only makes it faster).
    Machinery machinery;
};

struct SweepResult {
    std::int64_t deleted = 0; // orphan names deleted (or, in a dry run, found)
    bool stopped = false;     // ended early at the caller's request
    // The longest step, from asking for the write lock to the end of its commit: about the
    // longest another program's write had to wait for the sweep.
    double longestStepSeconds = 0;
    // Steps made, and how many of them with nobody else holding the file open.
    std::int64_t steps = 0;
    std::int64_t loneSteps = 0;
};

// An error that ended a sweep, with how many orphan names it had deleted before; those
// deletions stay, and no other.
class SweepFailed : public db::Error {
public:
    SweepFailed(const db::Error& cause, std::int64_t deletedBefore)
        : db::Error(cause), deletedBefore_(deletedBefore) {}
    std::int64_t deletedBefore() const noexcept { return deletedBefore_; }

private:
    std::int64_t deletedBefore_;
};

// Any other exception that ended a sweep (see Interrupted), with the same count.
class SweepInterrupted : public Interrupted {
public:
    SweepInterrupted(std::exception_ptr cause, std::int64_t deletedBefore)
        : Interrupted(std::move(cause)), deletedBefore_(deletedBefore) {}
    std::int64_t deletedBefore() const noexcept { return deletedBefore_; }

private:
    std::int64_t deletedBefore_;
};

// Deletes every picture row whose card name matches no card exactly and counts the orphan names
// deleted. A picture whose card exists is never deleted, whatever the order, collation or shape
// of the data. It works in steps (see StepLoop), each one write transaction in which every name
// is judged and deleted, so that no other program commits between a judgement and its
// deletion; between steps it holds no lock, so that other programs can write meanwhile and the
// log can be copied back, and hooks hear and ask. An error ends the sweep where it happens and
// is raised as SweepFailed (any other exception as SweepInterrupted); the deletions of the steps
// committed before it stay.
SweepResult sweepOrphanPictures(db::Database& database, const SweepHooks& hooks = {});

} // namespace clean
