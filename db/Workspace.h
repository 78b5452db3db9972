#pragma once

#include <memory>
#include <string>

namespace db {

class Database;
class DBEngine;

// A signed-in session of the engine.
class Workspace {
public:
    Workspace(std::shared_ptr<DBEngine> engine, std::string name, std::string user)
        : engine_(std::move(engine)), name_(std::move(name)), user_(std::move(user)) {}

    // Opens an existing card database for reading and deleting (see Database::open).
    std::shared_ptr<Database> OpenDatabase(const std::string& path);

    const std::string& Name() const noexcept { return name_; }
    const std::string& UserName() const noexcept { return user_; }

private:
    std::shared_ptr<DBEngine> engine_;
    std::string name_;
    std::string user_;
};

} // namespace db
