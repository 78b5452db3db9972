// Whether this user may write a database and the files SQLite makes beside it, asked
// before the first read so that a refusal names the real cause. Only asks the file system.

#pragma once

#include <string>

// Whether this user may change a database file: what SQLite itself finds out only at the first
// write, asked before anything is read.
namespace db::access {

// Refuses (DatabaseReadOnly) a file whose log, index or journal beside it (target is the path
// links lead to) this user may not write: SQLite would read the file and fail the first deletion,
// with a message that blames the file. name is the file as errors name it.
void refuseUnwritableFilesBeside(const std::string& target, const std::string& name);

} // namespace db::access
