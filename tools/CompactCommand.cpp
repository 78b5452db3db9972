/*
 * Measures what compacting a card database would give back, words that as the room line, and does
 * the compacting. roomBefore is called ahead of the work and its page count handed to roomAfter,
 * whose result then goes to printRoom or to compact, which prints the line itself once it knows
 * how the rewrite ended.
 */
#include "tools/CompactCommand.h"

#include <cstdio>
#include <string>

#include "clean/CardSchema.h"
#include "db/Compact.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/Workspace.h"
#include "tools/Report.h"
#include "tools/StopSignal.h"

namespace tools {

PagesBefore roomBefore(db::Database& database) {
    return {database.room().pages};
}

// The file shrank only if it has fewer pages than before: 1000 then 900 sets the flag, 1000 then
// 1000 does not.
messages::Room roomAfter(db::Database& database, const PagesBefore& before) {
    const db::Room room = database.room();
    const db::Reclaimable now = db::reclaimable(database);
    return {.name = db::baseName(database.path()),
            .reclaimable = now.bytes,
            .measured = now.measured,
            .fileBytes = db::fileBytes(database.path()),
            .shrank = room.pages < before.pages};
}

void printRoom(messages::Room room, bool compacted) {
    room.compacting = compacted;
    printStatus(messages::roomText(room));
}

int compact(startup::Handles& handles, const messages::Room& room) {
    try {
        const std::string path = handles.database->path();
        const db::Compacted c = db::compact(
            handles.database,
            [&](const std::string& p) {
                return handles.workspace->OpenDatabase(p, clean::cardDatabase());
            },
            [] { return stopSignal() != 0; });
        // The size the file keeps until it is compacted is no news once it has been.
        printRoom(room, !c.stopped);
        // The exit status follows the shell's custom for signals: SIGINT, number 2, gives 130.
        if (c.stopped) {
            printStatus(messages::compactStoppedText(db::baseName(path), c.after));
            return 128 + stopSignal();
        }
        printStatus(messages::compactedText(db::baseName(path), c.before, c.after));
        return 0;
    } catch (const db::Error& e) {
        // The file was not compacted, so the room line keeps its size; it is flushed to come out
        // ahead of the error.
        printRoom(room, false);
        std::fflush(stdout);
        printError(e);
        return 1;
    }
}

} // namespace tools
