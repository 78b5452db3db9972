#pragma once

#include <optional>
#include <string>

namespace db {

// Finds an ordinary file (no directory, FIFO, socket or dangling link) of that name in the
// folder, matching the name without regard to letter case, as the card application's files
// are named on systems that ignore case. The exact name wins when several variants exist; else
// the first variant in byte order. Returns its full path, or nothing when there is none.
// Raises an error when the folder cannot be searched.
std::optional<std::string> findOrdinaryFile(const std::string& dir, const std::string& name);

// The file name of a path, as errors name the files they are about.
std::string baseName(const std::string& path);

// The folder a path lies in ("." for a bare name).
std::string folderOf(const std::string& path);

} // namespace db
