// Compacting a database file and measuring what compacting would give back. Relies on a file
// lease (Files.h's openAnywhere) or the log's locks (Database::othersMayWrite) to know that
// nobody else has the file open; compacts only then, and a stop or a failure leaves the file as
// it was.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace db {

class Database;

struct Compacted {
    std::int64_t before = 0; // bytes of the file
    std::int64_t after = 0;
    bool stopped = false; // a stop came first: the file is as it was
};

// The facts of errc::CompactRefused.
struct CompactRefusal {
    std::string file;          // the file's name, printable
    bool heldElsewhere = true; // another program has it open; else that could not be told
    std::string cause;         // why it could not be told
};
// The facts of errc::NoRoomToCompact: the folder short of room, what compacting needs there
// and what it has.
struct CompactRoom {
    std::string file;   // printable
    std::string folder; // printable
    std::int64_t needed = 0;
    std::int64_t free = 0;
};

// Rewrites the database held as `database` without its free pages, so that the file gives the
// room back to the disk, and only when no other program has the file open: rewriting takes the
// whole file for as long as it lasts, which another program would meet as a busy error. In WAL
// mode the locks on the log's shared memory tell; a rollback-journal file is asked of the
// kernel with a file lease, which needs every descriptor of the file closed, this process's
// own too: the handle is given up and the file opened again through `reopen`. Refused with
// errc::CompactRefused when another program has it open or that cannot be told, with
// errc::NoRoomToCompact when the disks lack the room for the copy and the journal or log. A stop
// asked for before the rewrite begins, or during it (which SQLite then undoes), leaves the file
// as it was.
Compacted compact(std::shared_ptr<Database>& database,
                  const std::function<std::shared_ptr<Database>(const std::string&)>& reopen,
                  const std::function<bool()>& stopRequested = {});

// What compacting would give back to the disk now: the free pages, and the room free inside
// the pages that still hold rows, as the file would be packed anew. Measured page by page with
// SQLite's dbstat table where this SQLite has it, else estimated from the sizes of the rows;
// measured tells which. Reads the whole file.
struct Reclaimable {
    std::int64_t bytes = 0;
    bool measured = false;
};
enum class Measure { Best, FromRows };
Reclaimable reclaimable(Database& database, Measure how = Measure::Best);

} // namespace db
