// A signed-in session: the only way the program opens its database. Made by DBEngine alone.

#pragma once

#include <memory>
#include <string>

namespace db {

class Database;
class DBEngine;
struct FileKind;

// A signed-in session of the engine: only DBEngine::CreateWorkspace makes one, after the
// workgroup file has accepted the account.
class Workspace {
public:
    // Opens an existing database of the kind for reading and deleting (see Database::open), or
    // for reading only when readOnly is set (see Database::openReadOnly).
    std::shared_ptr<Database> OpenDatabase(const std::string& path, const FileKind& kind,
                                           bool readOnly = false);

    const std::string& UserName() const noexcept { return user_; }

private:
    friend class DBEngine;
    explicit Workspace(std::string user) : user_(std::move(user)) {}

    std::string user_;
};

} // namespace db
