// File-system helpers of the engine: finding a file by name in a folder, the parts and the
// target of a path, whether another process has a file open, an owner and a mode as shown.
// Asks the file system only; changes nothing.

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace db {

// The facts of errc::FileTestFailed: the folder that could not be searched for the file.
struct FolderNotSearched {
    std::string folder{};
    std::string name{};
    int error = 0; // errno
};

// Finds an ordinary file (no directory, FIFO, socket or dangling link) of that name in the
// folder, matching the name without regard to letter case, as files written on systems that
// ignore case may be named. The exact name wins when several variants exist; else
// the first variant in byte order. Returns its full path, or nothing when there is none.
// A folder that does not exist holds none; raises an error when the folder exists but cannot
// be searched (with FolderNotSearched's facts).
std::optional<std::string> findOrdinaryFile(const std::string& dir, const std::string& name);

// The file name of a path, as errors name the files they are about.
std::string baseName(const std::string& path);

// The folder a path lies in ("." for a bare name).
std::string folderOf(const std::string& path);

// The path with its links and relative parts resolved, or the path as given when it cannot be.
std::string resolvedPath(const std::string& path);

// The folder a path lies in, made absolute when it can be resolved.
std::string absoluteFolder(const std::string& path);

// True when the file's header says that it keeps a write-ahead log.
bool walHeader(const std::string& path);

// Whether a process has the file open, this one included: a file lease, which the kernel grants
// only on a file that no descriptor of any process holds open. Nothing when it cannot tell (the
// file system offers no leases, or the file is another user's), with why in `why`.
std::optional<bool> openAnywhere(const std::string& path, std::string* why);

// The bytes an unprivileged process may still write in the folder's file system, or -1 when it
// cannot be told.
std::int64_t freeBytes(const std::string& folder);
// The size of the file a path names (its links followed), or 0 when there is none.
std::int64_t fileBytes(const std::string& path);
// Whether anything stands at the path, a dangling link included.
bool entryExists(const std::string& path);
// The time now in UTC, written with a strftime format.
std::string utcNow(const char* format);

// A user as errors name one: the name and the uid ("alice (uid 1000)"), or the uid alone.
std::string shownOwner(unsigned uid);
// A file's permission bits as ls and chmod write them in octal ("0755").
std::string shownMode(unsigned mode);

// The folder SQLite makes its temporary files in, as its unix build chooses it.
std::string sqliteTempFolder();

// A file: URI that names exactly the path, whatever bytes it holds, with this query.
std::string fileUri(const std::string& path, const char* query);

} // namespace db
