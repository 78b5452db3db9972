#pragma once

// The end of a headless clean: what compacting would give back, and compacting itself.

#include <cstdint>

#include "policy/Messages.h"
#include "policy/Startup.h"

namespace db {
class Database;
}

namespace tools {

// What a press's report needs of the file before it.
struct PagesBefore {
    std::int64_t pages = 0;
};
PagesBefore roomBefore(db::Database& database);
// What compacting would give back now.
messages::Room roomAfter(db::Database& database, const PagesBefore& before);
// The last line of a press: the room, and the file's size, which stays until the file is
// compacted; of a press that is compacted then, only the room.
void printRoom(messages::Room room, bool compacted);
// Compacts the file (see db::compact): prints the room line, and then the file's size before and
// after, or the error; returns the exit status. A stop signal before or during the rewrite
// leaves the file as it was: 128 + the signal.
int compact(startup::Handles& handles, const messages::Room& room);

} // namespace tools
