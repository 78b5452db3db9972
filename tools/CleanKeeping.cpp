#include "tools/CleanKeeping.h"

#include <sys/stat.h>

#include <cstdio>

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
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "tools/Terminal.h"

namespace tools {

namespace {
void printError(const db::Error& e) {
    commandline::printError(messages::forTerminal(db::Error(e)) + QLatin1Char('\n'));
}

void printLine(const QString& text) {
    commandline::print(messages::forDisplay(text) + QLatin1Char('\n'));
}

std::int64_t sizeOf(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? std::int64_t(sb.st_size) : 0;
}
} // namespace

QStringList withKeepFile(const QStringList& args) {
    QStringList out;
    bool options = true;
    for (const QString& arg : args) {
        options = options && arg != QLatin1String("--");
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const QString option = arg.left(equals);
        if (options && equals > 0 &&
            (option == QLatin1String("--keep") || option == QLatin1String("-keep")))
            out << QStringLiteral("--") + QLatin1String(kKeepFileOption) << arg.mid(equals + 1);
        else
            out << arg;
    }
    return out;
}

Before roomBefore(db::Database& database) {
    const db::Room room = database.room();
    return {room.freeBytes(), room.pages};
}

void printRoom(db::Database& database, const Before& before) {
    const db::Room room = database.room();
    printLine(messages::roomText(db::baseName(database.path()), before.freeBytes, room.freeBytes(),
                                 sizeOf(database.path()), room.pages < before.pages));
}

int compact(startup::Handles& handles) {
    try {
        const std::string path = handles.database->path();
        const db::Compacted c = db::compact(handles.database, [&](const std::string& p) {
            return handles.workspace->OpenDatabase(p, clean::cardDatabase());
        });
        printLine(messages::compactedText(db::baseName(path), c.before, c.after));
        return 0;
    } catch (const db::Error& e) {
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

int restore(const RestoreRequest& r) {
    PasswordAtTerminal password(r.askPassword);
    startup::Outcome outcome = startup::openCardDatabase(
        r.where.folder, [&] { return password.password(); }, &db::DBEngine::instance, r.dryRun,
        [&](int tries) { return password.retry(tries); });
    if (!opened(outcome, r.where, password.from()))
        return 1;

    clean::RestoreHooks hooks;
    hooks.dryRun = r.dryRun;
    hooks.force = r.force;
    hooks.stopRequested = [&] { return r.stopSignal() != 0; };
    if (!r.names.empty())
        hooks.wanted = [&](const db::Value& name) {
            // A NAME is the line --list wrote for it, which no other name shares; a bare word,
            // which no such line is, still names the text it spells.
            const std::string shown = r.listed(name);
            for (const std::string& n : r.names)
                if (n == shown || (name.kind() == db::Value::Kind::Text &&
                                   !db::looksLikeSqlLiteral(n) && n == name.bytes()))
                    return true;
            return false;
        };
    hooks.row = [&](const db::KeptRow& row, const db::Value& name, clean::Putting what,
                    const std::string& why) {
        const qint64 id = row.rowId ? *row.rowId : -1;
        const std::string shown = r.listed(name);
        switch (what) {
        case clean::Putting::PutBack:
            if (r.list)
                commandline::print(messages::restoredRow(id, shown) + QLatin1Char('\n'));
            return;
        case clean::Putting::AlreadyThere:
            return printLine(messages::skippedRow(id, shown, messages::Skipped::AlreadyThere, {}));
        case clean::Putting::IdTaken:
            return printLine(messages::skippedRow(id, shown, messages::Skipped::IdTaken, {}));
        case clean::Putting::Refused:
            return printLine(messages::skippedRow(id, shown, messages::Skipped::Refused, why));
        }
    };
    clean::RestoreResult result;
    try {
        // Made by the cleaner: the recovery file is read through the same checks as anything
        // else from outside.
        hooks.machinery = settings::machinery();
        const auto file = db::RecoveryFile::open(r.file, false, clean::cardDatabase().opener);
        if (r.stopSignal() == 0)
            result = clean::restoreKept(*outcome.handles.database, *file, hooks);
        else
            result.stopped = true;
    } catch (const db::Error& e) {
        std::fflush(stdout);
        printError(e);
        if (const auto* failed = dynamic_cast<const clean::RestoreFailed*>(&e);
            failed && !r.dryRun && failed->before().putBack > 0)
            commandline::printError(messages::restoredBeforeError(failed->before().putBack) +
                                    QLatin1Char('\n'));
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
        printLine(messages::restoreStoppedText(result.putBack, r.dryRun));
        return 128 + r.stopSignal();
    }
    printLine(messages::restoreText(result.putBack, result.alreadyThere, result.idTaken,
                                    result.refused, r.dryRun));
    return 0;
}

} // namespace tools
