// The engine's entry point: the workgroup file and the sign-in that makes a Workspace.
// Relies on Workgroup for the accounts; holds no database, and signs nobody in without a check.

#pragma once

#include <memory>
#include <string>

#include "db/Workspace.h"

namespace db {

// The engine: knows the workgroup file and signs users in against it.
class DBEngine {
public:
    // The program-wide engine, created at its first use.
    static std::shared_ptr<DBEngine> instance();

    DBEngine();

    // Full path of the workgroup file that the next CreateWorkspace signs in against.
    void setSystemDB(std::string path) { systemDB_ = std::move(path); }
    const std::string& SystemDB() const noexcept { return systemDB_; }

    // A workspace signed in as the user; refused when the workgroup file does not know the
    // account or the password is wrong (the same error for both). The workspace name is the
    // caller's label; nothing reads it back.
    std::shared_ptr<Workspace> CreateWorkspace(const std::string& name, const std::string& user,
                                               const std::string& password);

private:
    std::string systemDB_;
};

} // namespace db
