#pragma once

// Database's own state, for the files that implement it (Database*.cpp) and nothing else: the
// connection, the file as held open, and what a run of steps keeps while it lasts. Apart from
// db/Database.h so that the watches and the writeback thread behind them reach no includer.
// Members are destroyed in reverse order: the connection, first here, goes last.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Database.h"
#include "db/HeldFile.h"
#include "db/Sqlite.h"
#include "db/Writeback.h"

namespace db {

struct Database::Private {
    explicit Private(std::shared_ptr<sqlite::Connection> c) : conn(std::move(c)) {}

    std::shared_ptr<sqlite::Connection> conn;
    // The results handed out, so that a deletion can make each keep its current row first.
    std::vector<std::weak_ptr<Recordset>> open;
    // Set for a file read as it lies: what the file looked like at open.
    std::shared_ptr<const Snapshot> asItLay;
    bool readOnly = false; // opened by openReadOnly
    // During a run of deletions: the log's frames after the latest commit, the size of a frame,
    // what to give back at its end.
    std::int64_t logFrames = 0;
    std::int64_t frameBytes = 0;
    int autoCheckpoint = 0;
    std::int64_t cacheSizeBefore = -2000; // PRAGMA cache_size, given back at the run's end
    bool journalSized = false; // the rollback journal's size tells what a step changed
    std::string journalModeBefore; // the mode to give back at the run's end; empty: unchanged
    std::int64_t stepStartPages = 0; // the file's pages as the step began
    // Set by a run of steps and its step while each lasts.
    StepRun* run = nullptr;
    Step* step = nullptr;
    // Under a rollback journal, held through each write step that began with nobody else
    // having the file open.
    held::Lease lease;
    // The file as opened, to tell whether it is still the one at the path.
    held::File held;
    // What touches the file during a run of steps: what others did since the last look; a copy
    // over the file in place found where nothing could be raised yet (no more is written to it,
    // and the next step or the run's end raises it); and whether the file was opened while this
    // connection wrote it in WAL mode, which leaves a copy over it in doubt until it is looked at.
    held::Watch watch;
    held::Seen outside;
    std::optional<held::Standing> found;
    bool doubt = false;
    // Starts the disk on a run's writes before its syncs wait for them.
    Writeback writeback;
    // Set once the file was found moved or replaced; the next use opens the path again.
    std::optional<held::Standing> moved;
    // The tables whose foreign keys refer to the kind's deletedFrom, named when one refuses a
    // deletion.
    std::vector<std::string> childTables;
};

// The first column of a statement's first row as text; empty when it gives none.
inline std::string firstText(sqlite3* db, const std::string& sql, const sqlite::Context& what) {
    sqlite::Statement st(db, sql, "Database", what);
    return st.step(what) ? st.columnText(0) : std::string();
}

} // namespace db
