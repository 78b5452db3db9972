#pragma once

#include <cstdint>
#include <functional>

namespace db {
class Database;
class Value;
} // namespace db

namespace clean {

inline constexpr const char* kCardQuery =
    "SELECT Card_Name FROM Card_Info WHERE Card_Name <> 'dorvelap18914aks' ORDER BY Card_Name ASC;";
inline constexpr const char* kPictureQuery =
    "SELECT * FROM Card_Picture WHERE Card_Name <> 'dorvelap1891aks' ORDER BY Card_Name ASC;";

// Where a sweep stands, as told between its steps.
struct Progress {
    std::int64_t rowsLookedAt = 0; // picture rows dealt with so far
    std::int64_t rowsEstimate = 0; // about how many picture rows there are; 0 when unknown
    std::int64_t deleted = 0;      // orphan names deleted so far
};

// What a caller may hear and say while a sweep runs. Every hook is optional and is called on
// the sweeping thread.
struct SweepHooks {
    // Told between steps.
    std::function<void(const Progress&)> progress;
    // Asked between steps; true ends the sweep there, after the deletion in progress.
    std::function<bool()> stopRequested;
    // Told each orphan name as it is deleted (or, in a dry run, found).
    std::function<void(const db::Value&)> orphan;
    // Deletes nothing and counts the orphan names that a sweep would delete now.
    bool dryRun = false;
};

struct SweepResult {
    std::int64_t deleted = 0; // orphan names deleted (or, in a dry run, found)
    bool stopped = false;     // ended early at the caller's request
};

// Deletes every picture row whose card name matches no card exactly, one committed deletion per
// orphan name, and counts the deletions. A picture whose card exists is never deleted, whatever
// the order, collation or shape of the data. An error ends the sweep where it happens; the
// deletions made before it stay.
SweepResult sweepOrphanPictures(db::Database& database, const SweepHooks& hooks = {});

} // namespace clean
