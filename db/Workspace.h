#pragma once

#include <memory>
#include <string>

namespace db {

class Database;
class DBEngine;

// A signed-in session of the engine: only DBEngine::CreateWorkspace makes one, after the
// workgroup file has accepted the account.
class Workspace {
public:
    // Opens an existing card database for reading and deleting (see Database::open), or for
    // reading only when readOnly is set (see Database::openReadOnly).
    std::shared_ptr<Database> OpenDatabase(const std::string& path, bool readOnly = false);

    const std::string& UserName() const noexcept { return user_; }

private:
    friend class DBEngine;
    explicit Workspace(std::string user) : user_(std::move(user)) {}

    std::string user_;
};

} // namespace db
