#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clean/Restore.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/RecoveryFile.h"
#include "db/SqlLiteral.h"
#include "policy/CommandLine.h"
#include "policy/Kept.h"
#include "policy/Messages.h"
#include "tools/Commands.h"
#include "tools/Report.h"
#include "tools/StopSignal.h"

namespace tools {

int restore(const settings::FolderChoice& where, const CleanOptions& r) {
    const std::optional<startup::Handles> handles = signIn(where, r.askPassword, r.dryRun);
    if (!handles)
        return 1;

    const auto say = printStatus;
    const auto stopped = [] { return stopSignal() != 0; };
    clean::RestoreHooks hooks;
    hooks.dryRun = r.dryRun;
    hooks.force = r.force;
    hooks.stopRequested = stopped;
    std::vector<bool> matched(r.names.size(), false);
    if (!r.names.empty())
        hooks.wanted = [&](const db::Value& name) {
            // A NAME is the line --list wrote for it, which no other name shares; a bare word,
            // which no such line is, still names the text it spells.
            const std::string shown = db::sqlLiteral(name);
            bool wanted = false;
            for (std::size_t i = 0; i < r.names.size(); ++i) {
                const std::string& n = r.names[i];
                if (n == shown || (name.kind() == db::Value::Kind::Text &&
                                   !db::looksLikeSqlLiteral(n) && n == name.bytes()))
                    wanted = matched[i] = true;
            }
            return wanted;
        };
    // Each row is told with --list; without it, a line for each kind of skip says how many, and
    // only a row that is not as it was kept is told on its own, being no skip a second run makes.
    hooks.row = [&](const db::KeptRow& row, const db::Value& name, clean::RestoreOutcome what,
                    const db::Error* why) {
        if (!r.list && what != clean::RestoreOutcome::Damaged)
            return;
        const qint64 id = row.rowId ? *row.rowId : -1;
        const std::string shown = db::sqlLiteral(name);
        switch (what) {
        case clean::RestoreOutcome::PutBack:
            commandline::print(messages::restoredRow(id, shown) + QLatin1Char('\n'));
            return;
        case clean::RestoreOutcome::AlreadyThere:
            return say(messages::skippedRow(id, shown, messages::Skipped::AlreadyThere, {}));
        case clean::RestoreOutcome::IdTaken:
            return say(messages::skippedRow(id, shown, messages::Skipped::IdTaken, {}));
        case clean::RestoreOutcome::Refused:
            return say(messages::skippedRow(id, shown, messages::Skipped::Refused, why));
        case clean::RestoreOutcome::Damaged:
            return say(messages::skippedRow(id, shown, messages::Skipped::Damaged, {}));
        }
    };
    clean::RestoreResult result;
    std::unique_ptr<db::RecoveryFile> file;
    try {
        // Made by the cleaner: the recovery file is read through the same checks as anything
        // else from outside, and a stop ends any read of it.
        hooks.machinery = settings::machinery();
        file = kept::open(kept::located(r.restoreFrom, settings::keptFolder()), stopped);
        hooks.takenAs = [&](const clean::KeptFrom& from) {
            say(messages::takenAsThisDatabase(*file, from, handles->database->path()));
        };
        if (r.force && file->uncheckable() != db::Uncheckable::None)
            say(messages::uncheckedRows(*file));
        if (!stopped())
            result = clean::restoreKept(*handles->database, *file, hooks);
        else
            result.stopped = true;
    } catch (const db::Error& e) {
        std::fflush(stdout);
        const auto* failed = dynamic_cast<const clean::RestoreFailed*>(&e);
        if (e.category() == db::Error::Category::Interrupted && stopped()) {
            say(messages::restoreStoppedText(failed ? failed->before().putBack : 0, r.dryRun));
            return 128 + stopSignal();
        }
        printError(e);
        if (failed && !r.dryRun && failed->before().putBack > 0)
            commandline::printError(messages::restoredBeforeError(failed->before().putBack) +
                                    QLatin1Char('\n'));
        if (const QString next = messages::restoreNextStep(e, file.get()); !next.isEmpty())
            commandline::printError(next + QLatin1Char('\n'));
        return 1;
    } catch (const clean::RestoreInterrupted& e) {
        // Told as the exception itself would be anywhere else, with what went back before it.
        std::fflush(stdout);
        commandline::printError(commandline::errorText(e.cause()));
        if (!r.dryRun && e.before().putBack > 0)
            commandline::printError(messages::restoredBeforeError(e.before().putBack) +
                                    QLatin1Char('\n'));
        return 1;
    }
    if (result.stopped) {
        say(messages::restoreStoppedText(result.putBack, r.dryRun));
        return 128 + stopSignal();
    }
    if (!r.list)
        for (const QString& line : messages::skippedSummary(result, r.dryRun))
            say(line);
    // The last line counts, as scripts read it.
    if (!r.dryRun && r.names.empty() && result.idTaken == 0 && result.refused == 0 &&
        result.damaged == 0)
        say(messages::everythingBack(file->path()));
    say(messages::restoreText(result.putBack, result.alreadyThere, result.idTaken, result.refused,
                              r.dryRun, result.damaged));
    int status = result.damaged > 0 ? 1 : 0;
    for (std::size_t i = 0; i < r.names.size(); ++i)
        if (!matched[i]) {
            commandline::printError(messages::noKeptRowNamed(r.names[i]) + QLatin1Char('\n'));
            status = 1;
        }
    return status;
}

} // namespace tools
