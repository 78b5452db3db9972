// The engine's entry point: the workgroup file and the sign-in that makes a Workspace.
// Relies on Workgroup for the accounts; holds no database, and signs nobody in without a check.

#pragma once

#include <memory>
#include <string>

#include "db/Workspace.h"

namespace db {

// The names the engine's callers were written against, kept as they are although the rest of the
// code is camelCase: DBEngine with SystemDB and CreateWorkspace; Workspace with UserName and
// OpenDatabase; Database with OpenRecordset and Execute; Recordset with Fields, MoveNext,
// AtEnd and RecordCount; Fields with Item; Field with Value; Error with its number, source and
// description. The window's own (frmDBClean, Form_Load, cmdClean_Click, cmdClean, lblStatus,
// Label1) follow the same rule. They are a contract that the callers and their documents name:
// they stay spelt as they are, and new code beside them is camelCase.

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
