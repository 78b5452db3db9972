#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DBEngine.h"
#include "Database.h"
#include "Error.h"
#include "Workspace.h"

namespace db {

// The two handles the window keeps for its lifetime, in this order.
struct Handles {
    std::shared_ptr<Database> database;
    std::shared_ptr<Workspace> workspace;
};

// Where the account password comes from; nothing when no setting holds one.
using PasswordSource = std::function<std::optional<std::string>()>;
// The program-wide engine, created at its first call.
using EngineSource = std::function<std::shared_ptr<DBEngine>()>;

inline constexpr const char* kDatabaseFile = "ZA_ZELPH.mdb";
inline constexpr const char* kWorkgroupFile = "ZA_ZELPH.mdw";
inline constexpr const char* kWorkspaceName = "Name";
inline constexpr const char* kUserName = "ZA_ENTITY";

struct OpeningOutcome {
    enum class Kind { Opened, DatabaseMissing, WorkgroupMissing, Failed };
    Kind kind = Kind::Opened;
    std::optional<Error> error; // set for Failed
};

// Finds both files in the application folder, points the engine at the workgroup file, signs
// in and opens the card database, storing each handle as soon as it exists. It shows nothing:
// the window turns the outcome into its boxes. No engine is created before both files are found.
OpeningOutcome openCardDatabase(const std::string& appDir, Handles& handles,
                                const PasswordSource& password, const EngineSource& engine);

} // namespace db
