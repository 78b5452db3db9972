#include "tools/CleanKeeping.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>

#include "clean/CardSchema.h"
#include "clean/Restore.h"
#include "db/Compact.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "db/RecoveryFile.h"
#include "db/SqlLiteral.h"
#include "db/Workspace.h"
#include "policy/CommandLine.h"
#include "policy/Kept.h"
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "tools/Terminal.h"

namespace tools {

namespace {
// Copying into a db::Error drops the derived type, so a clean::RestoreFailed is told as a plain
// error and restore() adds its row count separately.
void printError(const db::Error& e) {
    commandline::printError(messages::forTerminal(db::Error(e)) + QLatin1Char('\n'));
}

bool statusOnStandardError = false;

void printLine(const QString& text) {
    const QString line = messages::forDisplay(text) + QLatin1Char('\n');
    statusOnStandardError ? commandline::printError(line) : commandline::print(line);
}
} // namespace

void statusToStandardError(bool standardError) {
    statusOnStandardError = standardError;
}

void printStatus(const QString& text) {
    printLine(text);
}

QStringList withKeepFile(const QStringList& args) {
    QStringList out;
    bool options = true;
    for (const QString& arg : args) {
        // Once "--" is seen this stays false, so in "-- --keep=a" the last argument is copied
        // unchanged as a name.
        options = options && arg != QLatin1String("--");
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const QString option = arg.left(equals);
        // Only the first equals sign splits: --keep=a=b becomes the two arguments --keep-file and
        // a=b. A plain --keep has no equals sign (-1) and passes through, while --keep= yields an
        // empty value that cleanFolder() refuses.
        if (options && equals > 0 &&
            (option == QLatin1String("--keep") || option == QLatin1String("-keep")))
            out << QStringLiteral("--") + QLatin1String(kKeepFileOption) << arg.mid(equals + 1);
        else
            out << arg;
    }
    return out;
}

PagesBefore roomBefore(db::Database& database) {
    return {database.room().pages};
}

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
    printLine(messages::roomText(room));
}

int compact(startup::Handles& handles, const messages::Room& room,
            const std::function<int()>& stopSignal) {
    try {
        const std::string path = handles.database->path();
        const db::Compacted c = db::compact(
            handles.database,
            [&](const std::string& p) {
                return handles.workspace->OpenDatabase(p, clean::cardDatabase());
            },
            [&] { return stopSignal() != 0; });
        // The size the file keeps until it is compacted is no news once it has been.
        printRoom(room, !c.stopped);
        if (c.stopped) {
            printLine(messages::compactStoppedText(db::baseName(path), c.after));
            return 128 + stopSignal();
        }
        printLine(messages::compactedText(db::baseName(path), c.before, c.after));
        return 0;
    } catch (const db::Error& e) {
        printRoom(room, false);
        std::fflush(stdout);
        printError(e);
        return 1;
    }
}

bool opened(const startup::Outcome& outcome, const settings::FolderChoice& where,
            messages::PasswordFrom password) {
    switch (outcome.kind) {
    case startup::Outcome::Kind::DatabaseMissing:
    case startup::Outcome::Kind::WorkgroupMissing:
        commandline::printError(
            messages::forDisplay(messages::fileMissing(outcome.kind)) + QLatin1Char('\n') +
            messages::forDisplay(messages::folderSearched(where, outcome.kind, false)) +
            QLatin1Char('\n'));
        return false;
    case startup::Outcome::Kind::Failed: {
        // A Failed outcome must carry its error, which is dereferenced here unchecked. The hint
        // for the next step follows on a line of its own, and only when there is one.
        printError(*outcome.error);
        const QString next = messages::nextStep(*outcome.error, where, password);
        if (!next.isEmpty())
            commandline::printError(messages::forDisplay(next) + QLatin1Char('\n'));
        return false;
    }
    case startup::Outcome::Kind::Opened:
        break;
    }
    return true;
}

int listKept(const settings::FolderChoice& where, bool askPassword) {
    PasswordAtTerminal password(askPassword);
    startup::Outcome outcome = startup::openCardDatabase(
        where.folder, [&] { return password.password(); }, &db::DBEngine::instance, true,
        [&](int tries) { return password.retry(tries); });
    if (!opened(outcome, where, password.from()))
        return 1;
    const std::string folder = settings::keptFolder();
    try {
        const std::vector<kept::File> files = kept::filesOf(*outcome.handles.database, folder);
        if (files.empty())
            printLine(messages::noKeptFiles(outcome.handles.database->path(), folder));
        for (const kept::File& f : files)
            printLine(messages::keptLine(f.path, f.made, f.rows));
    } catch (const db::Error& e) {
        printError(e);
        return 1;
    }
    return 0;
}

int restore(const RestoreRequest& r) {
    PasswordAtTerminal password(r.askPassword);
    startup::Outcome outcome = startup::openCardDatabase(
        r.where.folder, [&] { return password.password(); }, &db::DBEngine::instance, r.dryRun,
        [&](int tries) { return password.retry(tries); });
    if (!opened(outcome, r.where, password.from()))
        return 1;

    const auto say = printLine;
    const auto stopped = [&] { return r.stopSignal() != 0; };
    clean::RestoreHooks hooks;
    hooks.dryRun = r.dryRun;
    hooks.force = r.force;
    hooks.stopRequested = stopped;
    std::vector<bool> matched(r.names.size(), false);
    if (!r.names.empty())
        hooks.wanted = [&](const db::Value& name) {
            // A NAME is the line --list wrote for it, which no other name shares; a bare word,
            // which no such line is, still names the text it spells.
            const std::string shown = r.listed(name);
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
                    const std::string& why) {
        if (!r.list && what != clean::RestoreOutcome::Damaged)
            return;
        const qint64 id = row.rowId ? *row.rowId : -1;
        const std::string shown = r.listed(name);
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
        file = kept::open(kept::located(r.file, settings::keptFolder()), stopped);
        hooks.takenAs = [&](const clean::KeptFrom& from) {
            say(messages::takenAsThisDatabase(*file, from, outcome.handles.database->path()));
        };
        if (r.force && file->uncheckable() != db::Uncheckable::None)
            say(messages::uncheckedRows(*file));
        if (!stopped())
            result = clean::restoreKept(*outcome.handles.database, *file, hooks);
        else
            result.stopped = true;
    } catch (const db::Error& e) {
        std::fflush(stdout);
        const auto* failed = dynamic_cast<const clean::RestoreFailed*>(&e);
        if (e.primaryCode() == SQLITE_INTERRUPT && e.number() < db::errc::NoWorkgroupFile &&
            stopped()) {
            say(messages::restoreStoppedText(failed ? failed->before().putBack : 0, r.dryRun));
            return 128 + r.stopSignal();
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
        return 128 + r.stopSignal();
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
