#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/Error.h"

namespace db {
class DBEngine;
class Database;
class Workspace;
} // namespace db

// The program's opening sequence, shared by the window and the headless cleaner. It shows
// nothing: each caller turns the outcome into its own messages.
namespace startup {

// Where the account password comes from; nothing when no setting holds one.
using PasswordSource = std::function<std::optional<std::string>()>;
// The program-wide engine, created at its first call.
using EngineSource = std::function<std::shared_ptr<db::DBEngine>()>;

// The two handles the window keeps for its lifetime, in this order.
struct Handles {
    std::shared_ptr<db::Database> database;
    std::shared_ptr<db::Workspace> workspace;
};

struct Outcome {
    enum class Kind { Opened, DatabaseMissing, WorkgroupMissing, Failed };
    Kind kind = Kind::Opened;
    std::optional<db::Error> error; // set for Failed
    // As far as the sequence got: after a failed open the workspace is set and the database not.
    Handles handles;
};

// Finds both files in the folder, points the engine at the workgroup file, signs in and opens
// the card database (for reading only when readOnly is set). No engine is created before both
// files are found. The folder is bytes as the file system holds them.
Outcome openCardDatabase(const std::string& folder, const PasswordSource& password,
                         const EngineSource& engine, bool readOnly = false);

} // namespace startup
