#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clean/Restore.h"

namespace db {
class Database;
class RecoveryFile;
} // namespace db

// The recovery files of a card database, as the window's menu and the headless cleaner find
// them and put them back. Paths are bytes as the file system holds them.
namespace kept {

struct File {
    std::string path;
    std::string made; // when it was made, UTC, ISO 8601
    std::int64_t rows = 0;
};
// The recovery files in the folder that were kept from this database or a copy of it, newest
// first; a file there that is none, or that cannot be read, is left out.
std::vector<File> filesOf(db::Database& database, const std::string& folder);

// A recovery file named without a folder is looked for in the current folder, and then in the
// folder of recovery files.
std::string located(const std::string& file, const std::string& keptFolder);

// Opens a recovery file to put its rows back: made by the cleaner, it is read through the same
// checks as anything else from outside, with the user's recovery key, and a stop ends any read
// of it.
std::unique_ptr<db::RecoveryFile> open(const std::string& file, std::function<bool()> stop);

// Puts the rows kept in the recovery file back into the database (clean::restoreKept), as
// --restore does.
clean::RestoreResult putBack(db::Database& database, const std::string& file,
                             const clean::RestoreHooks& hooks);

} // namespace kept
