#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "clean/Keep.h"
#include "clean/Sweep.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/SqlLiteral.h"
#include "policy/CommandLine.h"
#include "policy/Keeping.h"
#include "policy/Messages.h"
#include "tools/Commands.h"
#include "tools/CompactCommand.h"
#include "tools/ProgressLine.h"
#include "tools/Report.h"
#include "tools/StopSignal.h"
#include "tools/SweepFailure.h"

namespace tools {

int clean(const settings::FolderChoice& where, const CleanOptions& o) {
    std::unique_ptr<clean::RecoveryKeeper> keeper;
    clean::Machinery machinery;
    try {
        machinery = settings::machinery();
        keeper = kept::keeperFor({.dryRun = o.dryRun, .asked = o.keep, .file = o.keepFile});
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }

    std::optional<startup::Handles> handles = signIn(where, o.askPassword, o.dryRun);
    if (!handles)
        return 1;
    db::Database& database = *handles->database;

    ProgressLine progress(o.dryRun);
    clean::SweepHooks hooks;
    hooks.dryRun = o.dryRun;
    hooks.keeper = keeper.get();
    hooks.progress = [&](const clean::Progress& p) { progress.show(p); };
    hooks.stopRequested = [] { return stopSignal() != 0; };
    hooks.machinery = machinery;
    // One line per name, which gives the name back exactly as SQL: no name can make two lines
    // or move the terminal, and no two names share a line.
    if (o.list)
        hooks.orphan = [&](const db::Value& name) { progress.printAbove(db::sqlLiteral(name)); };
    clean::SweepResult result;
    PagesBefore before;
    try {
        if (!o.dryRun)
            before = roomBefore(database);
        // A signal during the sign-in or the open stops before anything is deleted.
        if (stopSignal() == 0)
            result = clean::sweepOrphanPictures(database, hooks);
        else
            result.stopped = true;
        if (o.dryRun)
            database.checkUnchanged();
    } catch (...) {
        // Whatever ended the sweep, the deletions it made before stay and are told.
        const std::exception_ptr error = std::current_exception();
        progress.clear();
        std::fflush(stdout);
        // A file changed under a dry run may read as damaged; the change is the cause to tell.
        if (o.dryRun) {
            try {
                database.checkUnchanged();
            } catch (const db::Error& changed) {
                printError(changed);
                return 1;
            }
        }
        commandline::printError(sweepFailureText(error, o.dryRun, keeper.get()));
        return 1;
    }
    progress.clear();
    std::fflush(stdout);
    printStatus(result.stopped ? messages::stoppedText(result.deleted, o.dryRun)
                               : (o.dryRun ? messages::dryRunText(result.deleted)
                                           : messages::statusText(result.deleted)));
    if (o.dryRun)
        return result.stopped ? 128 + stopSignal() : 0;
    if (keeper && keeper->rowsKept() > 0)
        printStatus(messages::keptText(keeper->rowsKept(), keeper->file()));
    messages::Room room;
    try {
        room = roomAfter(database, before);
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }
    if (result.stopped || !o.compact) {
        printRoom(room, false);
        return result.stopped ? 128 + stopSignal() : 0;
    }
    return compact(*handles, room);
}

} // namespace tools
